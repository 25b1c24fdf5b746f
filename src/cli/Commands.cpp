/*
 * Keeps the registered subcommand setups and the process's exit code. Registrars run during static
 * initialization, so the list is a function-local static, built on first use whatever the order of
 * the source files.
 */
#include "cli/Commands.h"

#include <cstdio>
#include <vector>

namespace vorn::cli {
namespace {

int exit_code = kExitOk;

std::vector<CommandSetup>& Setups() {
  static std::vector<CommandSetup> setups;
  return setups;
}

}  // namespace

CommandRegistrar::CommandRegistrar(CommandSetup setup) {
  Setups().push_back(setup);
}

void RegisterCommands(CLI::App& app) {
  for (CommandSetup setup : Setups()) setup(app);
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
