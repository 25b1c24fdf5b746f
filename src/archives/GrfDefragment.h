// Rebuilding a GRF archive without dead space.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archives/Grf.h"

namespace vorn {

// A file entry that defragmenting could not copy, and why.
struct LeftOutEntry {
  std::string name;
  std::string reason;
};

// Rewrites the archive `target` has open at `path` without dead space and reopens it in `target`. The copy
// holds every file entry whose stream inflates, uncoded, packed one after the other from offset 46 in walk
// order, directory last; each record gets bytes of its own, also where the original shared them. Damaged
// entries and those whose stream does not inflate are left out and listed in `left_out`. The copy is written
// to "tmp_defrag.dat" beside the archive, flushed and renamed over the original in one step, so an archive
// is there at every moment. `entry_copied` is called once per entry copied; what it throws ends the copy,
// which is dropped. Returns the result of reopening, or kGrfUnsaved (nothing done) when `target` has unsaved
// changes.
int DefragmentGrf(std::unique_ptr<TGrf>& target, const std::string& path,
                  const std::function<void()>& entry_copied = {},
                  std::vector<LeftOutEntry>* left_out = nullptr);

// Removes the copy (and its journal) that a defragment cut short left beside the archive at `path`: the
// original is always whole, so the copy is of no use.
void RemoveDefragmentCopy(const std::string& path, Storage& storage = Storage::System());

}  // namespace vorn
