/*
 * Starts a program from a UTF-8 command line and returns without waiting for it to end.
 */
#include <windows.h>

#include "platform/Process.h"
#include "platform/win/WinText.h"

namespace vorn {

void LaunchProgram(const std::string& command_line) {
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring line = Utf8ToWide(command_line);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                     CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                     &process)) {
    // Closing the handles does not end the started program.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace vorn
