// Hostile files whose sizes, offsets and counts hold together only when a sum or a product is taken modulo
// 2^32: a reader that adds or multiplies them in a 32-bit size_t, as the i686 build does, finds them inside
// the file and reads past it or past its buffers. Each starts as a file the format's own writer made, with
// fields changed. The fuzz corpora are seeded with them (tests/fuzz/MakeCorpus.cpp), and the readers' unit
// tests check that each is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "support/ZlibStreams.h"

namespace vorn::wrap {

// What the reader answers: a result code of its own, or kRaises for its error exception. Each list starts
// with the writer's files unchanged ("wrap-base"), which read: the others fail by the field they change.
// kDamagedEntry: the archive opens, and its one entry is damaged.
constexpr int kRaises = -1;
constexpr int kDamagedEntry = -2;

struct WrapCase {
  std::string name;  // file name in the corpus; says what wraps
  std::string bytes;
  int result;
};

inline void SetLE32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint32_t LE32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// GRF archives of one entry, "data\a.txt", as TGrf writes them: header, entry, directory sizes and stream.
inline std::vector<WrapCase> GrfCases(const std::filesystem::path& scratch) {
  const std::filesystem::path path = scratch / "wrap-base.grf";
  {
    TGrf grf(true);
    grf.CreateEmpty(path.string());
    grf.AddData("data\\a.txt", "wrapped around");
    grf.Save();
  }
  const std::string base = FileBytes(path);
  std::filesystem::remove(path);
  const size_t dir_pos = LE32At(base, 30) + kGrfHeaderSize;
  const std::string body = Inflated(base.substr(dir_pos + 8));
  const size_t fields = body.find('\0') + 1;  // the record's sizes, flags and position follow its name

  auto changed = [&](size_t at, uint32_t value) {
    std::string bytes = base;
    SetLE32(bytes, at, value);
    return bytes;
  };
  auto with_record = [&](uint32_t stored_size, uint32_t position) {
    std::string record = body;
    SetLE32(record, fields + 4, stored_size);
    SetLE32(record, fields + 13, position);
    std::string bytes = base.substr(0, dir_pos + 8) + Deflated(record);
    SetLE32(bytes, dir_pos, static_cast<uint32_t>(bytes.size() - dir_pos - 8));
    return bytes;
  };
  return {
      {"wrap-base.grf", base, kGrfOk},
      // 0xFFFFFFF0 + 46 is 30 modulo 2^32: the directory would be read from inside the header.
      {"wrap-directory-position.grf", changed(30, 0xFFFFFFF0u), kRaises},
      // position + 8 + 0xFFFFFFF8 is the position itself modulo 2^32.
      {"wrap-directory-size.grf", changed(dir_pos, 0xFFFFFFF8u), kGrfDirectoryTruncated},
      // 0x0E38E38F records of at least 18 bytes are 2^32 + 6 bytes: 6 modulo 2^32. The count is not what
      // the records are read by: the one record there is.
      {"wrap-file-count.grf", changed(38, 0x0E38E38Fu + 7), kGrfOk},
      // An entry at 0xFFFFFFF0 + 46 with 32 stored bytes ends at 62 modulo 2^32, inside the file.
      {"wrap-entry-position.grf", with_record(32, 0xFFFFFFF0u), kDamagedEntry},
      // An entry at 46 with 0xFFFFFFF8 stored bytes ends at 38 modulo 2^32.
      {"wrap-entry-size.grf", with_record(0xFFFFFFF8u, 0), kDamagedEntry},
  };
}

// VORN archives of one entry, "a.txt", versions 32 (entries one after another) and 48 (a directory).
// Results: 0 when the archive opens and every entry reads.
inline std::vector<WrapCase> VornCases(const std::filesystem::path& scratch) {
  auto written = [&](uint16_t version) {
    const std::filesystem::path path = scratch / "wrap-base.vorn";
    {
      AssWriter writer(path.string(), version, kAssClientFiles, "");
      writer.AddFile("a.txt", "wrapped around");
      writer.Finish();
    }
    std::string bytes = FileBytes(path);
    std::filesystem::remove(path);
    return bytes;
  };
  // Header: signature (24), type, count (at 25), version (at 29), target name length (at 31) and name.
  constexpr size_t kCount = 25, kEntries = 32;
  const std::string v32 = written(32);
  std::string entry_size = v32;
  SetLE32(entry_size, kEntries, 0xFFFFFFF8u);
  std::string count = v32;
  SetLE32(count, kCount, 0x1C71C71Du);

  // Version 48: directory size and position follow the header; records are name length, name, flags,
  // position, packed size and real size.
  const std::string v48 = written(48);
  std::string directory_position = v48;
  SetLE32(directory_position, kEntries + 4, 0xFFFFFFF0u);
  std::string record = Inflated(v48.substr(LE32At(v48, kEntries + 4), LE32At(v48, kEntries)));
  SetLE32(record, 1 + 5 + 1, 0xFFFFFF00u);
  SetLE32(record, 1 + 5 + 1 + 4, 0x200);
  std::string entry_position = v48 + Deflated(record);
  SetLE32(entry_position, kEntries, static_cast<uint32_t>(entry_position.size() - v48.size()));
  SetLE32(entry_position, kEntries + 4, static_cast<uint32_t>(v48.size()));
  return {
      {"wrap-base-v32.vorn", v32, 0},
      {"wrap-base-v48.vorn", v48, 0},
      // The entry's end, position + 0xFFFFFFF8, lies before its start modulo 2^32.
      {"wrap-entry-size.vorn", entry_size, kRaises},
      // 0x1C71C71D entries of at least 9 bytes are 2^32 + 5 bytes: 5 modulo 2^32.
      {"wrap-entry-count.vorn", count, kRaises},
      // A directory at 0xFFFFFFF0 ends a few bytes past 2^32: inside the header modulo 2^32.
      {"wrap-directory-position.vorn", directory_position, kRaises},
      // Data at 0xFFFFFF00 with 0x200 bytes ends at 0x100 modulo 2^32.
      {"wrap-entry-position.vorn", entry_position, kRaises},
  };
}

// Bundles of one file record, "a.txt"; the hostile one claims 0xFFFFFFFF bytes and holds four, so that
// the record's end wraps past 2^32. Extraction results: 0 when it unpacks.
inline std::vector<WrapCase> RgzCases() {
  auto bundle = [](const char* size) {
    return Deflated(std::string("f\6a.txt\0", 8) + std::string(size, 4) + "data" + "e", 15 + 16);
  };
  return {{"wrap-base.rgz", bundle("\4\0\0\0"), 0},
          {"wrap-file-size.rgz", bundle("\xFF\xFF\xFF\xFF"), kRaises}};
}

}  // namespace vorn::wrap
