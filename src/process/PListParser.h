// The patch list: lines of "id name" naming every patch. The parser picks the next patch above the last
// applied id, starts its download, and after the last one hands over to the completion step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/IntList32.h"

namespace vorn {

class TPatchRun;

// A line of the patch list that names no patch although it is not a comment ("#" or "//" at its start):
// a tab or a comma between id and name, a missing name, an id that is not a number.
struct TSkippedLine {
  int Number;  // 1 for the first line
  std::string Text;
};

// The names of a patch list, kept in one block: a list of millions of short lines takes a few bytes per
// name besides the name, not a string object each.
class TNameList {
 public:
  void Add(std::string_view name);
  std::string operator[](size_t index) const;
  size_t size() const { return ends_.size(); }
  void clear();
  void reserve(size_t count) { ends_.reserve(count); }

 private:
  std::string text_;
  std::vector<size_t> ends_;  // where each name ends in text_
};

class TPListParser {
 public:
  // Replaces the entries with those of `text`, which ends at its first NUL byte; a leading byte-order
  // mark is ignored, so the first patch is never lost to it.
  void Parse(std::string_view text);
  // The index of the entry to apply after `last_id`, or -1: the entry with exactly the following id
  // wherever it stands, else the first in list order above `last_id` (ids compare unsigned).
  int FindNext(uint32_t last_id) const;
  // Starts the download of the next patch, or ends the patch phase. Does nothing before Parse.
  void FetchNext(TPatchRun& run);

  int Count() const { return Ids.Count(); }
  bool Parsed() const { return parsed_; }
  uint32_t CurrentId = 0;
  TIntList32 Ids;
  TNameList Names;
  std::vector<int> LineNumbers;  // parallel to Ids
  // The first kSkippedKept lines that name no patch; SkippedCount counts them all.
  std::vector<TSkippedLine> Skipped;
  int SkippedCount = 0;
  static constexpr size_t kSkippedKept = 1000;

 private:
  bool parsed_ = false;
};

}  // namespace vorn
