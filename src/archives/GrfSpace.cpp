/*
 * Hands out and takes back byte ranges of a file, holding the free gaps in two orders: by start,
 * to join neighbours, and by size, to find the tightest fit. AddGap and RemoveGap change both
 * together. Free gives bytes back at once, while ReleaseAtCommit only queues them, so Allocate
 * cannot hand them out before Commit.
 */
#include "archives/GrfSpace.h"

#include <algorithm>

namespace vorn {

void GrfSpace::Reset(std::vector<Range> used, uint64_t length) {
  gaps_.clear();
  by_size_.clear();
  released_.clear();
  auto by_begin = [](const Range& a, const Range& b) { return a.begin < b.begin; };
  if (!std::is_sorted(used.begin(), used.end(), by_begin)) std::sort(used.begin(), used.end(), by_begin);
  uint64_t covered = 0;
  for (const Range& range : used) {
    if (range.begin >= length) break;
    if (range.begin > covered) AddGap(covered, range.begin);
    covered = std::max(covered, std::min(range.end, length));
  }
  end_ = covered;
}

uint64_t GrfSpace::Allocate(uint64_t size) {
  // Pairs sort by size first, so this is the smallest gap that fits, the lowest one among equals:
  // with gaps 50..60 and 100..120, 12 bytes go to 100 and 112..120 stays free.
  auto fitting = by_size_.lower_bound({size, 0});
  if (fitting == by_size_.end()) {
    const uint64_t at = end_;
    end_ += size;
    return at;
  }
  const uint64_t begin = fitting->second;
  auto gap = gaps_.find(begin);
  const uint64_t end = gap->second;
  RemoveGap(gap);
  if (begin + size < end) AddGap(begin + size, end);
  return begin;
}

void GrfSpace::ReleaseAtCommit(uint64_t offset, uint64_t size) {
  if (size > 0) released_.push_back({offset, offset + size});
}

void GrfSpace::Free(uint64_t offset, uint64_t size) {
  if (size > 0) AddGap(offset, offset + size);
}

uint64_t GrfSpace::Commit() {
  for (const Range& range : released_) AddGap(range.begin, range.end);
  released_.clear();
  return end_;
}

void GrfSpace::AddGap(uint64_t begin, uint64_t end) {
  // Joined with the gaps it touches; a gap that reaches the end of the used space shortens it instead.
  auto next = gaps_.lower_bound(begin);
  if (next != gaps_.begin()) {
    auto previous = std::prev(next);
    if (previous->second >= begin) {
      begin = previous->first;
      end = std::max(end, previous->second);
      RemoveGap(previous);
    }
  }
  for (next = gaps_.lower_bound(begin); next != gaps_.end() && next->first <= end;
       next = gaps_.lower_bound(begin)) {
    end = std::max(end, next->second);
    RemoveGap(next);
  }
  // With the used space ending at 100 and a gap 60..80, adding 80..100 joins to 60..100, so the
  // end drops to 60 and no gap is kept.
  if (end >= end_) {
    end_ = std::min(end_, begin);
    return;
  }
  gaps_.emplace(begin, end);
  by_size_.insert({end - begin, begin});
}

void GrfSpace::RemoveGap(std::map<uint64_t, uint64_t>::iterator gap) {
  // Needs the iterator, which the next erase invalidates.
  by_size_.erase({gap->second - gap->first, gap->first});
  gaps_.erase(gap);
}

}  // namespace vorn
