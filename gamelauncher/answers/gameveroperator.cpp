// Reading the repair list into the files to compare, confined to the game folder.
#include "gamelauncher/answers/gameveroperator.h"

#include <dirent.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/jsonread.h"

std::shared_ptr<CGameVerOperator> CGameVerOperator::GetInstance() {
  static std::mutex creation;
  static std::shared_ptr<CGameVerOperator> instance;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = std::make_shared<CGameVerOperator>();
  return instance;
}

void CGameVerOperator::SetConfig(GameVerConfig config) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_gameDir = std::move(config.gameDir);
  if (m_gameDir.empty() || m_gameDir.back() != '/') m_gameDir += '/';
  m_fileUrl = std::move(config.fileUrl);
  m_fileUrlBackup = std::move(config.fileUrlBackup);
}

bool CGameVerOperator::NoLinkBelow(const std::string& gameDir, const std::string& relative,
                                   std::unordered_set<std::string>* knownFolders) {
  std::string path;
  path.reserve(gameDir.size() + relative.size() + 1);
  path = gameDir;
  if (path.empty() || path.back() != '/') path += '/';
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    path.append(relative, start, end - start);
    const bool folder = slash != std::string::npos;
    if (!folder || knownFolders == nullptr || knownFolders->count(path) == 0) {
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return true;  // nothing below a missing part
      if (S_ISLNK(st.st_mode)) return false;
      if (folder && knownFolders != nullptr && S_ISDIR(st.st_mode)) knownFolders->insert(path);
    }
    if (!folder) break;
    path += '/';
    start = slash + 1;
  }
  return true;
}

namespace {

// The checks of a listed file that need only its text.
bool ConfineText(std::string& file, std::string& reason) {
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  if (file.empty()) {
    reason = "empty";
    return false;
  }
  if (file.find('\0') != std::string::npos) {
    reason = "NUL";
    return false;
  }
  if (file[0] == '/') {
    reason = "absolute or UNC";
    return false;
  }
  if (file.size() >= 2 && file[1] == ':' &&
      ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'))) {
    reason = "drive";
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t slash = file.find('/', start);
    const size_t length = (slash == std::string::npos ? file.size() : slash) - start;
    if ((length == 1 || length == 2) && file.compare(start, length, "..", length) == 0) {
      reason = "dot part";
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// NoLinkBelow for a whole list: each folder below the game folder is read
// once (readdir tells links and folders apart), not every file looked up on
// its own. Only the links and folders of a folder are kept.
class GameFolderNames {
 public:
  bool NoLinkBelow(const std::string& gameDir, const std::string& relative) {
    std::string folder = gameDir;
    if (folder.empty() || folder.back() != '/') folder += '/';
    size_t start = 0;
    while (true) {
      const size_t slash = relative.find('/', start);
      const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (name.empty()) {  // "a//b" is "a/b"; "a/" is the folder a
        if (slash == std::string::npos) return true;
        start = slash + 1;
        continue;
      }
      const Listing& listing = ListingOf(folder);
      unsigned char type = DT_REG;
      if (listing.unreadable) {
        // Not listable: look at this part itself, as NoLinkBelow does.
        struct stat st {};
        if (lstat((folder + name).c_str(), &st) != 0) return true;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      } else if (listing.links.count(name) != 0) {
        type = DT_LNK;
      } else if (listing.folders.count(name) != 0) {
        type = DT_DIR;
      }
      if (type == DT_LNK) return false;
      // A file or nothing: nothing below it can be a link.
      if (slash == std::string::npos || type != DT_DIR) return true;
      folder.append(name).append(1, '/');
      start = slash + 1;
    }
  }

 private:
  struct Listing {
    bool unreadable = false;
    std::unordered_set<std::string> links, folders;
  };

  const Listing& ListingOf(const std::string& folder) {
    auto found = m_listings.find(folder);
    if (found != m_listings.end()) return found->second;
    Listing& listing = m_listings[folder];
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      listing.unreadable = true;
      return listing;
    }
    while (const dirent* entry = readdir(dir)) {
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (lstat((folder + entry->d_name).c_str(), &st) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) listing.links.insert(entry->d_name);
      if (type == DT_DIR) listing.folders.insert(entry->d_name);
    }
    closedir(dir);
    return listing;
  }

  std::unordered_map<std::string, Listing> m_listings;
};

}  // namespace

bool CGameVerOperator::ConfineRepairFile(const std::string& gameDir, std::string& file, std::string& reason,
                                         std::unordered_set<std::string>* knownFolders) {
  if (!ConfineText(file, reason)) return false;
  if (!NoLinkBelow(gameDir, file, knownFolders)) {
    reason = "symbolic link";
    return false;
  }
  return true;
}

namespace {

// The list as the JSON reader sees it: the file's bytes with every line break
// left out (its lines joined), read piece by piece so a list of hundreds of
// thousands of files never lies in memory whole. Past kMaxJsonTextBytes the
// text ends and tooLarge is set, as the whole-text reader refused such texts.
class JoinedText {
 public:
  explicit JoinedText(FILE* file) : m_file(file) {}

  // At least n bytes ahead unless the text ends first; the number available.
  size_t Ensure(size_t n) {
    while (m_end - m_pos < n && !m_eof) Fill();
    return m_end - m_pos;
  }
  int Peek() { return Ensure(1) ? static_cast<unsigned char>(m_buf[m_pos]) : -1; }
  int PeekAt(size_t i) { return Ensure(i + 1) > i ? static_cast<unsigned char>(m_buf[m_pos + i]) : -1; }
  // The next byte, or 0 at the end (a NUL byte and the end read alike).
  char Next() { return Ensure(1) ? m_buf[m_pos++] : '\0'; }
  bool AtEnd() { return Ensure(1) == 0; }
  void Skip(size_t n) { m_pos += n; }
  const char* Data() const { return m_buf.get() + m_pos; }
  size_t Available() const { return m_end - m_pos; }
  size_t Offset() const { return m_taken - (m_end - m_pos); }
  bool TooLarge() const { return m_tooLarge; }
  bool Failed() const { return m_failed; }
  // Counts the rest after the first value, which the limit also covers.
  void Drain() {
    while (!m_eof) {
      m_pos = m_end;
      Fill();
    }
  }

 private:
  // Keeps the few bytes not yet taken (a token looks at most 4 ahead) and
  // reads the next piece after them.
  void Fill() {
    const size_t left = m_end - m_pos;
    if (left > 0 && m_pos > 0) memmove(m_buf.get(), m_buf.get() + m_pos, left);
    m_pos = 0;
    m_end = left;
    const size_t got = fread(m_buf.get() + m_end, 1, kPiece, m_file);
    if (got == 0) {
      if (ferror(m_file)) m_failed = true;
      m_eof = true;
      return;
    }
    char* const from = m_buf.get() + m_end;
    char* const stop = from + got;
    char* to = from;
    for (char* p = from; p < stop;) {
      char* const lf = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
      char* const upTo = lf != nullptr ? lf : stop;
      if (to != p) memmove(to, p, static_cast<size_t>(upTo - p));
      to += upTo - p;
      p = lf != nullptr ? lf + 1 : stop;
    }
    const size_t kept = static_cast<size_t>(to - from);
    m_taken += kept;
    if (m_taken > kMaxJsonTextBytes) {
      m_tooLarge = true;
      m_eof = true;  // nothing past the limit is read
      return;
    }
    m_end += kept;
  }

  static constexpr size_t kPiece = size_t(64) << 10;
  static constexpr size_t kAhead = 16;
  FILE* m_file;
  std::unique_ptr<char[]> m_buf{new char[kPiece + kAhead]};
  size_t m_pos = 0, m_end = 0;
  size_t m_taken = 0;  // joined bytes read so far
  bool m_eof = false, m_tooLarge = false, m_failed = false;
};

// What jsoncpp's asString and asInt64 would make of one value, kept as the
// value itself (the last one when a key appears twice) so a field is converted
// only once its entry is whole.
struct Field {
  enum Kind { kNull, kText, kInt, kOther } kind = kNull;
  std::string text;
  int64_t number = 0;
  Json::Value other;  // unsigned and real numbers, true and false, and an empty array or object for those kinds
};

template <typename Conversion>
std::string RefusalOf(Conversion conversion) {
  try {
    conversion();
  } catch (const std::exception& thrown) {
    return thrown.what();
  }
  return "value of the wrong kind";
}

bool FieldText(Field& field, std::string& out, std::string& error) {
  switch (field.kind) {
    case Field::kNull:
      out.clear();
      return true;
    case Field::kText:
      out.swap(field.text);
      return true;
    case Field::kInt:
      out = Json::Value(static_cast<Json::Int64>(field.number)).asString();
      return true;
    case Field::kOther:
      if (field.other.isArray() || field.other.isObject()) {
        error = RefusalOf([&] { (void)field.other.asString(); });
        return false;
      }
      out = field.other.asString();
      return true;
  }
  return false;
}

bool FieldInt64(const Field& field, int64_t& out, std::string& error) {
  switch (field.kind) {
    case Field::kNull:
      out = 0;
      return true;
    case Field::kInt:
      out = field.number;
      return true;
    case Field::kText:
      error = RefusalOf([&] { (void)Json::Value(field.text).asInt64(); });
      return false;
    case Field::kOther:
      // 2^63 itself passes jsoncpp's own range check and turns negative.
      if (field.other.type() == Json::realValue &&
          !(field.other.asDouble() >= -9223372036854775808.0 && field.other.asDouble() < 9223372036854775808.0)) {
        error = "double out of Int64 range";
        return false;
      }
      if (field.other.isArray() || field.other.isObject() || field.other.isString() ||
          (field.other.isUInt64() && !field.other.isInt64())) {
        error = RefusalOf([&] { (void)field.other.asInt64(); });
        return false;
      }
      out = field.other.asInt64();
      return true;
  }
  return false;
}

// A streaming reader of the repair list that accepts and refuses exactly the
// texts the launcher's relaxed JSON read does (comments, a value after the
// first ignored, the last of duplicate keys, one comma after the last member
// or element, 64 levels) while keeping only the list's entries.
class RepairListParser {
 public:
  enum class ListKind { kMissing, kNull, kEmpty, kObject, kOther, kArray };

  explicit RepairListParser(JoinedText& text) : m_text(text) {}

  // False with the reason when the text is no JSON the relaxed read takes.
  bool Parse(std::string& error) {
    if (m_text.PeekAt(0) == 0xEF && m_text.PeekAt(1) == 0xBB && m_text.PeekAt(2) == 0xBF) m_text.Skip(3);
    Json::ValueType kind = Json::nullValue;
    const bool ok = ReadValue(1, Role::kRoot, kind);
    if (ok) m_text.Drain();
    if (m_text.TooLarge()) {
      error = "text of more than " + std::to_string(kMaxJsonTextBytes) + " bytes is above the limit";
      return false;
    }
    if (m_text.Failed()) {
      error = "the file could not be read";
      return false;
    }
    if (!ok) {
      error = m_error + " at byte " + std::to_string(m_errorAt);
      return false;
    }
    m_rootKind = kind;
    return true;
  }

  Json::ValueType rootKind() const { return m_rootKind; }
  Field& gameVersion() { return m_gameVersion; }
  ListKind listKind() const { return m_listKind; }
  // An entry as listed, its texts in names().
  struct RawEntry {
    size_t at = 0;  // file, then md5, in names()
    size_t fileLength = 0, md5Length = 0;
    int64_t size = 0, timestamp = 0;
  };
  std::vector<RawEntry>& entries() { return m_entries; }
  std::string& names() { return m_names; }
  // The first entry whose element or fields cannot be read, and why.
  bool entryFailed() const { return m_entryFailed; }
  const std::string& entryError() const { return m_entryError; }

 private:
  enum class Token {
    kObjectBegin,
    kObjectEnd,
    kArrayBegin,
    kArrayEnd,
    kString,
    kNumber,
    kTrue,
    kFalse,
    kNull,
    kComma,
    kColon,
    kComment,
    kEnd,
    kError,
  };
  enum class Role { kSkip, kRoot, kField, kList, kEntry };

  bool Fail(const std::string& why) {
    if (m_error.empty()) {
      m_error = why;
      m_errorAt = m_text.Offset();
    }
    return false;
  }

  void SkipSpaces() {
    for (int c = m_text.Peek(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = m_text.Peek()) m_text.Skip(1);
  }

  bool Match(const char* rest) {
    const size_t n = strlen(rest);
    for (size_t i = 0; i < n; ++i) {
      if (m_text.PeekAt(i) != static_cast<unsigned char>(rest[i])) return false;
    }
    m_text.Skip(n);
    return true;
  }

  // The raw text between the quotes into m_raw; false when the text ends first.
  bool ScanString() {
    m_raw.clear();
    m_rawEscaped = false;
    while (true) {
      if (m_text.Ensure(1) == 0) return false;
      const char* const data = m_text.Data();
      const size_t n = m_text.Available();
      size_t i = 0;
      while (i < n && data[i] != '"' && data[i] != '\\') ++i;
      m_raw.append(data, i);
      m_text.Skip(i);
      if (i == n) continue;
      if (data[i] == '"') {
        m_text.Skip(1);
        return true;
      }
      m_rawEscaped = true;
      m_text.Skip(1);
      m_raw += '\\';
      if (m_text.AtEnd()) return false;  // a backslash last: no closing quote
      m_raw += m_text.Next();
    }
  }

  void ScanNumber(char first) {
    m_raw.assign(1, first);
    auto digits = [&] {
      for (int c = m_text.Peek(); c >= '0' && c <= '9'; c = m_text.Peek()) m_raw += m_text.Next();
    };
    digits();
    if (m_text.Peek() == '.') {
      m_raw += m_text.Next();
      digits();
    }
    if (m_text.Peek() == 'e' || m_text.Peek() == 'E') {
      m_raw += m_text.Next();
      if (m_text.Peek() == '+' || m_text.Peek() == '-') m_raw += m_text.Next();
      digits();
    }
  }

  bool ScanComment() {
    const char c = m_text.Next();
    if (c == '*') {
      // Ends at "*/"; a last "/" alone also closes it, as in the whole-text read.
      while (m_text.Ensure(2) >= 2) {
        const char d = m_text.Next();
        if (d == '*' && m_text.Peek() == '/') break;
      }
      return m_text.Next() == '/';
    }
    if (c == '/') {
      while (!m_text.AtEnd()) {
        const char d = m_text.Next();
        if (d == '\n') break;
        if (d == '\r') {
          if (m_text.Peek() == '\n') m_text.Skip(1);
          break;
        }
      }
      return true;
    }
    return false;
  }

  Token ReadToken() {
    SkipSpaces();
    const char c = m_text.Next();
    switch (c) {
      case '{':
        return Token::kObjectBegin;
      case '}':
        return Token::kObjectEnd;
      case '[':
        return Token::kArrayBegin;
      case ']':
        return Token::kArrayEnd;
      case '"':
        return ScanString() ? Token::kString : Token::kError;
      case '/':
        return ScanComment() ? Token::kComment : Token::kError;
      case '-':
      case '+':
        if (m_text.Peek() == 'I') {
          m_text.Skip(1);
          return Token::kError;  // no infinities
        }
        ScanNumber(c);
        return Token::kNumber;
      case 't':
        return Match("rue") ? Token::kTrue : Token::kError;
      case 'f':
        return Match("alse") ? Token::kFalse : Token::kError;
      case 'n':
        return Match("ull") ? Token::kNull : Token::kError;
      case ',':
        return Token::kComma;
      case ':':
        return Token::kColon;
      case '\0':
        return Token::kEnd;
      default:
        if (c >= '0' && c <= '9') {
          ScanNumber(c);
          return Token::kNumber;
        }
        return Token::kError;
    }
  }

  // jsoncpp itself reads the rare tokens (\u escapes, numbers that are not
  // plain integers), so they read exactly as before.
  bool ReadAlone(const std::string& token, Json::Value& value) {
    if (!m_alone) {
      Json::CharReaderBuilder builder;
      builder["collectComments"] = false;
      builder["stackLimit"] = kMaxJsonDepth;
      m_alone.reset(builder.newCharReader());
    }
    std::string error;
    try {
      return m_alone->parse(token.data(), token.data() + token.size(), &value, &error);
    } catch (const std::exception&) {
      return false;
    }
  }

  // m_raw (a string token's inside) decoded into out.
  bool DecodeString(std::string& out) {
    if (!m_rawEscaped) {
      out.assign(m_raw);
      return true;
    }
    out.clear();
    out.reserve(m_raw.size());
    for (size_t i = 0; i < m_raw.size(); ++i) {
      const char c = m_raw[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      switch (m_raw[++i]) {
        case '"':
          out += '"';
          break;
        case '/':
          out += '/';
          break;
        case '\\':
          out += '\\';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          Json::Value decoded;
          if (!ReadAlone("\"" + m_raw + "\"", decoded) || !decoded.isString())
            return Fail("bad \\u escape in a string");
          out = decoded.asString();
          return true;
        }
        default:
          return Fail("bad escape sequence in a string");
      }
    }
    return true;
  }

  bool DecodeNumber(Field* field) {
    const std::string& t = m_raw;
    const bool negative = t[0] == '-';
    bool plain = t.size() > (negative ? 1u : 0u);
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; plain && i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9' || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<uint64_t>(t[i] - '0'), &magnitude)) {
        plain = false;
      }
    }
    if (plain && negative && magnitude > (uint64_t(1) << 63)) plain = false;
    if (plain && (negative || magnitude <= uint64_t(INT64_MAX))) {
      if (field != nullptr) {
        field->kind = Field::kInt;
        field->number = negative ? static_cast<int64_t>(uint64_t(0) - magnitude) : static_cast<int64_t>(magnitude);
      }
      return true;
    }
    if (plain) {
      if (field != nullptr) {
        field->kind = Field::kOther;
        field->other = Json::Value(static_cast<Json::UInt64>(magnitude));
      }
      return true;
    }
    Json::Value value;
    if (!ReadAlone(t, value) || !value.isNumeric()) return Fail("'" + t + "' is not a number");
    if (field != nullptr) {
      field->kind = Field::kOther;
      field->other = std::move(value);
    }
    return true;
  }

  // One value at nesting level depth, read for role; kind tells what it was.
  bool ReadValue(unsigned depth, Role role, Json::ValueType& kind, Field* field = nullptr) {
    if (depth > kMaxJsonDepth) return Fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Token token;
    do token = ReadToken();
    while (token == Token::kComment);
    switch (token) {
      case Token::kObjectBegin:
        kind = Json::objectValue;
        if (field != nullptr) {
          field->kind = Field::kOther;
          field->other = Json::Value(Json::objectValue);
        }
        return ReadObject(depth, role);
      case Token::kArrayBegin:
        kind = Json::arrayValue;
        if (field != nullptr) {
          field->kind = Field::kOther;
          field->other = Json::Value(Json::arrayValue);
        }
        return ReadArray(depth, role);
      case Token::kNumber:
        kind = Json::realValue;
        return DecodeNumber(field);
      case Token::kString:
        kind = Json::stringValue;
        if (field != nullptr) {
          field->kind = Field::kText;
          return DecodeString(field->text);
        }
        return DecodeString(m_scratch);
      case Token::kTrue:
      case Token::kFalse:
        kind = Json::booleanValue;
        if (field != nullptr) {
          field->kind = Field::kOther;
          field->other = Json::Value(token == Token::kTrue);
        }
        return true;
      case Token::kNull:
        kind = Json::nullValue;
        if (field != nullptr) *field = Field();
        if (role == Role::kEntry) {
          for (Field& f : m_fields) f.kind = Field::kNull;
          AddEntry();
        }
        return true;
      default:
        return Fail("value, object or array expected");
    }
  }

  bool ReadObject(unsigned depth, Role role) {
    bool empty = true;
    if (role == Role::kEntry) {
      for (Field& f : m_fields) f.kind = Field::kNull;
    }
    while (true) {
      Token token;
      do token = ReadToken();
      while (token == Token::kComment);
      if (token == Token::kObjectEnd) break;  // also after a last comma
      if (token != Token::kString) return Fail("'}' or member name expected");
      std::string name;
      if (!DecodeString(name)) return false;
      if (ReadToken() != Token::kColon) return Fail("':' expected after a member name");
      empty = false;
      Json::ValueType kind = Json::nullValue;
      bool ok;
      if (role == Role::kRoot && name == "game_version") {
        ok = ReadValue(depth + 1, Role::kField, kind, &m_gameVersion);
      } else if (role == Role::kRoot && name == "version_files") {
        ok = ReadList(depth + 1);
      } else if (role == Role::kEntry) {
        static const char* const kNames[] = {"file", "md5", "size", "timestamp"};
        Field* target = nullptr;
        for (int i = 0; i < 4; ++i) {
          if (name == kNames[i]) target = &m_fields[i];
        }
        ok = ReadValue(depth + 1, target != nullptr ? Role::kField : Role::kSkip, kind, target);
      } else {
        ok = ReadValue(depth + 1, Role::kSkip, kind);
      }
      if (!ok) return false;
      token = ReadToken();
      if (token != Token::kObjectEnd && token != Token::kComma && token != Token::kComment) {
        return Fail("',' or '}' expected in an object");
      }
      // After a comment the next token, whatever it is, stands for the comma.
      while (token == Token::kComment) token = ReadToken();
      if (token == Token::kObjectEnd) break;
    }
    if (role == Role::kEntry) AddEntry();
    if (role == Role::kList) m_listKind = empty ? ListKind::kEmpty : ListKind::kObject;
    return true;
  }

  bool ReadArray(unsigned depth, Role role) {
    size_t count = 0;
    while (true) {
      SkipSpaces();
      if (m_text.Peek() == ']') {  // empty, or a comma after the last element
        m_text.Skip(1);
        break;
      }
      Json::ValueType kind = Json::nullValue;
      if (role == Role::kList) {
        if (!ReadElement(depth + 1)) return false;
      } else if (!ReadValue(depth + 1, Role::kSkip, kind)) {
        return false;
      }
      ++count;
      Token token;
      do token = ReadToken();
      while (token == Token::kComment);
      if (token == Token::kArrayEnd) break;
      if (token != Token::kComma) return Fail("',' or ']' expected in an array");
    }
    if (role == Role::kList) m_listKind = count == 0 ? ListKind::kEmpty : ListKind::kArray;
    return true;
  }

  // "version_files": a later one replaces an earlier one whole.
  bool ReadList(unsigned depth) {
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_names.clear();
    m_names.shrink_to_fit();
    m_entryFailed = false;
    m_entryError.clear();
    m_listKind = ListKind::kOther;
    Json::ValueType kind = Json::nullValue;
    if (!ReadValue(depth, Role::kList, kind)) return false;
    if (kind == Json::nullValue) m_listKind = ListKind::kNull;
    if (m_listKind == ListKind::kObject) {
      m_entryError = RefusalOf([] {
        Json::Value object(Json::objectValue);
        object["k"] = 0;
        const Json::Value& list = object;
        (void)list[Json::ArrayIndex(0)];
      });
    }
    return true;
  }

  // One element of "version_files": an object is an entry, null an entry of
  // nothing; anything else makes the list unreadable from there on.
  bool ReadElement(unsigned depth) {
    Json::ValueType kind = Json::nullValue;
    if (!ReadValue(depth, Role::kEntry, kind)) return false;
    if (kind == Json::objectValue || kind == Json::nullValue || m_entryFailed) return true;
    m_entryFailed = true;
    m_entryError = RefusalOf([kind] {
      const Json::Value element(kind == Json::realValue ? Json::Value(0) : Json::Value(kind));
      (void)element["file"];
    });
    return true;
  }

  void AddEntry() {
    if (m_entryFailed) return;  // nothing after the first unreadable entry is used
    RawEntry entry;
    std::string error;
    if (!FieldText(m_fields[0], m_file, error) || !FieldText(m_fields[1], m_md5, error) ||
        !FieldInt64(m_fields[2], entry.size, error) || !FieldInt64(m_fields[3], entry.timestamp, error)) {
      m_entryFailed = true;
      m_entryError = error;
      return;
    }
    entry.at = m_names.size();
    entry.fileLength = m_file.size();
    entry.md5Length = m_md5.size();
    m_names += m_file;
    m_names += m_md5;
    m_entries.push_back(entry);
  }

  JoinedText& m_text;
  std::string m_raw;
  bool m_rawEscaped = false;
  std::string m_scratch;
  std::unique_ptr<Json::CharReader> m_alone;
  std::string m_error;
  size_t m_errorAt = 0;
  Json::ValueType m_rootKind = Json::nullValue;
  Field m_gameVersion;
  ListKind m_listKind = ListKind::kMissing;
  Field m_fields[4];  // the current entry's "file", "md5", "size", "timestamp"
  std::string m_file, m_md5;
  std::vector<RawEntry> m_entries;
  std::string m_names;  // every entry's file and md5, one after the other
  bool m_entryFailed = false;
  std::string m_entryError;
};

}  // namespace

bool CGameVerOperator::ReadVersionFiles(std::wstring path, std::vector<VersionFileInfo>& files, int64_t& totalSize,
                                        std::string& gameVersion) {
  files.clear();
  totalSize = 0;
  std::string gameDir, fileUrl, fileUrlBackup;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    gameDir = m_gameDir;
    fileUrl = m_fileUrl;
    fileUrlBackup = m_fileUrlBackup;
  }
  // A regular file only: a FIFO put in the list's place must not hold the scan.
  const int fd = OpenRegularFileForReading(UnicodeToUtf8(path));
  if (fd < 0) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> stream(fdopen(fd, "rb"), fclose);
  if (!stream) {
    close(fd);
    return false;
  }

  JoinedText text(stream.get());
  RepairListParser parser(text);
  std::string error;
  if (!parser.Parse(error)) {
    VLOGA("repair list unreadable: " + error);
    return false;
  }
  stream.reset();

  // What the list says, in the order the whole-text read looked at it.
  if (parser.rootKind() != Json::objectValue && parser.rootKind() != Json::nullValue) {
    const Json::ValueType kind = parser.rootKind();
    VLOGA("repair list unreadable: " + RefusalOf([kind] {
            Json::Value root(kind == Json::realValue ? Json::Value(0) : Json::Value(kind));
            (void)root["game_version"];
          }));
    return false;
  }
  std::string version;
  if (!FieldText(parser.gameVersion(), version, error)) {
    VLOGA("repair list unreadable: " + error);
    return false;
  }
  gameVersion = std::move(version);
  switch (parser.listKind()) {
    case RepairListParser::ListKind::kMissing:
    case RepairListParser::ListKind::kNull:
    case RepairListParser::ListKind::kEmpty:
      return false;
    case RepairListParser::ListKind::kObject:
      VLOGA("repair list unreadable: " + parser.entryError());
      return false;
    case RepairListParser::ListKind::kOther:
      return true;  // a number, text, true or false: a list of no entries
    case RepairListParser::ListKind::kArray:
      break;
  }

  // Entries refused in list order first, so the kept ones are built once
  // into a list of their exact length.
  std::vector<RepairListParser::RawEntry>& raw = parser.entries();
  std::string& names = parser.names();
  GameFolderNames folders;
  std::string file, reason;
  size_t kept = 0;
  for (RepairListParser::RawEntry& entry : raw) {
    file.assign(names, entry.at, entry.fileLength);
    bool confined = ConfineText(file, reason);
    if (confined && !folders.NoLinkBelow(gameDir, file)) {
      reason = "symbolic link";
      confined = false;
    }
    if (!confined) {
      VLOGA("repair list entry refused (" + reason + "): " + names.substr(entry.at, entry.fileLength));
      entry.fileLength = std::string::npos;
      continue;
    }
    names.replace(entry.at, entry.fileLength, file);  // "\\" read as "/", same length
    ++kept;
  }
  std::vector<VersionFileInfo> read;
  read.reserve(kept);
  int64_t total = 0;
  auto join = [](const std::string& base, const char* from, size_t length) {
    std::string joined;
    joined.reserve(base.size() + 1 + length);
    joined.append(base).append(1, '/').append(from, length);
    return joined;
  };
  for (const RepairListParser::RawEntry& entry : raw) {
    if (entry.fileLength == std::string::npos) continue;
    const char* const name = names.data() + entry.at;
    VersionFileInfo info;
    info.localPath.reserve(gameDir.size() + entry.fileLength);
    info.localPath.append(gameDir).append(name, entry.fileLength);
    info.size = entry.size;
    info.md5.assign(name + entry.fileLength, entry.md5Length);
    info.file.assign(name, entry.fileLength);
    info.url = join(fileUrl, name, entry.fileLength);
    // No backup base: no backup URL, so the primary's own error stands.
    if (!fileUrlBackup.empty()) info.backupUrl = join(fileUrlBackup, name, entry.fileLength);
    info.timestamp = entry.timestamp;
    if (__builtin_add_overflow(total, info.size, &total)) total = INT64_MAX;
    read.push_back(std::move(info));
  }
  if (parser.entryFailed()) {
    VLOGA("repair list unreadable: " + parser.entryError());
    return false;
  }
  files = std::move(read);
  totalSize = total;
  return true;
}
