/*
 * Sums a file block by block with zlib, and checks a sum by formatting it and comparing text, so
 * malformed published text just fails to match.
 */
#include "process/Crc32.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/File.h"

namespace vorn {

uint32_t FileCrc32(const std::string& file_name, Storage& storage) {
  auto file = storage.Open(file_name, FileMode::kRead);
  if (!file) return 0;
  constexpr size_t kBlockSize = 65536;
  std::vector<unsigned char> buffer(kBlockSize);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    int64_t n = file->Read(buffer.data(), kBlockSize);
    if (n <= 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    // A short block counts as the end of the file, sparing a last empty read.
    if (static_cast<size_t>(n) != kBlockSize) break;
  }
  return static_cast<uint32_t>(crc);
}

std::string FormatCrc32(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

bool CrcMatches(uint32_t crc, std::string_view published) {
  const std::string expected = FormatCrc32(crc);
  if (published.size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Without the cast, a byte above 127 could reach tolower as a negative value, which is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(published[i])) != expected[i]) return false;
  }
  return true;
}

}  // namespace vorn
