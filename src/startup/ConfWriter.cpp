/*
 * Collects named entries, compresses each one as it is added, and appends them all to a file as a
 * single block. Writing therefore only lays out finished streams, a compressed table that
 * describes them, and a closing size. The block is assembled in memory and written with one call,
 * after the size checks have passed.
 */
#include "startup/ConfWriter.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "startup/ConfStream.h"

namespace vorn {
namespace {

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

std::string Compress(std::string_view data) {
  // The worst-case size goes in as the buffer's capacity; compress2 replaces it with the real
  // length, to which the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_SPEED) != Z_OK)
    throw EConfStreamError("cannot compress an entry");
  packed.resize(size);
  return packed;
}

}  // namespace

void TConfWriter::Add(std::string_view name, std::string_view data) {
  // The table stores a name's length in one byte, hence the limit of 255.
  if (name.size() > 255) throw EConfStreamError("entry name longer than 255 bytes: " + std::string(name));
  if (name.find('\0') != std::string_view::npos) throw EConfStreamError("entry name holds a NUL byte");
  if (data.size() > std::numeric_limits<uint32_t>::max())
    throw EConfStreamError("entry \"" + std::string(name) + "\" is larger than 4 GiB");
  std::erase_if(entries_, [&](const Entry& entry) { return entry.name == name; });
  entries_.push_back({std::string(name), Compress(data), static_cast<uint32_t>(data.size())});
}

bool TConfWriter::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.name == name; });
}

void TConfWriter::AppendTo(File& file) const {
  const int64_t start = file.Size();
  if (start < 0) throw EConfStreamError("cannot read the file size");
  constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();

  std::string records;
  std::string streams;
  for (const Entry& entry : entries_) {
    records += static_cast<char>(entry.name.size());
    records += entry.name;
    AppendU32(records, static_cast<uint32_t>(entry.packed.size()));
    AppendU32(records, entry.size);
    // Offsets of streams count from the block's start, past its 12-byte header. The check below
    // ran for the previous entry, so this cast cannot lose bits.
    AppendU32(records, static_cast<uint32_t>(12 + streams.size()));
    streams += entry.packed;
    if (12 + streams.size() > kLimit) throw EConfStreamError("the resource block would exceed 4 GiB");
  }
  const std::string table = Compress(records);
  // Unlike stream offsets, this one counts from the start of the file. With a 1000-byte file, 300
  // bytes of streams and a 50-byte table it is 1312, while block_size is 362, which leaves out the
  // 4-byte trailer itself.
  const uint64_t table_offset = static_cast<uint64_t>(start) + 12 + streams.size();
  const uint64_t block_size = 12 + streams.size() + table.size();
  if (table_offset > kLimit || block_size > kLimit)
    throw EConfStreamError("the resource block would exceed 4 GiB");

  std::string block;
  AppendU32(block, static_cast<uint32_t>(entries_.size()));
  AppendU32(block, static_cast<uint32_t>(table.size()));
  AppendU32(block, static_cast<uint32_t>(table_offset));
  block += streams;
  block += table;
  AppendU32(block, static_cast<uint32_t>(block_size));
  if (!file.WriteAt(static_cast<uint64_t>(start), block.data(), block.size()))
    throw EConfStreamError("cannot write the resource block");
}

}  // namespace vorn
