// vorn: the command-line front end for operators, Linux players and scripts.
#include <CLI/CLI.hpp>
#include <vector>

#include "cli/Commands.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  vorn::Utf8Console console;
  std::vector<std::string> arguments = vorn::ProgramArguments(argc, argv);
  // These pointers lead into `arguments`, which must stay unchanged until parse returns.
  std::vector<const char*> utf8_argv;
  for (const std::string& argument : arguments) utf8_argv.push_back(argument.c_str());

  CLI::App app{"Vorn Patcher command-line tools", "vorn"};
  app.require_subcommand(1);
  vorn::cli::RegisterCommands(app);
  try {
    app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for a help request, with code 0; app.exit then prints the help.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "vorn: %s\n", error.what());
    return vorn::cli::kExitUsage;
  }
  // Commands run as callbacks inside parse, so their outcome is fetched afterwards.
  return vorn::cli::ExitCode();
}
