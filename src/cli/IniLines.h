// The keys of an INI text with their line numbers, for the checks that report "file:line" to operators.
// The settings loaders read the same texts through TMemIni; this only finds where each key stands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::cli {

struct IniKeyLine {
  int line;  // 1 for the first line
  std::string section;
  std::string key;
};

// Every "key=value" line under a section header, in file order; a leading byte-order mark is ignored as
// the loaders ignore it.
std::vector<IniKeyLine> ScanIniKeys(std::string_view text);

// The sections a text may hold and the keys of each, compared without letter case. A key pattern may end
// in "<N>_..." for a numbered family such as "client<N>_sum".
struct KnownSection {
  const char* name;
  std::initializer_list<const char*> keys;
};

// "section" or "section/key" for every key of `text` that `known` does not list, with its line.
std::vector<IniKeyLine> UnknownKeys(std::string_view text, std::initializer_list<KnownSection> known);

// The line of the first `key` in `section`, or 0.
int LineOfKey(const std::vector<IniKeyLine>& keys, std::string_view section, std::string_view key);

bool StartsWithByteOrderMark(std::string_view text);

}  // namespace vorn::cli
