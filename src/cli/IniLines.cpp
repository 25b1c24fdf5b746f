/*
 * Checks INI text for sections and keys that no table knows. ScanIniKeys flattens the text into
 * numbered entries, where an empty key stands for a section header; UnknownKeys filters that list
 * and LineOfKey searches it. Sections and keys compare without regard to letter case.
 */
#include "cli/IniLines.h"

#include <algorithm>
#include <cctype>

#include "startup/MemIni.h"

namespace vorn::cli {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "client<N>_sum" matches "client12_sum"; any other pattern matches only itself.
bool KeyMatches(std::string_view pattern, std::string_view key) {
  size_t number = pattern.find("<N>");
  if (number == std::string_view::npos) return SameText(pattern, key);
  std::string_view head = pattern.substr(0, number), tail = pattern.substr(number + 3);
  // At least one character must be left for the number, which also keeps head and tail from
  // overlapping. For "client<N>_sum" they take 6 and 4 characters: "client12_sum" leaves "12",
  // while "client_sum" has just 10 and fails.
  if (key.size() <= head.size() + tail.size()) return false;
  std::string_view digits = key.substr(head.size(), key.size() - head.size() - tail.size());
  return SameText(head, key.substr(0, head.size())) && SameText(tail, key.substr(key.size() - tail.size())) &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool StartsWithByteOrderMark(std::string_view text) {
  return WithoutByteOrderMark(text).size() != text.size();
}

std::vector<IniKeyLine> ScanIniKeys(std::string_view text) {
  text = WithoutByteOrderMark(text.substr(0, text.find('\0')));
  std::vector<IniKeyLine> keys;
  std::string section;
  bool in_section = false;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimBlanks(text.substr(start, end - start));
    // "\r\n" is one line break, and a lone "\r" or "\n" is one too. Blank and comment lines are
    // counted as well, so numbers match an editor's.
    start = text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
    ++number;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = TrimBlanks(line.substr(1, line.size() - 2));
      in_section = true;
      keys.push_back({number, section, ""});
      continue;
    }
    size_t equals = line.find('=');
    // Keys ahead of the first section header belong to no section and are left out.
    if (in_section && equals != std::string_view::npos)
      keys.push_back({number, section, std::string(TrimBlanks(line.substr(0, equals)))});
  }
  return keys;
}

std::vector<IniKeyLine> UnknownKeys(std::string_view text, std::initializer_list<KnownSection> known) {
  std::vector<IniKeyLine> unknown;
  for (const IniKeyLine& entry : ScanIniKeys(text)) {
    auto section = std::find_if(known.begin(), known.end(),
                                [&](const KnownSection& s) { return SameText(s.name, entry.section); });
    if (section == known.end()) {
      // An unknown section is reported once per header; its keys are not listed as well.
      if (entry.key.empty()) unknown.push_back(entry);
      continue;
    }
    if (entry.key.empty()) continue;
    if (std::none_of(section->keys.begin(), section->keys.end(),
                     [&](const char* pattern) { return KeyMatches(pattern, entry.key); }))
      unknown.push_back(entry);
  }
  return unknown;
}

// The first match wins. Lines are numbered from 1, so 0 means not found, and an empty `key` finds
// the section's header.
int LineOfKey(const std::vector<IniKeyLine>& keys, std::string_view section, std::string_view key) {
  for (const IniKeyLine& entry : keys) {
    if (SameText(entry.section, section) && SameText(entry.key, key)) return entry.line;
  }
  return 0;
}

}  // namespace vorn::cli
