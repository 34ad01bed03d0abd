// Unix-socket bridge between a second instance and the lock owner.
#include "platform/instancebridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crashsignals.h"
#include "platform/runtimedir.h"

namespace platform {
namespace {

// Counts the characters before the "\n": a line of 512 passes, and the 513th character makes
// ReadLine give up.
constexpr size_t kMaxLine = 512;
constexpr int kServerReadTimeoutMs = 2000;

bool FillAddress(const std::string& path, sockaddr_un& address) {
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // The path must be absolute and leave room for its NUL. On Linux sun_path has 108 bytes, so the
  // longest path accepted is 107 characters.
  if (path.empty() || path[0] != '/' || path.size() >= sizeof(address.sun_path)) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line (without "\n"); false on timeout, close, or an over-long line.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    // Reading one byte at a time takes nothing past the "\n", so a following request stays in the
    // socket for the next call and no buffer has to be carried between calls.
    const ssize_t got = recv(fd, &c, 1, 0);
    if (got <= 0) return false;
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) return false;
    line += c;
  }
}

bool WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would by
  // default end the process. A short send counts as a failure too.
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string BridgeSocketPath(const std::string& name) {
  const std::string folder = GetRuntimeDirectory();
  return folder.empty() ? std::string() : folder + "/" + name + ".sock";
}

InstanceBridgeServer::~InstanceBridgeServer() { Stop(); }

bool InstanceBridgeServer::Start(const std::string& socketPath, Handlers handlers) {
  // A running server is stopped first, so the members below are not replaced while the old thread
  // still reads them.
  Stop();
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // We hold the instance lock, so a socket file left here is stale.
  unlink(socketPath.c_str());
  // bind creates the socket file under the umask, and 0177 leaves at most 0600, so no wider mode
  // exists even briefly before the chmod. The umask belongs to the whole process, hence the
  // restore straight after.
  const mode_t previous = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  umask(previous);
  if (!bound || chmod(socketPath.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  m_wakeFd = eventfd(0, EFD_CLOEXEC);
  m_listenFd = fd;
  m_path = socketPath;
  m_handlers = std::move(handlers);
  // Started last: Serve reads the descriptors and handlers without a lock, so they must be in
  // place before the thread exists.
  m_thread = std::thread([this] { Serve(); });
  return true;
}

// Must not be called from a handler: handlers run on the listener thread, which this function
// joins.
void InstanceBridgeServer::Stop() {
  if (m_listenFd < 0) return;
  const uint64_t one = 1;
  // Serve never reads the eventfd, so it stays readable once written, and the thread sees the
  // wake-up even if it is busy with a client at this moment.
  ssize_t written = write(m_wakeFd, &one, sizeof(one));
  (void)written;
  // The join comes before the closes; otherwise Serve could poll a descriptor number that has been
  // closed and perhaps reused.
  if (m_thread.joinable()) m_thread.join();
  close(m_listenFd);
  close(m_wakeFd);
  unlink(m_path.c_str());
  m_listenFd = -1;
  m_wakeFd = -1;
}

void InstanceBridgeServer::Serve() {
  EnsureAlternateSignalStack();  // a fault here is still handled off the thread's stack
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over clients still waiting to be
    // accepted.
    if (fds[1].revents) return;
    const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are served one after another on this thread; the next one waits until this
    // conversation ends.
    HandleClient(client);
    close(client);
  }
}

void InstanceBridgeServer::HandleClient(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) return;
  std::string line;
  // RaiseExistingWindow needs three requests: FIND, then RESTORE or SHOW, then FOREGROUND. The
  // limit of four keeps one client from holding the thread for good.
  for (int requests = 0; requests < 4 && ReadLine(fd, line, kServerReadTimeoutMs); ++requests) {
    if (line.compare(0, 5, "FIND ") == 0) {
      // In "FIND Main\tMy title" the tab is at 9, so the class is the 4 characters from 5, "Main",
      // and the title is the rest. The first tab splits, so a title may contain tabs but a class
      // may not.
      const size_t tab = line.find('\t', 5);
      if (tab == std::string::npos) return;
      const std::string state =
          m_handlers.find ? m_handlers.find(line.substr(5, tab - 5), line.substr(tab + 1)) : "NONE";
      if (!WriteLine(fd, state == "NONE" ? "NONE" : "FOUND " + state)) return;
    } else if (line == "RESTORE" || line == "SHOW" || line == "FOREGROUND") {
      // Runs before the "OK" is sent, so the client's read timeout has to cover the handler's own
      // time.
      if (m_handlers.command) m_handlers.command(line);
      if (!WriteLine(fd, "OK")) return;
    } else {
      return;  // unknown request: end the conversation
    }
  }
}

BridgeOutcome RaiseExistingWindow(const std::string& socketPath, const std::string& className, const std::string& title,
                                  int timeoutMs) {
  sockaddr_un address;
  if (!FillAddress(socketPath, address)) return BridgeOutcome::NoWindow;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BridgeOutcome::NoWindow;
  // Stays NoWindow unless all three exchanges succeed, so a conversation that breaks off halfway
  // gives the same answer as no listener.
  BridgeOutcome outcome = BridgeOutcome::NoWindow;
  std::string answer;
  // ENOENT or ECONNREFUSED: nobody listens, so there is no window.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      WriteLine(fd, "FIND " + className + "\t" + title) && ReadLine(fd, answer, timeoutMs) &&
      answer.compare(0, 6, "FOUND ") == 0) {
    const bool minimised = answer == "FOUND minimised";
    // Each answer is awaited before the next request, so FOREGROUND is sent only once the window
    // command has been handled. Any line counts as the answer; its text is not compared with "OK".
    if (WriteLine(fd, minimised ? "RESTORE" : "SHOW") && ReadLine(fd, answer, timeoutMs) &&
        WriteLine(fd, "FOREGROUND") && ReadLine(fd, answer, timeoutMs)) {
      outcome = minimised ? BridgeOutcome::Restored : BridgeOutcome::Shown;
    }
  }
  close(fd);
  return outcome;
}

}  // namespace platform
