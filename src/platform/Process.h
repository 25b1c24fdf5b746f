#pragma once

#include <string>
#include <vector>

namespace vorn {

// Starts a program from a complete command line and returns at once; the program is the first token, so a
// path with blanks must be quoted by the caller. Failure to start is silent. The new process inherits no
// handles, gets its own process group and runs in the caller's environment and current directory.
void LaunchProgram(const std::string& command_line);

// Splits a command line into arguments by the Windows rules: blanks separate, double quotes group and are
// removed, backslashes are literal unless they precede a double quote.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

}  // namespace vorn
