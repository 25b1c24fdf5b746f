// Paths and texts cross into the wide (UTF-16) Windows API here.
#pragma once

#include <string>

namespace vorn {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// `path` as a wide path with "\" separators.
std::wstring WidePath(const std::string& path);

}  // namespace vorn
