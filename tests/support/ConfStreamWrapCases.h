// Resource blocks whose sizes, offsets and counts hold together only modulo 2^32 (see WrapCases.h), made
// from a block TConfWriter wrote behind a small program body.
#pragma once

#include "platform/File.h"
#include "startup/ConfWriter.h"
#include "support/WrapCases.h"

namespace vorn::wrap {

// Results: kBlockRead when TConfStream::OpenReadOnly reads the block and its entry extracts, kNoBlock when
// it finds none.
constexpr int kNoBlock = 0;
constexpr int kBlockRead = 1;

inline std::vector<WrapCase> ConfStreamCases(const std::filesystem::path& scratch) {
  const std::filesystem::path path = scratch / "wrap-base.exe";
  const std::string body = "MZ program body";
  {
    std::unique_ptr<File> file = File::Open(path.string(), FileMode::kCreate);
    file->Write(body.data(), body.size());
    TConfWriter writer;
    writer.Add("conf", "[URL]\r\nbase_url=http://127.0.0.1/\r\n");
    writer.AppendTo(*file);
  }
  const std::string base = FileBytes(path);
  std::filesystem::remove(path);
  // The block starts behind the body: entry count, table size, table position, then the entry's stream.
  const size_t block = body.size();
  const size_t table = LE32At(base, block + 8);
  const std::string records = Inflated(base.substr(table, LE32At(base, block + 4)));

  auto changed = [&](size_t at, uint32_t value) {
    std::string bytes = base;
    SetLE32(bytes, at, value);
    return bytes;
  };
  // The table rewritten behind the block's streams with the entry's position (relative to the block)
  // changed, and the trailer grown by what the new table adds.
  std::string record = records;
  SetLE32(record, 1 + 4 + 8, 0xFFFFFFF0u);
  const std::string packed = Deflated(record);
  std::string entry_position = base.substr(0, table) + packed;
  SetLE32(entry_position, block + 4, static_cast<uint32_t>(packed.size()));
  std::string trailer(4, '\0');
  SetLE32(trailer, 0, static_cast<uint32_t>(entry_position.size() - block));
  entry_position += trailer;
  return {
      {"wrap-base.exe", base, kBlockRead},
      // A block of 0xFFFFFFFC bytes and its 4-byte trailer are 0 bytes modulo 2^32.
      {"wrap-block-size.exe", changed(base.size() - 4, 0xFFFFFFFCu), kNoBlock},
      // A table at 0xFFFFFFF0 ends a few bytes past 2^32.
      {"wrap-table-position.exe", changed(block + 8, 0xFFFFFFF0u), kRaises},
      // 0x13B13B14 records of at least 13 bytes are 2^32 + 4 bytes: 4 modulo 2^32.
      {"wrap-entry-count.exe", changed(block, 0x13B13B14u), kRaises},
      // The entry's stream at block + 0xFFFFFFF0 ends past 2^32: inside the body modulo 2^32.
      {"wrap-entry-position.exe", entry_position, kRaises},
  };
}

}  // namespace vorn::wrap
