#include "cli/Commands.h"

#include <cstdio>

namespace vorn::cli {
namespace {
int exit_code = kExitOk;
}

void RegisterCommands(CLI::App& app) {
  (void)app;  // each tool adds its Register... call here
}

void SetExitCode(int code) {
  exit_code = code;
}
int ExitCode() {
  return exit_code;
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "vorn: %s\n", message.c_str());
}

}  // namespace vorn::cli
