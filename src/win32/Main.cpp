// VornPatcher.exe: the program entry.
#include <windows.h>
// after windows.h, which they need
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win/WinText.h"
#include "startup/ProgramBody.h"
#include "win32/MainWindow.h"

namespace {

// The arguments after the program name, split and unquoted by the system's rules.
std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) arguments.push_back(vorn::WideToUtf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

// The main window's start: the program directory becomes the current directory, and a copy relaunched by
// the handshake removes the new copy it was started from; then the window runs until it closes.
void RunMainWindow(vorn::TProgram& program) {
  vorn::ChangeDirectory(program.Paths.ExeDir);
  if (!program.Arguments.empty() && program.Arguments[0] == vorn::kRelaunchedSwitch)
    vorn::RemoveNewCopy(program.Paths);
  vorn::ChangeDirectory(program.Paths.ExeDir);
  // The news browser and the music player are apartment-threaded controls living on this thread.
  HRESULT ole = OleInitialize(nullptr);
  {
    vorn::TMainWindow window(program);
    window.Run();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return vorn::RunProgramBody(vorn::ExecutablePath(), CommandLineArguments(), RunMainWindow);
}
