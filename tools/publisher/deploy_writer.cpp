// A deploy.conf pointing at a running stand-in publisher (see deploy_writer.h).
#include "tools/publisher/deploy_writer.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/files.h"

namespace publisher {

namespace {

// Turns a template into a deploy.conf by rewriting chosen keys line by line and copying the rest
// through. WriteDeployConf checks the paths, reads the template, has RenderDeployConf build the
// text and then replaces the output. Trim gives the renderer and IniValue the same view of a line,
// including one that ends in a carriage return.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

// The first match wins, and names are compared exactly. The split is at the first equals sign, so
// "a = b=c" gives "b=c". An empty value can't be told from a missing key.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.size() > 1 && t.front() == '[' && t.back() == ']') {
      current = t.substr(1, t.size() - 2);
    } else if (current == section) {
      const size_t eq = t.find('=');
      if (eq != std::string::npos && Trim(t.substr(0, eq)) == key) return Trim(t.substr(eq + 1));
    }
  }
  return "";
}

std::string RenderDeployConf(const std::string& templateText, const DeployTargets& t) {
  auto host = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  const std::map<std::string, std::map<std::string, std::string>> replaced = {
      {"SERVICE",
       {{"api_host_1", host(t.apiPorts[0])},
        {"api_host_2", host(t.apiPorts[1])},
        {"api_host_3", host(t.apiPorts[2])},
        {"feature_flag_host", host(t.flagsPort)},
        {"netcheck_host", host(t.netcheckPort)},
        {"sdk_api_host", host(t.sdkApiPort)},
        {"web_host", host(t.webPort)},
        {"collector_base_url", "https://" + host(t.collectorPort)}}},
      {"TLS", {{"ca_file", t.caFile}}},
  };
  std::istringstream in(templateText);
  std::ostringstream out;
  out << "// Written by the stand-in publisher for its listeners on 127.0.0.1.\n";
  std::string line, current;
  std::map<std::string, std::map<std::string, bool>> written;
  // Adds the keys the template's section lacked and marks them written, so a second call for the
  // same section adds nothing.
  auto flush = [&](const std::string& section) {
    const auto s = replaced.find(section);
    if (s == replaced.end()) return;
    for (const auto& kv : s->second) {
      if (!written[section][kv.first]) out << kv.first << "=" << kv.second << "\n";
      written[section][kv.first] = true;
    }
  };
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.size() > 1 && t.front() == '[' && t.back() == ']') {
      // Done before the new header is copied, so that missing keys land under the section they
      // belong to.
      flush(current);
      current = t.substr(1, t.size() - 2);
      out << line << "\n";
      continue;
    }
    const auto s = replaced.find(current);
    const size_t eq = t.find('=');
    // Commented-out settings are copied unchanged; if no active line sets that key, flush adds
    // one.
    if (s != replaced.end() && eq != std::string::npos && t.rfind("//", 0) != 0 && t.rfind(";", 0) != 0) {
      const std::string key = Trim(t.substr(0, eq));
      const auto v = s->second.find(key);
      if (v != s->second.end()) {
        out << key << "=" << v->second << "\n";
        written[current][key] = true;
        continue;
      }
    }
    out << line << "\n";
  }
  // The last section has no header after it to trigger its flush.
  flush(current);
  for (const auto& s : replaced) {
    // Sections met in the template were flushed by now, so nothing written means the section was
    // absent and needs its own header.
    bool any = false;
    for (const auto& kv : s.second) any = any || written[s.first][kv.first];
    if (!any) {
      out << "\n[" << s.first << "]\n";
      flush(s.first);
    }
  }
  return out.str();
}

bool WriteDeployConf(const std::string& templatePath, const std::string& outPath, const DeployTargets& targets,
                     std::string& error) {
  std::error_code ec;
  // This compares the files themselves, not the path text, so a link to the template is caught
  // too. A missing output file passes.
  if (std::filesystem::exists(outPath, ec) && std::filesystem::equivalent(templatePath, outPath, ec)) {
    error = "the output path is the template itself";
    return false;
  }
  std::string text;
  if (!platform::ReadFileBytes(templatePath, text)) {
    error = "cannot read the template " + templatePath;
    return false;
  }
  // The mode is restricted because the template's secrets are carried over into this file.
  if (!platform::AtomicReplace(outPath, RenderDeployConf(text, targets)) || chmod(outPath.c_str(), 0600) != 0) {
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}

}  // namespace publisher
