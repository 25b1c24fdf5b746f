/*
 * Builds the sequential, exact and whole-file operations of File on the virtual ReadAt, WriteAt
 * and Size, so a subclass supplies only the access by offset. The position moves only after
 * success, by the count transferred.
 */
#include "platform/File.h"

#include <algorithm>

namespace vorn {

int64_t File::Read(void* data, size_t size) {
  int64_t n = ReadAt(position_, data, size);
  if (n > 0) position_ += static_cast<uint64_t>(n);
  return n;
}

bool File::ReadExactAt(uint64_t offset, void* data, size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    // ReadAt may return fewer bytes than asked, so the rest is requested again. On a false result
    // the buffer may be partly filled.
    int64_t n = ReadAt(offset, out, size);
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool File::ReadExact(void* data, size_t size) {
  if (!ReadExactAt(position_, data, size)) return false;
  position_ += size;
  return true;
}

bool File::ReadAll(std::string& bytes) {
  int64_t size = Size();
  // Checked before narrowing to size_t, which in a 32-bit process would keep the length modulo 4 GiB.
  if (size < 0 || static_cast<uint64_t>(size) > bytes.max_size()) return false;
  bytes.resize(static_cast<size_t>(size));
  return ReadExactAt(0, bytes.data(), bytes.size());
}

bool File::CopyAt(uint64_t offset, File& source, uint64_t source_offset, uint64_t size) {
  constexpr size_t kPart = size_t{1} << 20;
  auto part = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::min<uint64_t>(size, kPart)));
  while (size > 0) {
    // Copies at most 1 MiB per round: 2.5 MiB takes rounds of 1, 1 and 0.5 MiB. A failure leaves
    // the earlier rounds written.
    const auto length = static_cast<size_t>(std::min<uint64_t>(size, kPart));
    if (!source.ReadExactAt(source_offset, part.get(), length) || !WriteAt(offset, part.get(), length))
      return false;
    offset += length;
    source_offset += length;
    size -= length;
  }
  return true;
}

bool File::Write(const void* data, size_t size) {
  if (!WriteAt(position_, data, size)) return false;
  position_ += size;
  return true;
}

}  // namespace vorn
