// Read-only INI text parsed once in memory, and the value conversions every settings loader applies.
// The configuration texts never exist as files here: they come out of the appended block or a download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn {

// Sections of an INI text, in file order. Section names and keys are compared without regard to ASCII
// letter case. Only ";" at the start of a line makes a comment; nothing after a value is a comment. A
// section name may repeat; a lookup by name finds its last occurrence.
class TMemIni {
 public:
  // Parses `text` up to its first NUL byte, a leading byte-order mark ignored. Lines end at CR LF, LF or a
  // lone CR.
  explicit TMemIni(std::string_view text);

  // The lines of the section in file order: "key=value" (both trimmed) or, for a line without "=", the
  // trimmed line. Empty when the section is missing.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  // The value of the last line of the section whose key matches; `default_value` when there is none.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // The key of every line of the section (an empty string for a line without "=").
  std::vector<std::string> ReadSection(std::string_view section) const;
  // All section names in file order, repeated names included.
  std::vector<std::string> ReadSections() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::string> lines;
  };

  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> last_by_name_;  // upper-cased name -> index in sections_
};

// One section as the settings loaders read it: the FIRST line whose key matches answers, so in a
// configuration text the first occurrence of a key wins. A missing key reads as the empty value.
class TIniSection {
 public:
  TIniSection(const TMemIni& ini, std::string_view section);

  std::string Text(std::string_view key) const;
  std::string LowerText(std::string_view key) const;  // ASCII letters lower-cased
  int32_t Integer(std::string_view key, int32_t default_value, int32_t low, int32_t high) const;
  bool Boolean(std::string_view key, bool default_value) const;

 private:
  std::vector<std::string> lines_;
};

// The integer rule: optional leading blanks, at most one sign, then decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X"; the whole value must be consumed and fit in 32 bits (hexadecimal up to
// FFFFFFFF, read as a signed 32-bit pattern). Otherwise `default_value`. The result, default included, is
// clamped into low..high.
int32_t IniInteger(std::string_view value, int32_t default_value, int32_t low, int32_t high);

// The boolean rule: a decimal number ("." as separator, optional exponent) is true when it is not zero;
// otherwise "true"/"false" in any letter case; anything else, the empty value included, is `default_value`.
bool IniBoolean(std::string_view value, bool default_value);

// `text` without a leading UTF-8 byte-order mark. Editors on Windows often save one; read as a character it
// would hide the first section of a settings text or the first line of a patch list.
std::string_view WithoutByteOrderMark(std::string_view text);
// `text` without the blanks and control characters (bytes 0 to 32) at either end.
std::string_view TrimBlanks(std::string_view text);
// `text` with the ASCII letters A-Z turned into a-z; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace vorn
