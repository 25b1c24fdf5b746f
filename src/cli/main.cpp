// vorn: the command-line front end for operators, Linux players and scripts.
#include <CLI/CLI.hpp>

#include "cli/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Vorn Patcher command-line tools", "vorn"};
  app.require_subcommand(1);
  vorn::cli::RegisterCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "vorn: %s\n", error.what());
    return vorn::cli::kExitUsage;
  }
  return vorn::cli::ExitCode();
}
