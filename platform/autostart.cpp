// The XDG autostart entry that stands in for the Run value (see autostart.h).
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace platform {

namespace {

// A relative XDG_CONFIG_HOME is ignored just like an unset one, and HOME takes over. An empty
// result means that neither variable gives a folder, and callers must test for it before building
// a path.
std::string ConfigHome() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return "";
  return std::string(home) + "/.config";
}

// The file's string escapes, undone before the quoting is read.
bool UnescapeString(const std::string& value, std::string& out) {
  // Undoes exactly one layer of escapes, so the stored text \\$ comes out as \$ and still carries
  // the backslash that belongs to the quoting. A lone backslash at the end or an unknown escape
  // fails, leaving the part decoded so far in out.
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return false;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::string AutostartEntryPath(const std::string& appId) {
  const std::string config = ConfigHome();
  return config.empty() ? std::string() : config + "/autostart/" + appId + ".desktop";
}

std::string QuoteExecArgument(const std::string& argument) {
  // Two passes, in this order: the quoting first, then the file's escapes over its result, so a
  // backslash added by the quoting is itself doubled. For example a$b% becomes "a\$b%%" and then
  // "a\\$b%%" in the file.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\t')
      escaped += "\\t";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

bool ParseExecValue(const std::string& value, std::vector<std::string>& arguments) {
  arguments.clear();
  std::string text;
  if (!UnescapeString(value, text)) return false;
  std::string current;
  // Tells an empty quoted argument from no argument at all: "" sets it without adding a character
  // and still yields an empty string, while a run of spaces yields nothing.
  bool inArgument = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      if (inArgument) arguments.push_back(current);
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '%') {
      // "%%" is a literal percent; other field codes stay as written.
      if (i + 1 < text.size() && text[i + 1] == '%') ++i;
      current += '%';
      continue;
    }
    if (c != '"') {
      current += c;
      continue;
    }
    // Quotes may start in the middle of an argument, and the text after the closing one joins on:
    // a"b c"d gives the single argument ab cd. Inside them only the four characters that
    // QuoteExecArgument escapes may follow a backslash.
    for (++i;; ++i) {
      if (i >= text.size()) return false;
      const char q = text[i];
      if (q == '"') break;
      if (q == '\\') {
        if (++i >= text.size()) return false;
        const char e = text[i];
        if (e != '"' && e != '`' && e != '$' && e != '\\') return false;
        current += e;
      } else if (q == '%') {
        if (i + 1 < text.size() && text[i + 1] == '%') ++i;
        current += '%';
      } else {
        current += q;
      }
    }
  }
  if (inArgument) arguments.push_back(current);
  return true;
}

bool WriteAutostartEntry(const std::string& appId, const std::string& name, const std::string& program) {
  const std::string path = AutostartEntryPath(appId);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The path always holds a slash here, since AutostartEntryPath puts /autostart/ in front of the
  // id.
  if (!MakeFolderTree(path.substr(0, path.rfind('/')), 0755)) return false;
  std::string bytes = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + QuoteExecArgument(program) +
                      "\nX-GNOME-Autostart-enabled=true\n";
  if (!AtomicReplace(path, bytes)) return false;
  // AtomicReplace leaves the new file at mode 0600, so the final mode has to be set after the
  // rename.
  return chmod(path.c_str(), 0644) == 0;
}

bool RemoveAutostartEntry(const std::string& appId) {
  const std::string path = AutostartEntryPath(appId);
  // With no config folder there is no place for an entry, which counts as removed.
  if (path.empty()) return true;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
