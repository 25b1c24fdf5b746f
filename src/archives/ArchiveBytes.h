// Little-endian fields of the archive formats: bounds-checked reading from a buffer and appending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archives/ArchiveError.h"

namespace vorn {

// Reads fields from a buffer; a field that runs past the end raises ArchiveError naming `what`.
class ByteReader {
 public:
  ByteReader(std::string_view data, const char* what) : data_(data), what_(what) {}

  size_t Remaining() const { return data_.size() - position_; }
  bool AtEnd() const { return position_ == data_.size(); }

  uint8_t U8() { return static_cast<uint8_t>(Take(1)[0]); }
  uint32_t U32() {
    std::string_view bytes = Take(4);
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
  }
  std::string_view Take(size_t size) {
    if (size > Remaining()) throw ArchiveError(std::string(what_) + " runs past the end of its data");
    std::string_view bytes = data_.substr(position_, size);
    position_ += size;
    return bytes;
  }

 private:
  std::string_view data_;
  const char* what_;
  size_t position_ = 0;
};

// A length taken from a file as the size of a buffer. Raises ArchiveError naming `what` when no buffer can
// be that long (4 GiB or more in a 32-bit process), where a plain conversion to size_t would keep only the
// length modulo 4 GiB.
inline size_t BufferSize(uint64_t size, const char* what) {
  if (size > std::string().max_size()) throw ArchiveError(std::string(what) + " is too large to read");
  return static_cast<size_t>(size);
}

inline uint32_t LoadLE32(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline void AppendLE16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

inline void AppendLE32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace vorn
