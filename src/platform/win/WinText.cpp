/*
 * Converts text between UTF-8, the ANSI code page and the UTF-16 of the Windows API. UTF-16 is the
 * middle step: ANSI text reaches UTF-8 through a wide string. Each conversion calls the system
 * twice, first to measure the result, then to fill it.
 */
#include "platform/win/WinText.h"

#include <windows.h>

#include "platform/AnsiText.h"
#include "platform/FileSystem.h"

namespace vorn {
namespace {

std::wstring ToWide(UINT code_page, std::string_view text) {
  // The system call fails on a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  // The explicit length keeps a terminator out of the count: the UTF-8 bytes C3 A9 give n = 1.
  int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  return ToWide(CP_UTF8, text);
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

std::string AnsiToUtf8(std::string_view text) {
  return WideToUtf8(ToWide(CP_ACP, text));
}

std::wstring WidePath(const std::string& path) {
  return Utf8ToWide(NativePath(path));
}

}  // namespace vorn
