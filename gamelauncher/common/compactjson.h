// A small compact JSON writer for the telemetry bodies and the extensions texts.
//
// The collector signs and compares exact bytes, so the output is fixed: no white
// space, no line end, object members in ascending byte order of their names,
// strings escaped as \" \\ \b \f \n \r \t and \u00XX (upper-case hex) for the
// other bytes below 0x20; every other byte, UTF-8 sequences included, as it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Appends text as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, const std::string& text);

// Builds one object; members may be added in any order, Text() writes them sorted.
// Adding a name twice keeps the last value.
class CompactJsonObject {
 public:
  void AddString(const std::string& name, const std::string& value);
  void AddInt(const std::string& name, int64_t value);
  // value must already be compact JSON text (a nested object or array).
  void AddRaw(const std::string& name, const std::string& json);
  std::string Text() const;

 private:
  std::map<std::string, std::string> m_members;  // name -> written value
};

// One string member per entry, written by the rules above; the network
// diagnosis builds its extensions texts with it.
std::string MapToJsonString(const std::map<std::string, std::string>& values);
