#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "platform/Console.h"
#include "platform/win/WinText.h"

namespace vorn {

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

// _isatty would also call the null device a terminal; only a console has a console mode.
bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Files and pipes receive the UTF-8 bytes unchanged; only a console window decodes them, by its output
// code page.
Utf8Console::Utf8Console() {
  UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) previous_code_page_ = current;
}

Utf8Console::~Utf8Console() {
  if (previous_code_page_ != 0) SetConsoleOutputCP(previous_code_page_);
}

}  // namespace vorn
