/*
 * Turns the patch list's text into parallel lists and picks from them the patch to download next.
 * Parse fills the lists; FetchNext then starts at most one download per call. No list position is
 * kept between calls: FindNext works it out afresh from the run's LastPatchId, so that id must
 * advance before another patch is chosen.
 */
#include "process/PListParser.h"

#include <algorithm>

#include "process/PatchRun.h"
#include "process/Stages.h"
#include "process/TextHelpers.h"
#include "startup/FormatText.h"
#include "startup/MemIni.h"
#include "startup/Options.h"

namespace vorn {
namespace {

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

}  // namespace

void TPListParser::Parse(std::string_view text) {
  parsed_ = true;
  CurrentId = 0;
  Ids.Clear();
  Names.clear();
  LineNumbers.clear();
  Skipped.clear();
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = WithoutByteOrderMark(text.substr(0, text.find('\0')));

  std::vector<std::string> lines;
  SplitString('\n', text, lines, false);
  int number = 0;
  for (const std::string& raw : lines) {
    // A piece may start with the LFs of empty lines before it; they count for the line number.
    number += 1 + static_cast<int>(std::count(raw.begin(), raw.end(), '\n'));
    std::string line = Trim(raw);
    if (line.empty()) continue;
    std::vector<std::string> pieces;
    SplitString(' ', line, pieces, false);
    int32_t id;
    // Words after the second are ignored: "12 a.rgz note" gives id 12 and name "a.rgz".
    if (pieces.size() < 2 || !TryStrToInt32(Trim(pieces[0]), id)) {
      if (!line.starts_with('#') && !line.starts_with("//")) Skipped.push_back({number, line});
      continue;
    }
    // The cast turns a negative id into a large one: -1 becomes 4294967295. One index serves all
    // three lists, so Ids must stay in insertion order.
    Ids.Add(static_cast<uint32_t>(id));
    Names.push_back(Trim(pieces[1]));
    LineNumbers.push_back(number);
  }
}

int TPListParser::FindNext(uint32_t last_id) const {
  // Nothing comes after the last id there is; wrapping around to 0 would apply the list again, forever.
  if (last_id == UINT32_MAX) return -1;
  int index = Ids.IndexOf(last_id + 1);
  if (index >= 0) return index;
  // With ids 9, 7 and last_id 5, no 6 exists, so 9 is chosen, not the smaller 7.
  for (int i = 0; i < Ids.Count(); ++i) {
    if (Ids.Get(i) > last_id) return i;
  }
  return -1;
}

void TPListParser::FetchNext(TPatchRun& run) {
  if (!parsed_) return;
  if (Ids.Count() == 0) {
    run.EndPatchRun(true, run.Options.LangPatchingComplete);
    return;
  }
  int index = FindNext(run.LastPatchId);
  if (index < 0) {
    run.CompletePatching();
    return;
  }
  CurrentId = Ids.Get(index);
  run.SetStatusText(FormatText(run.Options.getting_file, {UrlFileName(Names[index])}));
  run.Download(Names[index], kStagePatch, StageCallback, index, 0);
  run.EnableCancel(true);
  run.SetPatchBusy(false);
}

}  // namespace vorn
