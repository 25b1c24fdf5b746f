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
  uint32_t CurrentId = 0;
  TIntList32 Ids;
  std::vector<std::string> Names;
  std::vector<int> LineNumbers;  // parallel to Ids
  std::vector<TSkippedLine> Skipped;

 private:
  bool parsed_ = false;
};

}  // namespace vorn
