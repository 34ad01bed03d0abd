// A program a test starts and waits for with a deadline: its own working
// folder and environment changes, its output in files when asked; killed when
// it overruns the deadline, and killed and reaped at destruction when still
// running.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class Child {
 public:
  struct Options {
    std::string cwd;                         // "": the test's own
    std::map<std::string, std::string> env;  // set over the test's environment
    std::vector<std::string> unsetEnv;       // taken out of it
    std::string outputPrefix;                // "": the test's own output; else <prefix>.out and <prefix>.err
    uid_t runAs = 0;                         // non-zero: that user (and group of the same number)
  };

  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // argv[0] is the program, looked up in PATH when it has no '/'. Standard
  // input is /dev/null.
  bool Start(const std::vector<std::string>& argv, const Options& options);
  bool Start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::map<std::string, std::string>& extraEnv, const std::string& outputPrefix, uid_t runAs = 0);
  // Exit code, or -1 when it did not end within timeoutMs (then it is killed)
  // or ended by a signal (termSignal() tells which).
  int Wait(int timeoutMs);
  // True once a Wait saw it end within the deadline; status() is then its wait status.
  bool exited() const { return m_exited; }
  int status() const { return m_status; }
  int termSignal() const { return m_termSignal; }
  // As started; kept after it ended.
  pid_t pid() const { return m_startedPid; }
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t m_pid = -1;  // while not reaped
  pid_t m_startedPid = -1;
  bool m_exited = false;
  int m_status = 0;
  int m_termSignal = 0;
  std::string m_outPath;
  std::string m_errPath;
};

}  // namespace testsupport
