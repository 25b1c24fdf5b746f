// The subcommands of `vorn`. Each one registers itself on the application and leaves its exit code in
// ExitCode() when it has run.
#pragma once

#include <CLI/CLI.hpp>

namespace vorn::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the work itself failed (a failed patch run, damage found)
constexpr int kExitUsage = 2;   // bad usage or unreadable input

void RegisterCommands(CLI::App& app);

void SetExitCode(int code);
int ExitCode();

// Prints "vorn: <message>" on stderr.
void PrintError(const std::string& message);

}  // namespace vorn::cli
