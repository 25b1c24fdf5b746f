// vorn: the command-line front end for operators, Linux players and scripts.
#include <CLI/CLI.hpp>
#include <vector>

#include "VornVersion.h"
#include "cli/Commands.h"
#include "platform/Console.h"

namespace {

// "vorn" and the names of the subcommands the parse reached: where to point for help.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* command = &app;;) {
    std::vector<const CLI::App*> reached =
        command->get_subcommands([](const CLI::App* sub) { return sub->count() > 0; });
    if (reached.empty()) return path;
    command = reached.front();
    path += " " + command->get_name();
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorn::Utf8Console console;
  std::vector<std::string> arguments = vorn::ProgramArguments(argc, argv);
  std::vector<const char*> utf8_argv;
  for (const std::string& argument : arguments) utf8_argv.push_back(argument.c_str());

  CLI::App app{"Vorn Patcher command-line tools", "vorn"};
  app.set_version_flag("--version", "vorn " VORN_VERSION_TEXT);
  app.require_subcommand(1);
  vorn::cli::RegisterCommands(app);
  // Where a command is required, the word there names it; anything else is named as it is, not reported
  // as a missing command.
  const CLI::App* level = &app;
  std::string path = "vorn";
  for (size_t i = 1; i < arguments.size() && level->get_require_subcommand_min() > 0; ++i) {
    const std::string& word = arguments[i];
    if (word == "--help" || word == "-h" || (level == &app && word == "--version")) break;
    std::vector<const CLI::App*> named =
        level->get_subcommands([&word](const CLI::App* command) { return command->check_name(word); });
    if (named.empty()) {
      std::fprintf(stderr, "vorn: unknown %s %s (see %s --help)\n",
                   word.starts_with("-") ? "option" : "command", word.c_str(), path.c_str());
      return vorn::cli::kExitUsage;
    }
    level = named.front();
    path += " " + word;
  }
  try {
    app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "vorn: %s (see %s --help)\n", error.what(), CommandPath(app).c_str());
    return vorn::cli::kExitUsage;
  }
  return vorn::cli::ExitCode();
}
