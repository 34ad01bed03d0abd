// A network diagnosis of the dialog tests' own, handed to the settings dialog:
// its events are only stored (no collector), its NetTry folder is temporary,
// and its one target is a TCP probe of a socket listening on loopback, so the
// real diagnosis window finishes a real run at once. Without targets the
// settings dialog drops its network-test area.
#pragma once

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gamelauncher/common/countdata.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "gamelauncher/settingdlg.h"
#include "tests/support/temp_home.h"

class DialogNetTry {
 public:
  explicit DialogNetTry(bool withTarget) {
    CountDataOptions telemetryOptions;
    telemetryOptions.storePath = testsupport::MakeTempDir("nettry-store") + "/log.db";
    telemetryOptions.traceIdMappingName = L"";
    m_telemetry = std::make_unique<CCountData>(telemetryOptions);
    m_telemetry->Init();
    NetTryOptions options;
    options.telemetry = m_telemetry.get();
    options.passPhrase = std::string();
    options.netTryFolder = testsupport::MakeTempDir("exe") + "/NetTry/";
    m_help = std::make_unique<CNetTryHelp>(options);
    if (withTarget) {
      m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_listener, 8) == 0 &&
          getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        Json::Value configs(Json::arrayValue);
        Json::Value target;
        target["gameId"] = "6828";
        target["host"] = "127.0.0.1";
        target["port"] = std::to_string(ntohs(address.sin_port));
        target["protocol"] = 2;
        configs.append(target);
        m_help->SetupNetTryConfig("6828", configs);
      }
    }
    CSettingWnd::SetNetTryHelp(m_help.get());
  }
  ~DialogNetTry() {
    CSettingWnd::SetNetTryHelp(nullptr);
    m_help.reset();  // waits for its runs
    m_telemetry->Shutdown(false);
    if (m_listener >= 0) close(m_listener);
  }
  DialogNetTry(const DialogNetTry&) = delete;
  DialogNetTry& operator=(const DialogNetTry&) = delete;

  CNetTryHelp& help() { return *m_help; }

 private:
  std::unique_ptr<CCountData> m_telemetry;
  std::unique_ptr<CNetTryHelp> m_help;
  int m_listener = -1;
};
