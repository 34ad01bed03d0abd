// Stand-in for FindWindowW/IsIconic/ShowWindow/SetForegroundWindow across
// processes: the lock owner answers on a Unix socket in the runtime folder,
// and a second instance asks it to bring its window back.
//
// Protocol, one request line at a time ("\n"-ended, at most 512 bytes):
//   FIND <class>\t<title>  ->  NONE | FOUND minimised | FOUND hidden | FOUND shown
//   RESTORE | SHOW | FOREGROUND  ->  OK
// Peers of another uid are closed unanswered; reads time out both ways.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

class InstanceBridgeServer {
 public:
  struct Handlers {
    // "NONE", "minimised", "hidden" or "shown" for the window.
    std::function<std::string(const std::string& className, const std::string& title)> find;
    // "RESTORE", "SHOW" or "FOREGROUND" for the window last found.
    std::function<void(const std::string& command)> command;
  };

  InstanceBridgeServer() = default;
  ~InstanceBridgeServer();
  InstanceBridgeServer(const InstanceBridgeServer&) = delete;
  InstanceBridgeServer& operator=(const InstanceBridgeServer&) = delete;

  // Unlinks a stale socket, binds (0600) and starts the listener thread.
  bool Start(const std::string& socketPath, Handlers handlers);
  // Stops the thread, closes and unlinks the socket. Idempotent.
  void Stop();
  bool running() const { return m_listenFd >= 0; }

 private:
  void Serve();
  void HandleClient(int fd);

  std::string m_path;
  Handlers m_handlers;
  int m_listenFd = -1;
  int m_wakeFd = -1;
  std::thread m_thread;
};

enum class BridgeOutcome {
  NoWindow,  // no listener, or it knows no such window
  Restored,  // was minimised: RESTORE + FOREGROUND sent
  Shown,     // hidden or shown: SHOW + FOREGROUND sent
};

// The second instance's side. Each read waits at most timeoutMs.
BridgeOutcome RaiseExistingWindow(const std::string& socketPath, const std::string& className, const std::string& title,
                                  int timeoutMs = 2000);

// "<runtime folder>/<name>.sock"; "" when the runtime folder fails its checks.
std::string BridgeSocketPath(const std::string& name);

}  // namespace platform
