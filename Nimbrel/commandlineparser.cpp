// CommandLineParser: left-to-right option reading and the required-option check.
#include "Nimbrel/commandlineparser.h"

#include <iostream>

// Options are registered in a map with their defaults, then parse walks the arguments once and
// stores values through setValue, which also marks an option as given. The required check runs
// after the walk, so argument order does not matter to it, and get and isGiven read the same map.
// Register options before parse: an argument naming an unregistered one is warned about and its
// value is dropped.
void CommandLineParser::defineOptions() {
  addOption("dump_path", "string", true, "", "日志路径");
  addOption("oss_type", "int", false, "2", "桶的类型 1：阿里云 2：亚马逊");
  addOption("oss_key", "string", true, "", "上传到桶的具体位置");
}

void CommandLineParser::addOption(const std::string& name, const std::string& type, bool required,
                                  const std::string& defaultValue, const std::string& description) {
  CommandLineOption option;
  option.name = name;
  option.value = defaultValue;
  option.type = type;
  option.required = required;
  option.defaultValue = defaultValue;
  option.description = description;
  m_options[name] = option;
}

void CommandLineParser::setValue(const std::string& name, const std::string& value) {
  auto it = m_options.find(name);
  if (it == m_options.end()) {
    std::cerr << "警告: 未知参数 --" << name << std::endl;
    return;
  }
  it->second.value = value;
  it->second.given = true;
}

bool CommandLineParser::parse(int argc, const char* const* argv) {
  if (argc > 0 && argv[0] != nullptr) m_programName = argv[0];
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    // A following argument that does not start with "-" is the value.
    auto takeValue = [&]() -> std::string {
      // The lambda holds i by reference, so taking a value also skips it in the loop. For
      // "--oss_type -1" the value is "true" and "-1" is then read as an option named "1"; an empty
      // argument is taken as an empty value.
      if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') return argv[++i];
      return "true";
    };
    if (arg.compare(0, 2, "--") == 0) {
      const auto equals = arg.find('=');
      if (equals != std::string::npos) {
        setValue(arg.substr(2, equals - 2), arg.substr(equals + 1));
      } else {
        const std::string name = arg.substr(2);
        setValue(name, takeValue());
      }
    } else if (arg.size() >= 2 && arg[0] == '-') {
      const std::string name = arg.substr(1);
      setValue(name, takeValue());
    } else {
      // A lone "-" also lands here, being too short to name an option.
      m_positional.push_back(arg);
    }
  }
  bool missing = false;
  for (const auto& entry : m_options) {
    const CommandLineOption& option = entry.second;
    // Tests the value rather than given, so "--dump_path=" fails like an absent option, while a
    // non-empty default would satisfy the check.
    if (option.required && option.value.empty()) {
      std::cerr << "错误: 必需参数 --" << option.name << " 缺失" << std::endl;
      missing = true;
    }
  }
  m_parsed = !missing;
  return m_parsed;
}

std::string CommandLineParser::get(const std::string& name, const std::string& fallback) const {
  auto it = m_options.find(name);
  if (it == m_options.end() || it->second.value.empty()) return fallback;
  return it->second.value;
}

bool CommandLineParser::isGiven(const std::string& name) const {
  auto it = m_options.find(name);
  return it != m_options.end() && it->second.given;
}
