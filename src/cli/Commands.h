// The subcommands of `vorn`. Each command's source file registers itself with a static CommandRegistrar
// and records its result with SetExitCode when it runs.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace vorn::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the work itself failed (a failed patch run, damage found)
constexpr int kExitUsage = 2;   // bad usage or unreadable input

using CommandSetup = void (*)(CLI::App& app);

struct CommandRegistrar {
  explicit CommandRegistrar(CommandSetup setup);
};

// Adds every registered subcommand to `app`.
void RegisterCommands(CLI::App& app);

void SetExitCode(int code);
int ExitCode();

// Prints "vorn: <message>" on stderr.
void PrintError(const std::string& message);

}  // namespace vorn::cli
