// publisher: the stand-in publisher's command line.
//
//   publisher make-sample-game --out DIR [--seed N] [--bench-mib M]
//   publisher serve --root DIR --state DIR [--preset NAME] [--plain-cdn]
//                   [--cdn-base URL] [--wronghost N]... [--template FILE]
//                   [--deploy-conf FILE]
//   publisher write-deploy-conf --state DIR --out FILE [--template FILE]
#include <json/json.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/processstart.h"
#include "tools/publisher/deploy_writer.h"
#include "tools/publisher/publisher.h"
#include "tools/publisher/sample_game.h"

namespace {

// Returns 2, so that main can return it directly and a misused command line differs from a command
// that failed, which exits with 1.
int Usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  publisher make-sample-game --out DIR [--seed N] [--bench-mib M]\n"
               "  publisher serve --root DIR --state DIR [--preset NAME] [--plain-cdn] [--cdn-base URL]\n"
               "                  [--wronghost N]... [--template FILE] [--deploy-conf FILE]\n"
               "  publisher write-deploy-conf --state DIR --out FILE [--template FILE]\n");
  return 2;
}

// Keeps the final slash so that a file name can be appended as it is: "/opt/tools/publisher" gives
// "/opt/tools/". Without any slash, npos + 1 wraps to 0 and the result is empty.
std::string ExeDir() {
  const std::string self = platform::SelfExecutablePath();
  return self.substr(0, self.rfind('/') + 1);
}

// The parsed options. values is keyed by the option name with its dashes; --wronghost may be
// repeated and so has its own list.
struct Args {
  std::map<std::string, std::string> values;
  std::vector<int> wrongHosts;
  bool plainCdn = false;
};

// Starts at 2, after the program and the command name. On failure it has printed the reason, and
// the caller adds the usage text.
bool Parse(int argc, char** argv, const std::vector<std::string>& allowed, Args& out) {
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    // This option takes no value, so it is handled before the check that another argument follows.
    if (name == "--plain-cdn") {
      out.plainCdn = true;
      continue;
    }
    bool known = false;
    for (const std::string& a : allowed) known = known || a == name;
    // Every other option needs a value, so one that stands last on the command line is refused
    // even if its name is known.
    if (!known || i + 1 >= argc) {
      std::fprintf(stderr, "publisher: unknown or incomplete option %s\n", name.c_str());
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--wronghost") {
      // atoi gives 0 for text that is no number, which the range check then refuses.
      const int n = std::atoi(value.c_str());
      if (n < 1 || n > 3) {
        std::fprintf(stderr, "publisher: --wronghost takes 1, 2 or 3\n");
        return false;
      }
      out.wrongHosts.push_back(n);
    } else {
      // When an option is repeated, the last value wins.
      out.values[name] = value;
    }
  }
  return true;
}

// The fallback is for an absent option only; one given with an empty value comes back empty. main
// tests required options with empty(), which catches both cases.
std::string Value(const Args& a, const std::string& name, const std::string& fallback = "") {
  const auto it = a.values.find(name);
  return it == a.values.end() ? fallback : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::string defaultTemplate = VARNEL_DEPLOY_TEMPLATE;
  Args args;
  if (command == "make-sample-game") {
    if (!Parse(argc, argv, {"--out", "--seed", "--bench-mib"}, args) || Value(args, "--out").empty()) return Usage();
    publisher::SampleGameOptions o;
    o.outDir = Value(args, "--out");
    // Text that does not start with a number becomes 0, not the default of 1, which applies only
    // when the option is absent.
    o.seed = static_cast<uint32_t>(std::strtoul(Value(args, "--seed", "1").c_str(), nullptr, 10));
    o.benchMib = std::atoi(Value(args, "--bench-mib", "0").c_str());
    // The game program is looked for beside this executable, wherever the command is run from.
    o.gameProgram = ExeDir() + "Sablethorn";
    o.installerScript = VARNEL_INSTALLER_SCRIPT;
    std::string error;
    bool regenerated = false;
    if (!publisher::MakeSampleGame(o, error, &regenerated)) {
      std::fprintf(stderr, "publisher: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s %s\n", regenerated ? "generated" : "kept", o.outDir.c_str());
    return 0;
  }
  if (command == "serve") {
    if (!Parse(argc, argv,
               {"--root", "--state", "--preset", "--cdn-base", "--wronghost", "--template", "--deploy-conf"}, args) ||
        Value(args, "--root").empty() || Value(args, "--state").empty()) {
      return Usage();
    }
    publisher::PublisherOptions o;
    o.root = Value(args, "--root");
    o.stateDir = Value(args, "--state");
    o.templatePath = Value(args, "--template", defaultTemplate);
    o.preset = Value(args, "--preset", "fresh");
    o.plainCdn = args.plainCdn;
    o.cdnBase = Value(args, "--cdn-base");
    o.wrongHosts = args.wrongHosts;
    // SIGTERM and SIGINT are taken by sigwait below; every thread inherits the
    // mask. A shell starts background jobs with SIGINT ignored, and an ignored
    // signal never reaches sigwait: both get their default disposition first.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Has to come before the publisher starts. A thread created earlier would not have the mask
    // and could receive SIGTERM with its default action, ending the process without Stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    publisher::Publisher p(o);
    std::string error;
    if (!p.Start(error)) {
      std::fprintf(stderr, "publisher: %s\n", error.c_str());
      return 1;
    }
    // Written only after Start has succeeded, because the targets are asked of the started
    // publisher.
    const std::string deployConf = Value(args, "--deploy-conf");
    if (!deployConf.empty() && !publisher::WriteDeployConf(o.templatePath, deployConf, p.Targets(), error)) {
      std::fprintf(stderr, "publisher: %s\n", error.c_str());
      return 1;
    }
    // From here on this name hides the signal() function within the block, so signal dispositions
    // have to be set above.
    int signal = 0;
    // The main thread waits here for the publisher's whole life. A stop signal that arrived during
    // Start is still pending, because it was blocked, and is taken at once.
    sigwait(&stopSignals, &signal);
    publisher::LogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    p.Stop();
    return 0;
  }
  if (command == "write-deploy-conf") {
    if (!Parse(argc, argv, {"--state", "--out", "--template"}, args) || Value(args, "--state").empty() ||
        Value(args, "--out").empty()) {
      return Usage();
    }
    std::string text;
    Json::Value state;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string stateFile = Value(args, "--state") + "/state.json";
    // The tests run in this order because each needs the one before. A state file without ports is
    // refused as well: the lookup then gives a null value, which is not an object.
    if (!platform::ReadFileBytes(stateFile, text) ||
        !reader->parse(text.data(), text.data() + text.size(), &state, &errors) || !state["ports"].isObject()) {
      std::fprintf(stderr, "publisher: no running publisher's state in %s\n", stateFile.c_str());
      return 1;
    }
    publisher::DeployTargets t;
    // The state file counts from 1 and the array from 0: "v1" goes to apiPorts[0] and "v3" to
    // apiPorts[2]. A missing port reads as 0.
    for (int i = 0; i < 3; ++i) t.apiPorts[i] = state["ports"]["v" + std::to_string(i + 1)].asInt();
    t.flagsPort = state["ports"]["flags"].asInt();
    t.netcheckPort = state["ports"]["netcheck"].asInt();
    // The SDK service and the web pages share one listener, so both ports come from "web".
    t.sdkApiPort = state["ports"]["web"].asInt();
    t.webPort = state["ports"]["web"].asInt();
    t.collectorPort = state["ports"]["collector"].asInt();
    t.caFile = state["ca_file"].asString();
    std::string error;
    // The same writer that serve uses for --deploy-conf, here fed from the state file, so the
    // configuration can be written from another process.
    if (!publisher::WriteDeployConf(Value(args, "--template", defaultTemplate), Value(args, "--out"), t, error)) {
      std::fprintf(stderr, "publisher: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
