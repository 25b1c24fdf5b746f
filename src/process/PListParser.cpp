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

std::string_view Trim(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Calls `piece` with each piece of `text` between separators, as SplitString cuts them (a piece never
// starts with the separator that ended the one before, so an empty piece joins the next), without copies.
template <typename Piece>
void ForEachPiece(char separator, std::string_view text, Piece piece) {
  for (size_t start = 0, search = 0;;) {
    size_t end = text.find(separator, search);
    if (!piece(text.substr(start, end == std::string_view::npos ? end : end - start))) return;
    if (end == std::string_view::npos) return;
    start = end + 1;
    search = end + 2;
  }
}

}  // namespace

void TNameList::Add(std::string_view name) {
  text_.append(name);
  ends_.push_back(text_.size());
}

std::string TNameList::operator[](size_t index) const {
  size_t start = index == 0 ? 0 : ends_[index - 1];
  return text_.substr(start, ends_[index] - start);
}

void TNameList::clear() {
  text_.clear();
  ends_.clear();
}

void TPListParser::Parse(std::string_view text) {
  parsed_ = true;
  CurrentId = 0;
  Ids.Clear();
  Names.clear();
  LineNumbers.clear();
  Skipped.clear();
  SkippedCount = 0;
  text = WithoutByteOrderMark(text.substr(0, text.find('\0')));
  // Room for every line at once, so that the lists never grow into twice their size.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  Names.reserve(lines);
  LineNumbers.reserve(lines);

  int number = 0;
  ForEachPiece('\n', text, [this, &number](std::string_view raw) {
    // A piece may start with the LFs of empty lines before it; they count for the line number.
    number += 1 + static_cast<int>(std::count(raw.begin(), raw.end(), '\n'));
    std::string_view line = Trim(raw);
    if (line.empty()) return true;
    // The id and the name are the first two pieces between spaces.
    std::string_view pieces[2];
    int count = 0;
    ForEachPiece(' ', line, [&pieces, &count](std::string_view piece) {
      pieces[count++] = piece;
      return count < 2;
    });
    int32_t id;
    if (count < 2 || !TryStrToInt32(Trim(pieces[0]), id)) {
      if (!line.starts_with('#') && !line.starts_with("//") &&
          SkippedCount++ < static_cast<int>(kSkippedKept))
        Skipped.push_back({number, std::string(line)});
      return true;
    }
    Ids.Add(static_cast<uint32_t>(id));
    Names.Add(Trim(pieces[1]));
    LineNumbers.push_back(number);
    return true;
  });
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
