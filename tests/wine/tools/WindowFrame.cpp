// Test helper: waits for the patcher's window with the given caption and prints its outer width and
// height, its client width and height, whether it has caption buttons (a system menu, minimise or maximise
// box) and whether it keeps its child windows out of its painting, as "300 220 294 194 0 1".
// Exit code 1 when no such window appeared.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND window = nullptr;
  for (int i = 0; i < 300 && !window; ++i) {
    window = FindWindowW(L"TMainFrm", argv[1]);
    if (!window) Sleep(100);
  }
  if (!window) return 1;
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  LONG style = GetWindowLongW(window, GWL_STYLE);
  std::printf("%ld %ld %ld %ld %d %d\n", outer.right - outer.left, outer.bottom - outer.top, client.right,
              client.bottom, (style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0,
              (style & WS_CLIPCHILDREN) != 0);
  return 0;
}
