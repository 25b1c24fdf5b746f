// A version 0x200 GRF archive read with nothing but zlib and the format's coding, as another program (the
// game client) reads it: the header, every record of the directory, and the entries' data. Tests judge what
// the archive writer left on disk with it, without the writer's own reader and without its journal's
// rollback.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archives/GrfCipher.h"

namespace vorn {

struct PlainRecord {
  std::string name;
  uint32_t packed, stored, real;
  uint8_t flags;
  uint32_t position;  // relative to the end of the header

  bool operator==(const PlainRecord&) const = default;
};

inline void PrintTo(const PlainRecord& record, std::ostream* out) {
  *out << record.name << " packed " << record.packed << " stored " << record.stored << " real " << record.real
       << " flags " << int{record.flags} << " at " << record.position;
}

struct PlainGrf {
  std::string bytes;
  int64_t header_count;                // the count field less seed and 7
  std::vector<PlainRecord> records;    // in directory order, duplicates included
  std::map<std::string, size_t> live;  // name -> index of its last record

  // What the entry holds, or nullopt when its data does not inflate to exactly its real size. Empty files
  // are stored without a stream.
  std::optional<std::string> Content(const PlainRecord& record) const {
    if (record.packed == 0 && record.real == 0) return std::string();
    const uint64_t at = uint64_t{record.position} + 46;
    if (record.packed > record.stored || at + record.stored > bytes.size()) return std::nullopt;
    std::string stored = bytes.substr(static_cast<size_t>(at), record.stored);
    if (record.flags & (GrfMixedCrypt | GrfHeaderCrypt))
      GrfDecodeData(reinterpret_cast<uint8_t*>(stored.data()), stored.size(), record.flags,
                    static_cast<int32_t>(record.packed));
    // Inflated piece by piece: a record may claim any real size.
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(stored.data());
    stream.avail_in = record.stored;
    std::string out;
    int status = Z_OK;
    while (status == Z_OK && out.size() <= record.real) {
      char piece[1 << 16];
      stream.next_out = reinterpret_cast<Bytef*>(piece);
      stream.avail_out = sizeof piece;
      status = inflate(&stream, Z_NO_FLUSH);
      out.append(piece, sizeof piece - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || out.size() != record.real) return std::nullopt;
    return out;
  }

  // Every live file entry by name, with "<damaged>" for those Content refuses.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& [name, index] : live) {
      const PlainRecord& record = records[index];
      if (record.flags & 1) contents[name] = Content(record).value_or("<damaged>");
    }
    return contents;
  }
};

inline uint32_t PlainLE32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// nullopt when the file is no readable version 0x200 archive.
inline std::optional<PlainGrf> ReadPlainGrf(const std::string& path) {
  PlainGrf grf;
  std::ifstream in(path, std::ios::binary);
  grf.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string& bytes = grf.bytes;
  if (bytes.size() < 46 + 8 || bytes.compare(0, 15, "Master of Magic") != 0 || PlainLE32(bytes, 42) != 0x200)
    return std::nullopt;
  grf.header_count = int64_t{PlainLE32(bytes, 38)} - PlainLE32(bytes, 34) - 7;
  const uint64_t directory = uint64_t{PlainLE32(bytes, 30)} + 46;
  if (directory + 8 > bytes.size()) return std::nullopt;
  const uint32_t packed = PlainLE32(bytes, directory), real = PlainLE32(bytes, directory + 4);
  if (directory + 8 + packed > bytes.size()) return std::nullopt;
  std::string body(real, '\0');
  uLongf size = real;
  if (uncompress(reinterpret_cast<Bytef*>(body.data()), &size,
                 reinterpret_cast<const Bytef*>(bytes.data() + directory + 8), packed) != Z_OK ||
      size != real)
    return std::nullopt;
  for (size_t at = 0; at < body.size();) {
    const size_t zero = body.find('\0', at);
    if (zero == std::string::npos || zero + 18 > body.size()) return std::nullopt;
    PlainRecord record{body.substr(at, zero - at),
                       PlainLE32(body, zero + 1),
                       PlainLE32(body, zero + 5),
                       PlainLE32(body, zero + 9),
                       static_cast<uint8_t>(body[zero + 13]),
                       PlainLE32(body, zero + 14)};
    grf.live[record.name] = grf.records.size();
    grf.records.push_back(std::move(record));
    at = zero + 18;
  }
  return grf;
}

}  // namespace vorn
