// PackageRecord <-> JSON (jsoncpp's StyledWriter out, the program's one JSON read in), and the record file's path.
#include "foundation/packagerecord.h"

// The record format is defined by the old StyledWriter.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <json/json.h>

#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "platform/jsonread.h"

// jsoncpp keeps object members sorted by key, so the text lists md5, name and strurl whatever the
// order of assignment here.
std::string PackageRecordToJson(PackageRecord record) {
  Json::Value root(Json::objectValue);
  root["strurl"] = record.strurl;
  root["md5"] = record.md5;
  root["name"] = record.name;
  Json::StyledWriter writer;
  return writer.write(root);
}

// Returns false and leaves record untouched when the text is not JSON or its top level is not an
// object.
bool PackageRecordFromJson(const std::string& text, PackageRecord& record) {
  // The record file's reader logs the line it skips.
  Json::Value root;
  if (!ReadJsonText(text, root) || !root.isObject()) return false;
  auto member = [&root](const char* key) {
    const Json::Value& value = JsonMember(root, key);
    // A member of another type reads as empty text; without this test asString would turn numbers
    // into text and throw on arrays and objects.
    return value.isString() ? value.asString() : std::string();
  };
  PackageRecord parsed;
  parsed.strurl = member("strurl");
  parsed.md5 = member("md5");
  parsed.name = member("name");
  // Replaces all fields together, so no old value survives beside new ones.
  record = std::move(parsed);
  return true;
}

std::wstring PackageRecordFilePath(const std::wstring& gameVersion) {
  bool valid = !gameVersion.empty() && gameVersion != L"." && gameVersion != L"..";
  for (wchar_t c : gameVersion) {
    // Only these ASCII characters pass. Without a slash the name cannot leave the DATA folder:
    // "1.2.0" gives "data1.2.0", while "1/2" is refused.
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'.' || c == L'_' ||
          c == L'-')) {
      valid = false;
      break;
    }
  }
  if (!valid) {
    std::string shown = UnicodeToUtf8(gameVersion.substr(0, 64));
    for (char& c : shown) {
      // Control characters would break up the log line. The unsigned cast keeps UTF-8 bytes from
      // 0x80 up from counting as negative and being replaced.
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    VLOGA("[records] refused game version for a record file name: \"" + shown + "\"");
    return L"";
  }
  return GetDocumentsSubFolder(std::wstring(product::kDocumentsFolderW) + L"DATA/") + L"data" + gameVersion;
}
