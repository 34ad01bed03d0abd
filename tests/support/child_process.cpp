// Child: fork and exec with everything prepared before the fork.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/temp_home.h"

// Runs a program through fork and exec and collects its result. Start merges the environment,
// builds the argument arrays and opens the output files before the fork, so the new process has
// little more than system calls to make before exec. Wait polls until the program ends or the
// deadline passes, and the destructor kills what is left. m_pid is positive only while a child is
// unreaped, so Wait has to finish one child before Start launches the next.
extern char** environ;

namespace testsupport {

Child::~Child() {
  // m_pid is -1 when nothing runs, and kill(-1) would signal every process this user may signal.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::map<std::string, std::string>& extraEnv, const std::string& outputPrefix, uid_t runAs) {
  Options options;
  options.cwd = cwd;
  options.env = extraEnv;
  options.outputPrefix = outputPrefix;
  options.runAs = runAs;
  return Start(argv, options);
}

bool Child::Start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return false;
  m_exited = false;
  m_status = 0;
  m_termSignal = 0;
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splits at the first '=', so "A=b=c" gives name A and value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) env[name] = value;
  // Runs after the additions, so a name in both lists ends up unset.
  for (const std::string& name : options.unsetEnv) env.erase(name);
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  // Stores pointers into envText, which must not grow or change from here to the exec.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& text : argCopy) args.push_back(text.data());
  args.push_back(nullptr);

  int out = -1;
  int err = -1;
  m_outPath.clear();
  m_errPath.clear();
  if (!options.outputPrefix.empty()) {
    m_outPath = options.outputPrefix + ".out";
    m_errPath = options.outputPrefix + ".err";
    out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
      if (out >= 0) close(out);
      if (err >= 0) close(err);
      return false;
    }
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // The user changes last, because after setuid the process may no longer be allowed to change
    // its groups.
    if (options.runAs != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.runAs) != 0 || setuid(options.runAs) != 0)) {
      _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when exec failed. Start still returns true then, and the failure shows as exit
    // code 127 from Wait.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  m_pid = pid;
  m_startedPid = pid;
  return pid > 0;
}

int Child::Wait(int timeoutMs) {
  m_termSignal = 0;
  if (m_pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(m_pid, SIGKILL);
      // m_exited stays false and m_termSignal 0 here, which tells a timeout from a program that a
      // signal ended before the deadline.
      waitpid(m_pid, &m_status, 0);
      m_pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Forgetting the reaped pid keeps the destructor from signalling a number the system may have
  // given to another process.
  m_pid = -1;
  m_exited = true;
  m_status = status;
  m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Child::Out() const { return m_outPath.empty() ? std::string() : ReadFile(m_outPath); }
std::string Child::Err() const { return m_errPath.empty() ? std::string() : ReadFile(m_errPath); }

}  // namespace testsupport
