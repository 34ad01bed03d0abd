// The waiter behind ReapWhenDone: pidfds and an eventfd under poll.
#include "platform/childreaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Callers add children under m_mutex, and one thread running Run reaps them. A listed pidfd is
// closed only by that thread, or by the destructor after joining it, so none is closed while poll
// is using it.
class ChildReaper {
 public:
  ChildReaper() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~ChildReaper() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    // The lock must be released before the join, because Run takes it to see m_stop. After the
    // join no other thread uses the list.
    Wake();
    if (m_thread.joinable()) m_thread.join();
    for (const Child& child : m_children) {
      if (child.pidfd >= 0) close(child.pidfd);
    }
    if (m_wake >= 0) close(m_wake);
  }

  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  void Adopt(pid_t pid) {
    // Without pidfds (kernels before 5.3) the child is checked once a second.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) {
        if (pidfd >= 0) close(pidfd);
        return;
      }
      m_children.push_back({pid, pidfd});
      // Checked under the lock, so two first callers cannot both start the thread.
      if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    // The thread may be sleeping in poll on a set without this child; waking it makes it rebuild
    // the set.
    Wake();
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  void Wake() {
    if (m_wake >= 0) {
      const uint64_t one = 1;
      ssize_t ignored = write(m_wake, &one, sizeof(one));
      (void)ignored;
    }
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      bool anyWithoutPidfd = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
        // Reap whatever has ended; keep the rest.
        std::vector<Child> running;
        for (const Child& child : m_children) {
          const pid_t done = waitpid(child.pid, nullptr, WNOHANG);
          // Zero means still running. An error such as ECHILD, when the child was already reaped
          // elsewhere, drops the entry, since waiting longer would bring nothing.
          if (done == child.pid || (done < 0 && errno != EINTR)) {
            if (child.pidfd >= 0) close(child.pidfd);
            continue;
          }
          running.push_back(child);
        }
        m_children.swap(running);
        // Must stay first, as the check after poll reads fds[0]. If the eventfd could not be made
        // this is -1, which poll skips.
        fds.push_back({m_wake, POLLIN, 0});
        for (const Child& child : m_children) {
          if (child.pidfd >= 0) {
            fds.push_back({child.pidfd, POLLIN, 0});
          } else {
            anyWithoutPidfd = true;
          }
        }
      }
      // Sleeps without limit only if a descriptor will report every event; otherwise it looks
      // again each second.
      const int timeout = (m_wake < 0 || anyWithoutPidfd) ? 1000 : -1;
      if (poll(fds.data(), fds.size(), timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Reading sets the counter back to zero, however many wakes piled up. Left unread, it
        // would make each later poll return at once.
        ssize_t ignored = read(m_wake, &count, sizeof(count));
        (void)ignored;
      }
    }
  }

  std::mutex m_mutex;
  std::vector<Child> m_children;
  int m_wake;
  bool m_stop = false;
  std::thread m_thread;  // started with the first child, joined by the destructor
};

}  // namespace

void ReapWhenDone(pid_t pid) {
  static ChildReaper reaper;
  reaper.Adopt(pid);
}

}  // namespace platform
