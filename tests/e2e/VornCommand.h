// Runs the `vorn` program built for the end-to-end tests (VORN_CLI) and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vorn::e2e {

struct VornOutcome {
  int exit_code;       // -1 when it did not exit normally
  std::string output;  // stdout and stderr together
};

inline VornOutcome RunVorn(const std::string& arguments) {
  std::string command = std::string(VORN_CLI) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  VornOutcome outcome{-1, ""};
  if (!pipe) return outcome;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.output.append(buffer, n);
  int status = pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace vorn::e2e
