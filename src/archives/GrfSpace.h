// Where new bytes of an archive may go without touching its committed state: gaps that no committed record
// (nor the committed directory) points at, and the end of the file. Bytes that stop being used by a change
// (a replaced entry's old slot, the old directory) are free only once the change is committed, so that the
// file as it is on disk holds its last committed state at every moment.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vorn {

class GrfSpace {
 public:
  struct Range {
    uint64_t begin, end;
  };

  // Starts over for a file of `length` bytes whose bytes in `used` (any order, overlaps allowed) are
  // taken; everything else before `length` is free.
  void Reset(std::vector<Range> used, uint64_t length);

  // Where `size` bytes may go: the smallest gap that holds them, else the end of the used space.
  uint64_t Allocate(uint64_t size);
  // Bytes that no record points at once the next commit is on disk.
  void ReleaseAtCommit(uint64_t offset, uint64_t size);
  // Bytes written since the last commit and no longer needed: no committed state points at them.
  void Free(uint64_t offset, uint64_t size);
  // The change is committed: what it released is free. Returns the end of the used space, where the file
  // may be cut.
  uint64_t Commit();

  uint64_t End() const { return end_; }

 private:
  void AddGap(uint64_t begin, uint64_t end);
  void RemoveGap(std::map<uint64_t, uint64_t>::iterator gap);

  std::map<uint64_t, uint64_t> gaps_;                // begin -> end
  std::set<std::pair<uint64_t, uint64_t>> by_size_;  // (size, begin)
  std::vector<Range> released_;
  uint64_t end_ = 0;  // the used space ends here; everything behind it is free
};

}  // namespace vorn
