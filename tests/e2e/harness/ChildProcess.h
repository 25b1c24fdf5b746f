// A server or tool started by a test. Each child gets its own process group, so stopping it also ends the
// helpers it forked (nginx workers, vsftpd sessions), and it is killed by the kernel should the test
// process die first: no server outlives the test that started it. (The kernel ties the child to the
// thread that started it: start servers on a thread that lives as long as they should.)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::e2e {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program path) with stdout and stderr appended to `log_path`.
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path);
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True while the child has not exited.
  bool Running();
  // Sends `signal` to the child alone (not its group).
  void Signal(int signal);
  // The exit code once Running() said false (128 + the signal for a child killed by one); -1 before.
  int ExitStatus() const { return exit_status_; }
  // Ends the whole process group: SIGTERM, then SIGKILL if it lingers. Safe to call twice.
  void Stop();

  // Runs a tool to completion; throws std::runtime_error with its output when it does not exit with 0.
  static void Run(const std::vector<std::string>& argv, const std::string& log_path);

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// Text of a file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vorn::e2e
