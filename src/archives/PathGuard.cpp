#include "archives/PathGuard.h"

#include "platform/FileSystem.h"

namespace vorn {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool NameLeavesDirectory(std::string_view name) {
  if (!name.empty() && IsSeparator(name.front())) return true;
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> PathInside(const std::string& directory, std::string_view name) {
  if (NameLeavesDirectory(name)) return std::nullopt;
  std::string path = directory;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(PathSeparator());
  path.append(name);
  return path;
}

}  // namespace vorn
