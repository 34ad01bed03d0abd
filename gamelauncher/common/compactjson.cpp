// The compact JSON writer of the telemetry bodies (see compactjson.h).
#include "gamelauncher/common/compactjson.h"

// Turns strings, integers and ready-made JSON into one compact object. Values become finished JSON
// text as they are added, and Text() only joins them. AppendJsonString does the escaping for names
// and string values alike, while AddInt and AddRaw store their text as it is. The member map does
// the sorting, so the order of the Add calls leaves no trace in the output.
void AppendJsonString(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void CompactJsonObject::AddString(const std::string& name, const std::string& value) {
  std::string written;
  AppendJsonString(written, value);
  m_members[name] = std::move(written);
}

void CompactJsonObject::AddInt(const std::string& name, int64_t value) { m_members[name] = std::to_string(value); }

void CompactJsonObject::AddRaw(const std::string& name, const std::string& json) { m_members[name] = json; }

// std::map<std::string> orders with char_traits<char>::compare, which compares
// as unsigned bytes: exactly the byte order the collector expects.
std::string CompactJsonObject::Text() const {
  std::string out = "{";
  bool first = true;
  for (const auto& member : m_members) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, member.first);
    out.push_back(':');
    out += member.second;
  }
  out.push_back('}');
  return out;
}

std::string MapToJsonString(const std::map<std::string, std::string>& values) {
  CompactJsonObject object;
  for (const auto& entry : values) object.AddString(entry.first, entry.second);
  return object.Text();
}
