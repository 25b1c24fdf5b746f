#include "process/TextHelpers.h"

#include <algorithm>
#include <cstdio>

#include "platform/File.h"
#include "platform/FileSystem.h"

namespace vorn {
namespace {

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void SplitString(char separator, std::string_view text, std::vector<std::string>& list, bool keep) {
  if (!keep) list.clear();
  if (text.empty()) return;
  const std::string_view sep(&separator, 1);
  size_t start = 1;
  size_t search = 1;
  for (;;) {
    // For "a  b" the first search finds 2 and stores "a"; `start` becomes 3 and `search` 4.
    // Nothing is found from 4 on, so the rest from 3, " b", is the last piece.
    size_t p = PosFrom(sep, text, search);
    if (p == 0) {
      list.emplace_back(text.substr(start - 1));
      return;
    }
    list.emplace_back(text.substr(start - 1, p - start));
    start = p + 1;
    search = p + 2;
  }
}

size_t PosFrom(std::string_view sub, std::string_view text, size_t offset) {
  // This also covers SplitString searching past the end of the text after a trailing separator.
  if (sub.empty() || text.empty() || offset == 0 || offset > text.size()) return 0;
  size_t found = text.find(sub, offset - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

bool TryStrToInt32(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix without digits is refused, as is an empty text. `value` is written only on
  // success.
  if (i == text.size()) return false;
  // Accumulated in 64 bits; every step is checked against the limit, so it cannot overflow.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating in unsigned arithmetic is defined for 0x80000000 too, where a signed negation would
  // overflow.
  if (negative) bits = 0u - bits;
  value = static_cast<int32_t>(bits);
  return true;
}

bool IsInteger(std::string_view text) {
  int32_t value;
  return TryStrToInt32(text, value);
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text.substr(0, text.find('\0'))) {
    if (c == '-' || c == '.' || c == '_' || IsAsciiDigit(c) || (c >= 'a' && c <= 'z') ||
        (c >= 'A' && c <= 'Z')) {
      encoded += c;
    } else {
      // The unsigned byte keeps both table indexes between 0 and 15; a negative char would not. A
      // space, 0x20, becomes "%20".
      auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

std::string UrlFileName(std::string_view text) {
  size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string FormatSize(uint32_t bytes) {
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  int unit = 0;
  uint32_t value = bytes >> 10;
  // 5,000,000 bytes are 4882 KB, shifted once more to "4 MB". Each shift drops the remainder, so
  // sizes round down.
  while (value > 1024 && unit < 3) {
    ++unit;
    value >>= 10;
  }
  return std::to_string(value) + " " + kUnits[unit] + "B";
}

namespace {

constexpr const char* kDecimalUnits[] = {"B", "KB", "MB", "GB", "TB"};

// The largest unit `bytes` reaches, as an index into kDecimalUnits.
int DecimalUnit(uint64_t bytes) {
  int unit = 0;
  while (unit < 4 && bytes >= uint64_t{1024} << (10 * unit)) ++unit;
  return unit;
}

// `tenths` tenths of `unit`; bytes have no tenths.
std::string Tenths(uint64_t tenths, int unit) {
  if (unit == 0) return std::to_string(tenths / 10) + " B";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kDecimalUnits[unit];
}

}  // namespace

std::string FormatDecimalSize(uint64_t bytes) {
  const int unit = DecimalUnit(bytes);
  const uint64_t size = uint64_t{1} << (10 * unit);
  return Tenths((bytes * 10 + size / 2) / size, unit);
}

std::string FormatProgressSizes(uint64_t done, uint64_t total) {
  const int unit = DecimalUnit(total);
  const uint64_t size = uint64_t{1} << (10 * unit);
  const uint64_t total_tenths = (total * 10 + size - 1) / size;
  const uint64_t done_tenths = done >= total ? total_tenths : done * 10 / size;
  return Tenths(done_tenths, unit) + " / " + Tenths(total_tenths, unit);
}

bool ForceFileDir(const std::string& file_path, Storage& storage) {
  std::string path = file_path;
  std::replace(path.begin(), path.end(), '/', '\\');
  size_t end = path.find_last_of("\\:");
  if (end == std::string::npos) return true;
  return storage.CreateDirectories(path.substr(0, end + 1));
}

bool IsFileLocked(const std::string& file_name, Storage& storage) {
  return storage.Open(file_name, FileMode::kReadWrite) == nullptr;
}

}  // namespace vorn
