/*
 * Deletes one client file by name, turning down protected names before a path is even built. A
 * refusal is silent: the caller gets no result.
 */
#include "archives/ClientFile.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "archives/PathGuard.h"

namespace vorn {

void DeleteClientFile(const std::string& client_dir, const std::string& name,
                      const std::vector<std::string>& kept, Storage& storage) {
  static constexpr std::array<std::string_view, 4> kProtected = {"data.grf", "sdata.grf", "setup.exe",
                                                                 "sakray.exe"};
  if (name.empty() || name.front() == '.') return;
  // Windows drops trailing dots and blanks from a file name, so "data.grf." would reach data.grf.
  std::string lower = name.substr(0, name.find_last_not_of(". ") + 1);
  // Changes ASCII letters only, whatever the locale: "Data.GRF." is first cut to "Data.GRF", then
  // becomes "data.grf" and is refused.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (std::find(kProtected.begin(), kProtected.end(), lower) != kProtected.end()) return;
  // The name goes on unaltered; the lowered copy serves only the comparison.
  if (std::optional<std::string> path = PatchEntryPath(client_dir, name, kept)) storage.Remove(*path);
}

}  // namespace vorn
