// VornPatcher.exe: the program entry.
#include <windows.h>
// after windows.h, which they need
#include <ole2.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "startup/ProgramBody.h"
#include "win32/MainWindow.h"

namespace {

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
  // Windows reads the arguments from the wide command line; the narrow ones are not needed.
  std::vector<std::string> arguments = vorn::ProgramArguments(0, nullptr);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own name
  return vorn::RunProgramBody(vorn::ExecutablePath(), arguments, RunMainWindow);
}
