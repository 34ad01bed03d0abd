// The uploader's option parser: "--name=value", "--name value", "-name value",
// a bare "--name" meaning "true"; unknown names warn, missing required ones fail.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CommandLineOption {
  std::string name;
  std::string value;
  std::string type;  // "string" or "int"; stored only
  bool required = false;
  std::string defaultValue;
  std::string description;  // stored only, never printed
  bool given = false;       // set by parse, so "given empty" differs from "absent"
};

class CommandLineParser {
 public:
  // Defines dump_path, oss_type and oss_key.
  void defineOptions();
  // Replaces an option of the same name; the value starts as the default.
  void addOption(const std::string& name, const std::string& type, bool required, const std::string& defaultValue,
                 const std::string& description);

  // argv[0] is the program name. Warnings and the missing-option lines go to
  // standard error; false when a required option is missing or empty.
  bool parse(int argc, const char* const* argv);

  // Unknown names warn on standard error and are otherwise ignored.
  void setValue(const std::string& name, const std::string& value);
  // The value when the option exists and is not empty, else the fallback.
  std::string get(const std::string& name, const std::string& fallback) const;
  // True when the command line named the option (even with an empty value).
  bool isGiven(const std::string& name) const;

  const std::vector<std::string>& positional() const { return m_positional; }
  const std::string& programName() const { return m_programName; }
  bool parsed() const { return m_parsed; }

 private:
  std::map<std::string, CommandLineOption> m_options;  // byte-wise name order
  std::vector<std::string> m_positional;
  std::string m_programName;
  bool m_parsed = false;
};
