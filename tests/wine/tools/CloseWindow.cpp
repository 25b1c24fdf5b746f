// Test helper: waits for the patcher's window with the given caption, asks it to close (as the system's
// close command does) and waits until it is gone. Exit code 1 when no such window appeared, 3 when it
// refused to close within the time limit.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND window = nullptr;
  for (int i = 0; i < 300 && !window; ++i) {
    window = FindWindowW(L"TMainFrm", argv[1]);
    if (!window) Sleep(100);
  }
  if (!window) return 1;
  for (int i = 0; i < 300; ++i) {
    if (!IsWindow(window)) return 0;
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(100);
  }
  return 3;
}
