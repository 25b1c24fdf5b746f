/*
 * Decides whether a relative name may become a path under a directory. PatchEntryPath first
 * compares the name with the kept files in a canonical spelling, then leaves the rest to
 * PathInside, which joins the name as given, not its canonical form.
 */
#include "archives/PathGuard.h"

#include "platform/FileSystem.h"

namespace vorn {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The name's folders and file name as Windows resolves them, lower case, joined by "\\".
std::string CanonicalName(std::string_view name) {
  std::string canonical;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    // For a part of nothing but dots and blanks the search gives npos, and npos + 1 is 0, so the
    // part vanishes. "Data/./A.TXT. " becomes "data\a.txt".
    part = part.substr(0, part.find_last_not_of(". ") + 1);
    if (!part.empty()) {
      if (!canonical.empty()) canonical.push_back('\\');
      for (char c : part) canonical.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    start = end + 1;
  }
  return canonical;
}

}  // namespace

bool NamesSameFile(std::string_view name, std::string_view other) {
  return CanonicalName(name) == CanonicalName(other);
}

std::optional<std::string> PatchEntryPath(const std::string& directory, std::string_view name,
                                          const std::vector<std::string>& kept) {
  for (const std::string& own : kept)
    if (NamesSameFile(name, own)) return std::nullopt;
  return PathInside(directory, name);
}

bool NameLeavesDirectory(std::string_view name) {
  if (!name.empty() && IsSeparator(name.front())) return true;
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Only a whole component counts: "a..b/c" passes, "a/../b" does not.
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> PathInside(const std::string& directory, std::string_view name) {
  if (NameLeavesDirectory(name)) return std::nullopt;
  std::string path = directory;
  // An empty directory gets no separator, which would turn the relative name into one from the
  // root.
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(PathSeparator());
  path.append(name);
  return path;
}

}  // namespace vorn
