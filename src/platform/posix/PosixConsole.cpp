#include <unistd.h>

#include "platform/Console.h"

namespace vorn {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

// Terminals take the bytes as they are.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace vorn
