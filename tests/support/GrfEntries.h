// The names and contents of a GRF archive's entries, for comparing archives in tests.
#pragma once

#include <map>
#include <string>

#include "archives/ArchiveError.h"
#include "archives/Grf.h"

namespace vorn {

inline std::map<std::string, std::string> GrfEntries(const std::string& path) {
  TGrf grf(false);
  std::map<std::string, std::string> entries;
  if (grf.Open(path) != 0) return {{"<cannot open>", path}};
  for (const TLeaf* leaf : grf.Leaves()) {
    std::string data;
    try {
      if (grf.ExtractData(leaf, data) == 0) entries[std::string(leaf->Name)] = data;
    } catch (const ArchiveError&) {
      entries[std::string(leaf->Name)] = "<damaged>";
    }
  }
  return entries;
}

}  // namespace vorn
