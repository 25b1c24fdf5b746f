// Writes GRF files of every version for tests, including coded entries and hand-made damage, with the
// format's own rules (the archive writer under test only writes uncoded version 0x200 archives).
#pragma once

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archives/GrfCipher.h"

namespace vorn {

inline std::string Compress(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

inline void PutLE32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline uint32_t GetLE32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[at + i]);
  return value;
}

// The inverse of the shuffle of GrfDecodeData.
inline void Unshuffle(uint8_t* block) {
  uint8_t out[8] = {block[3], block[4], block[5], block[0],
                    block[1], block[6], block[2], GrfSubstitute(block[7])};
  std::memcpy(block, out, 8);
}

// The inverse of GrfDecodeData: what a writer of coded entries stores.
inline void EncodeData(std::string& stored, uint8_t flags, int32_t packed_size) {
  auto* data = reinterpret_cast<uint8_t*>(stored.data());
  const size_t blocks = stored.size() / 8;
  if (flags & GrfMixedCrypt) {
    const size_t cycle = Cycle(packed_size);
    int counter = 0;
    for (size_t i = 0; i < blocks; ++i) {
      if (i < 20 || i % cycle == 0) {
        GrfDesBlock(data + 8 * i);
        continue;
      }
      if (counter == 7) {
        Unshuffle(data + 8 * i);
        counter = 0;
      }
      ++counter;
    }
  } else if (flags & GrfHeaderCrypt) {
    for (size_t i = 0; i < blocks && i < 20; ++i) GrfDesBlock(data + 8 * i);
  }
}

struct FixtureEntry {
  std::string name;
  std::string content;
  uint8_t flags = GrfFileEntry;   // version 0x200: the record's flags, coding applied as they say
  uint32_t extra_padding = 0;     // stored beyond the usual rounding
  uint32_t gap_before = 0;        // dead bytes in front of the data
  std::string packed_override{};  // stored instead of the compressed content (damage)
  bool after_directory = false;   // the data lies behind the directory, as other tools leave it
  // Layouts of other tools: the record points at the data of an earlier entry (its index) instead of data
  // of its own; an empty file stored without a stream (packed, stored and real size 0).
  int shares_data_of = -1;
  bool without_stream = false;
  // Record fields that do not describe the data (damage): written instead of the true values.
  std::optional<uint32_t> packed_size{}, stored_size{}, real_size{}, position{};
};

struct FixtureArchive {
  uint32_t version = 0x200;
  bool numbered_key = false;
  uint32_t seed = 0;
  std::vector<FixtureEntry> entries;
  std::string trailing;  // bytes after the directory and the entries behind it
  // The header's entry count as other tools write it, instead of the number of records (+ seed + 7).
  std::optional<uint32_t> count_field{};

  // Old versions code entries by the name's extension, as their readers expect.
  static uint8_t OldCoding(const std::string& name) {
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool header_only =
        extension == ".GND" || extension == ".GAT" || extension == ".ACT" || extension == ".STR";
    return header_only ? GrfHeaderCrypt : GrfMixedCrypt;
  }

  std::string Build() const {
    // Entries behind the directory are placed once the directory's size is known: the room left for it
    // grows until the directory fits, and what it does not fill stays dead space.
    size_t room = 0;
    for (;;) {
      std::string file;
      if (Lay(room, file)) return file;
    }
  }

 private:
  // The stored bytes of an entry: its zlib stream, padded and coded.
  std::string Stored(const FixtureEntry& entry, std::string& packed) const {
    if (entry.without_stream || entry.shares_data_of >= 0) {
      packed.clear();
      return "";
    }
    packed = entry.packed_override.empty() ? Compress(entry.content) : entry.packed_override;
    std::string stored = packed;
    stored.resize(packed.size() - packed.size() % 8 + 8 + entry.extra_padding, '\0');
    uint8_t coding = version == 0x200 ? entry.flags : OldCoding(entry.name);
    if (entry.flags & GrfFileEntry) EncodeData(stored, coding, static_cast<int32_t>(packed.size()));
    return stored;
  }

  struct RecordFields {
    uint32_t packed, stored, relative;
  };

  void AppendRecord(std::string& records, const FixtureEntry& entry, RecordFields fields) const {
    const uint32_t real = entry.real_size.value_or(static_cast<uint32_t>(entry.content.size()));
    const uint32_t packed_size = entry.packed_size.value_or(fields.packed);
    const uint32_t stored_size = entry.stored_size.value_or(fields.stored);
    const uint32_t relative = entry.position.value_or(fields.relative);
    if (version == 0x200) {
      records += entry.name;
      records.push_back('\0');
      PutLE32(records, packed_size);
      PutLE32(records, stored_size);
      PutLE32(records, real);
      records.push_back(static_cast<char>(entry.flags));
      PutLE32(records, relative);
      return;
    }
    std::string field = entry.name;
    field.push_back('\0');
    if (version != 0x100) {
      field.resize((field.size() + 7) / 8 * 8, '\0');
      for (size_t i = 0; i + 8 <= field.size(); i += 8) GrfDesBlock(reinterpret_cast<uint8_t*>(&field[i]));
    }
    NibbleSwap(reinterpret_cast<uint8_t*>(field.data()), field.size());
    PutLE32(records, static_cast<uint32_t>(version == 0x100 ? field.size() : field.size() + 6));
    if (version != 0x100) records.append(2, '\0');
    records += field;
    records.append(4, '\0');
    PutLE32(records, packed_size + real + 715);
    PutLE32(records, stored_size + 37579);
    PutLE32(records, real);
    records.push_back(static_cast<char>(entry.flags));
    PutLE32(records, relative);
  }

  // Lays the archive out with `room` bytes for the directory; false (and `room` grown) when it does not fit.
  bool Lay(size_t& room, std::string& file) const {
    file.assign(46, '\0');
    std::string behind, records;
    bool any_behind = false;
    for (const FixtureEntry& entry : entries) any_behind = any_behind || entry.after_directory;
    const size_t directory_at = [&] {
      size_t at = 46;
      for (const FixtureEntry& entry : entries) {
        if (entry.after_directory) continue;
        std::string packed;
        at += entry.gap_before + ((entry.flags & GrfFileEntry) ? Stored(entry, packed).size() : 0);
      }
      return at;
    }();
    std::vector<RecordFields> laid;
    for (const FixtureEntry& entry : entries) {
      std::string& area = entry.after_directory ? behind : file;
      area.append(entry.gap_before, '\x5A');
      std::string packed;
      std::string stored = Stored(entry, packed);
      const size_t at = entry.after_directory ? directory_at + room + area.size() : area.size();
      if (entry.flags & GrfFileEntry) area += stored;
      laid.push_back({static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(stored.size()),
                      static_cast<uint32_t>(at - 46)});
      if (entry.shares_data_of >= 0) laid.back() = laid[static_cast<size_t>(entry.shares_data_of)];
      if (entry.without_stream) laid.back().relative = 0;
      AppendRecord(records, entry, laid.back());
    }
    std::string directory;
    if (version == 0x200) {
      std::string packed = Compress(records);
      PutLE32(directory, static_cast<uint32_t>(packed.size()));
      PutLE32(directory, static_cast<uint32_t>(records.size()));
      directory += packed;
    } else {
      directory = records;
    }
    if (any_behind && directory.size() > room) {
      room = directory.size();
      return false;
    }
    file += directory;
    if (any_behind) file.append(room - directory.size(), '\x5A');
    file += behind;
    file += trailing;

    std::string header = "Master of Magic";
    header.push_back('\0');
    for (int i = 1; i <= 14; ++i) header.push_back(numbered_key ? static_cast<char>(i) : '\0');
    PutLE32(header, static_cast<uint32_t>(directory_at - 46));
    PutLE32(header, seed);
    PutLE32(header, count_field.value_or(static_cast<uint32_t>(entries.size()) + seed + 7));
    PutLE32(header, version);
    file.replace(0, 46, header);
    return true;
  }
};

// Content that compresses somewhat, as game data does; `seed` tells samples apart.
inline std::string SampleContent(size_t size, uint32_t seed) {
  std::string content(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    content[i] = static_cast<char>(i % 3 ? 'a' + (state >> 16) % 8 : state >> 24);
  }
  return content;
}

// An archive as other GRF tools leave it: the directory in the middle of the file, one entry right behind
// it and more further on, each behind dead space larger than the directory; coded and uncoded entries in
// front of it and behind it; a run of like entries in front, whose directory records compress well.
inline FixtureArchive DirectoryInTheMiddle() {
  FixtureArchive archive;
  for (int i = 0; i < 40; ++i)
    archive.entries.push_back({"data\\same\\" + std::to_string(i) + ".spr", SampleContent(2000, 99)});
  archive.entries.push_back({"data\\front.spr", SampleContent(3000, 1)});
  archive.entries.push_back({"data\\coded.gnd", SampleContent(2500, 2), GrfFileEntry | GrfHeaderCrypt});
  archive.entries.push_back({"data\\folder", "", 0});
  const uint32_t dead = 2000;
  archive.entries.push_back({"data\\behind.txt", SampleContent(800, 3), GrfFileEntry, 0, 0, {}, true});
  archive.entries.push_back(
      {"data\\mixed.act", SampleContent(4000, 4), GrfFileEntry | GrfMixedCrypt, 0, dead, {}, true});
  archive.entries.push_back({"data\\island.bmp", SampleContent(1500, 5), GrfFileEntry, 0, dead, {}, true});
  archive.entries.push_back({"data\\tail.wav", SampleContent(2200, 6), GrfFileEntry, 0, dead, {}, true});
  return archive;
}

// An archive with every layout other tools leave at once: two records sharing data, a name twice (the
// later record is the live one), an empty file stored without a stream, an entry whose data lies beyond
// the end of the file, one whose record claims more than its stream holds, and a count field without its 7.
inline FixtureArchive OtherToolsLayout() {
  FixtureArchive archive;
  FixtureEntry shared{"data\\copy.txt", SampleContent(3000, 21)}, empty{"data\\empty.txt", ""},
      far{"data\\far.txt", SampleContent(500, 22)}, wrong{"data\\wrong.txt", SampleContent(700, 23)};
  shared.shares_data_of = 0;
  empty.without_stream = true;
  far.position = 1u << 24;
  wrong.real_size = 700 + 100;
  archive.entries = {{"data\\original.txt", SampleContent(3000, 21)},
                     shared,
                     {"data\\twice.txt", SampleContent(2000, 24)},
                     empty,
                     far,
                     {"data\\twice.txt", SampleContent(1000, 25)},
                     wrong,
                     {"data\\last.txt", SampleContent(900, 26)}};
  archive.count_field = static_cast<uint32_t>(archive.entries.size());
  return archive;
}

// A rollback journal as the archive writes it beside "<archive>.journal": the archive's saved length and
// identity, then records of original bytes, each (position, bytes).
inline std::string JournalFile(uint64_t saved_length, const std::string& identity,
                               const std::vector<std::pair<uint64_t, std::string>>& records) {
  auto append = [](std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  auto crc = [](const std::string& bytes, uLong start) {
    return crc32(start, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  };
  std::string journal = "VGRFJRN2";
  append(journal, saved_length, 8);
  append(journal, identity.size(), 1);
  journal += identity;
  append(journal, crc(journal, 0), 4);
  for (const auto& [offset, bytes] : records) {
    std::string header;
    append(header, offset, 8);
    append(header, bytes.size(), 4);
    journal += header;
    append(journal, crc(bytes, crc(header, 0)), 4);
    journal += bytes;
  }
  return journal;
}

}  // namespace vorn
