// The one JSON read: limits, then jsoncpp with its exceptions caught; and the
// compact writer (see jsonread.h).
#include "platform/jsonread.h"

#include <exception>
#include <memory>

bool ReadJsonText(const std::string& text, Json::Value& root, std::string* error, JsonSyntax syntax) {
  // Cleared first, so a refused text cannot leave the caller's earlier document in root.
  root = Json::Value();
  std::string reason;
  bool parsed = false;
  if (text.size() > kMaxJsonTextBytes) {
    reason = "text of " + std::to_string(text.size()) + " bytes is above the limit";
  } else {
    try {
      Json::CharReaderBuilder builder;
      // Must precede the assignments below: strictMode fills in a whole set of settings, its own
      // stackLimit among them, and would overwrite ours.
      if (syntax == JsonSyntax::kStrict) Json::CharReaderBuilder::strictMode(&builder.settings_);
      builder["collectComments"] = false;
      builder["stackLimit"] = kMaxJsonDepth;
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      parsed = reader->parse(text.data(), text.data() + text.size(), &root, &reason);
    } catch (const std::exception& thrown) {
      // jsoncpp throws past its nesting limit; memory can run out too.
      reason = thrown.what();
      parsed = false;
    }
  }
  if (!parsed) {
    // A failed parse can leave the part read so far in root; callers are promised null.
    root = Json::Value();
    if (error != nullptr) *error = reason;
  }
  return parsed;
}

const Json::Value& JsonMember(const Json::Value& object, const char* key) {
  // Static because a reference to it is returned. A found member is likewise a reference into
  // `object` and is valid only as long as that is. A member holding null looks the same as a
  // missing one.
  static const Json::Value kNull;
  if (!object.isObject()) return kNull;
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found != nullptr ? *found : kNull;
}

std::string CompactJsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}
