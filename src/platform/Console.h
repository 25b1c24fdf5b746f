// The text console of the command-line program. The program reads its arguments and prints its texts as
// UTF-8 on every system; on Windows the arguments come from the wide command line and a console window
// shows UTF-8, so names outside the ANSI code page arrive and appear intact.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The program's arguments, its own name first. `argc` and `argv` are main's; Windows does not use them
// and reads the wide command line, whose characters the narrow `argv` may have replaced.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// True when stderr is an interactive console, not a file, a pipe or the null device.
bool StderrIsTerminal();

// While it lives, a console window shows the UTF-8 the program prints; the console's own setting comes
// back afterwards.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  unsigned previous_code_page_ = 0;  // 0 when nothing was changed
};

}  // namespace vorn
