/*
 * Parses INI text into sections of normalized lines and converts their values to text, integers
 * and booleans. Parsing trims each line and stores it as "key=value", so lookups only split at the
 * first "=" and compare keys. A section view copies the lines of one section and passes what it
 * finds to the conversion functions, where a missing key arrives as an empty value and so yields
 * the default.
 */
#include "startup/MemIni.h"

#include <algorithm>
#include <optional>

namespace vorn {
namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return AsciiUpper(c); });
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// The key of a stored line, or nothing for a line without "=" (such a line answers no key).
std::optional<std::string_view> KeyOf(std::string_view line) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return line.substr(0, equals);
}

bool LineHasKey(std::string_view line, std::string_view key) {
  std::optional<std::string_view> line_key = KeyOf(line);
  return line_key && EqualIgnoringCase(*line_key, key);
}

std::string ValueOf(std::string_view line) {
  // Only the first "=" separates, so "url=a?b=c" gives "a?b=c". Callers pass lines that LineHasKey
  // accepted, which therefore hold one.
  return std::string(line.substr(line.find('=') + 1));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nothing unless the whole text is a number that fits: "-12" gives -12 and "$1F" gives 31,
// while "12a", "0x" and the empty text give nothing.
std::optional<int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // A negative decimal may reach 2147483648, one more than a positive one, so that the lowest
  // 32-bit value can be read. Hexadecimal may fill all 32 bits.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
  uint64_t magnitude = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checking after every digit keeps the 64-bit magnitude from overflowing, however long the
    // text is.
    if (magnitude > limit) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating the unsigned pattern avoids signed overflow at the lowest value. "$FFFFFFFF" reads as
  // -1, and with a minus sign before it as 1.
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

// Whether `text` is a decimal number, and if so whether it is zero.
std::optional<bool> ParseDecimalIsNonZero(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  size_t pos = 0;
  bool any_digit = false;
  bool non_zero = false;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      // Digits are inspected rather than converted, so neither rounding nor the exponent affects
      // the answer: "0.00" and "0e5" are zero, "1e-999" is not.
      non_zero = non_zero || c != '0';
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t exponent_start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // An "e" needs at least one digit after it, so "1e" and "1e+" are not numbers.
    if (pos == exponent_start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return non_zero;
}

}  // namespace

TMemIni::TMemIni(std::string_view text) {
  text = WithoutByteOrderMark(text.substr(0, text.find('\0')));
  Section* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimBlanks(text.substr(start, end - start));
    // At the end of the text this moves start past the size, which ends the loop.
    start = text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name(TrimBlanks(line.substr(1, line.size() - 2)));
      // A repeated name overwrites the index, so lookups find the later section, while the earlier
      // one stays in sections_ and is still listed by ReadSections.
      last_by_name_[AsciiUpper(name)] = sections_.size();
      sections_.push_back({std::move(name), {}});
      // Growing the vector may move its elements, but this pointer is set anew after each
      // push_back, so it never dangles.
      current = &sections_.back();
      continue;
    }
    // Lines before the first section header belong to no section and are dropped.
    if (current == nullptr) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      current->lines.emplace_back(line);
    } else {
      // Trimming both sides of "=" lets "key = value" match a lookup for "key", as LineHasKey does
      // no trimming.
      std::string joined(TrimBlanks(line.substr(0, equals)));
      joined += '=';
      joined += TrimBlanks(line.substr(equals + 1));
      current->lines.push_back(std::move(joined));
    }
  }
}

const TMemIni::Section* TMemIni::FindSection(std::string_view name) const {
  auto found = last_by_name_.find(AsciiUpper(name));
  return found == last_by_name_.end() ? nullptr : &sections_[found->second];
}

std::vector<std::string> TMemIni::ReadSectionValues(std::string_view section) const {
  const Section* found = FindSection(section);
  return found ? found->lines : std::vector<std::string>{};
}

std::string TMemIni::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  if (const Section* found = FindSection(section)) {
    // Searches backwards so that the last duplicate wins: for "a=1" then "a=2" this gives "2",
    // where TIniSection::Text gives "1".
    auto line = std::find_if(found->lines.rbegin(), found->lines.rend(),
                             [&](const std::string& l) { return LineHasKey(l, key); });
    if (line != found->lines.rend()) return ValueOf(*line);
  }
  return std::string(default_value);
}

std::vector<std::string> TMemIni::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section)) {
    for (const std::string& line : found->lines) keys.emplace_back(KeyOf(line).value_or(""));
  }
  return keys;
}

std::vector<std::string> TMemIni::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

// The lines are copied, so the view stays usable after the parsed text is gone.
TIniSection::TIniSection(const TMemIni& ini, std::string_view section)
    : lines_(ini.ReadSectionValues(section)) {}

std::string TIniSection::Text(std::string_view key) const {
  auto line =
      std::find_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return LineHasKey(l, key); });
  return line == lines_.end() ? std::string() : ValueOf(*line);
}

std::string TIniSection::LowerText(std::string_view key) const {
  return AsciiLower(Text(key));
}

int32_t TIniSection::Integer(std::string_view key, int32_t default_value, int32_t low, int32_t high) const {
  return IniInteger(Text(key), default_value, low, high);
}

bool TIniSection::Boolean(std::string_view key, bool default_value) const {
  return IniBoolean(Text(key), default_value);
}

int32_t IniInteger(std::string_view value, int32_t default_value, int32_t low, int32_t high) {
  // The default is clamped as well. With a range of 20..100 and a default of 50, "10" gives 20,
  // "300" gives 100 and "abc" gives 50.
  return std::clamp(ParseInt32(value).value_or(default_value), low, high);
}

bool IniBoolean(std::string_view value, bool default_value) {
  // Numbers are tried before words: "0.0" is false and "2" is true, while "yes" is neither and
  // gives the default.
  if (std::optional<bool> non_zero = ParseDecimalIsNonZero(value)) return *non_zero;
  if (EqualIgnoringCase(value, "true")) return true;
  if (EqualIgnoringCase(value, "false")) return false;
  return default_value;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  // Without the unsigned cast, bytes from 128 up would be negative where char is signed, and UTF-8
  // letters at either end would be trimmed as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes only A-Z, independent of the locale, so multi-byte UTF-8 characters stay intact.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace vorn
