// Test helper standing in for the game client (a windows program without a window, so no console window
// covers the patcher): appends its command line (UTF-8, one line) to "client-args.txt" in the current
// directory and ends.
#include <windows.h>

#include <cstdio>

int wmain() {
  char line[8192];
  WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, nullptr, nullptr);
  FILE* out = _wfopen(L"client-args.txt", L"ab");
  if (!out) return 1;
  std::fprintf(out, "%s\n", line);
  std::fclose(out);
  return 0;
}
