// Test helper: waits for a message box with the given caption, prints its text (UTF-8) and answers it with
// the given button (OK by default). Exit code 1 when no box appeared within the time limit.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  int answer = argc > 2 && std::wcscmp(argv[2], L"no") == 0    ? IDNO
               : argc > 2 && std::wcscmp(argv[2], L"yes") == 0 ? IDYES
                                                               : IDOK;
  for (int i = 0; i < 300; ++i) {
    HWND box = FindWindowW(L"#32770", argv[1]);
    wchar_t text[4096] = {};
    if (box && GetDlgItemTextW(box, 0xFFFF, text, 4096) > 0) {
      char out[16384];
      WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
      std::fputs(out, stdout);
      std::fflush(stdout);
      SendMessageW(box, WM_COMMAND, answer, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
