#include "archives/Ass.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "archives/AssWriter.h"
#include "archives/ZlibCodec.h"
#include "platform/File.h"
#include "support/CaseName.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"
#include "support/WrapCases.h"
#include "support/ZlibStreams.h"

namespace vorn {
namespace {

struct Entry {
  std::string name;
  bool is_delete;
  std::string content;
};

const std::vector<Entry> kFiles = {{"data\\texture\\a.bmp", false, std::string("\0\1\2binary\xff", 10)},
                                   {"empty.txt", false, ""},
                                   {"big.txt", false, std::string(300000, 'q')}};

std::string Write(const TempDir& dir, uint16_t version, uint8_t type, const std::string& target,
                  const std::vector<Entry>& entries) {
  std::string path = dir.Path("patch.vorn");
  AssWriter writer(path, version, type, target);
  for (const Entry& e : entries) e.is_delete ? writer.AddDelete(e.name) : writer.AddFile(e.name, e.content);
  writer.Finish();
  return path;
}

// Delivers every entry with NextFile (or NextPacked, inflating here), keyed by name, until result 7.
std::multimap<std::string, Entry> ReadAll(TAss& ass, bool packed) {
  std::multimap<std::string, Entry> read;
  for (int i = 0; i <= ass.EntryCount(); ++i) {
    std::string name, data;
    int32_t real_size = -1;
    int result = packed ? ass.NextPacked(name, data, real_size) : ass.NextFile(name, data);
    if (result == TAss::kNoMoreEntries) break;
    EXPECT_TRUE(result == TAss::kOk || result == TAss::kDeleteEntry) << result;
    if (packed && result == TAss::kOk) {
      EXPECT_EQ(data, DeflateZlib(InflateZlib(data)));  // the stream as stored, not re-made
      data = InflateZlib(data);
      EXPECT_EQ(static_cast<size_t>(real_size), data.size());
    }
    read.emplace(name, Entry{name, result == TAss::kDeleteEntry, result == TAss::kOk ? data : ""});
  }
  return read;
}

struct RoundTrip {
  uint16_t version;
  uint8_t type;
  std::string target;
  bool deletes;
};

class AssRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AssRoundTrip, EveryEntryComesBackWithHeaderFields) {
  const RoundTrip& c = GetParam();
  std::vector<Entry> entries = kFiles;
  if (c.deletes) {
    entries.insert(entries.begin() + 1, Entry{"old\\gone.txt", true, ""});
    entries.push_back(Entry{"last.del", true, ""});
  }
  TempDir dir;
  std::string path = Write(dir, c.version, c.type, c.target, entries);
  for (bool packed : {false, true}) {
    TAss ass;
    ASSERT_EQ(ass.Open(path), TAss::kOk);
    ass.Rewind();
    EXPECT_EQ(ass.Version(), c.version);
    EXPECT_EQ(ass.DataType(), c.type);
    EXPECT_EQ(ass.TargetName(), c.target);
    EXPECT_EQ(ass.EntryCount(), static_cast<int32_t>(entries.size()));
    std::multimap<std::string, Entry> read = ReadAll(ass, packed);
    ASSERT_EQ(read.size(), entries.size());
    for (const Entry& e : entries) {
      ASSERT_EQ(read.count(e.name), 1u) << e.name;
      EXPECT_EQ(read.find(e.name)->second.is_delete, e.is_delete) << e.name;
      EXPECT_EQ(read.find(e.name)->second.content, e.content) << e.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, AssRoundTrip,
                         ::testing::Values(RoundTrip{16, 1, "", false}, RoundTrip{16, 2, "", false},
                                           RoundTrip{32, 1, "other.grf", false}, RoundTrip{32, 2, "", false},
                                           RoundTrip{33, 1, "", true}, RoundTrip{33, 2, "x.grf", true},
                                           RoundTrip{48, 1, "sdata.grf", true}, RoundTrip{48, 2, "", true}),
                         [](const auto& info) {
                           const RoundTrip& c = info.param;
                           return "Version" + std::to_string(c.version) +
                                  (c.type == kAssIntoGrf ? "IntoArchive" : "ClientFiles") +
                                  (c.target.empty() ? "" : "_" + test::CaseName(c.target));
                         });

TEST(Ass, SequentialVersionsDeliverInFileOrderAndFirstEntryFollowsTheHeader) {
  TempDir dir;
  std::string path = Write(dir, 16, 2, "", {{"one", false, "1"}, {"two", false, "2"}});
  std::string bytes = dir.Read("patch.vorn");
  EXPECT_EQ(bytes.substr(31 + 8, 4), std::string("\x03one", 4));  // sizes, then the name at offset 39
  TAss ass;
  ASSERT_EQ(ass.Open(path), TAss::kOk);
  ass.Rewind();
  std::string name, content;
  EXPECT_EQ(ass.NextFile(name, content), TAss::kOk);
  EXPECT_EQ(name + content, "one1");
  EXPECT_EQ(ass.NextFile(name, content), TAss::kOk);
  EXPECT_EQ(name + content, "two2");
}

TEST(Ass, Version48DeliversInWalkOrderSoALaterDeleteComesFirst) {
  TempDir dir;
  std::string path = Write(dir, 48, 1, "", {{"same.txt", false, "data"}, {"same.txt", true, ""}});
  TAss ass;
  ASSERT_EQ(ass.Open(path), TAss::kOk);
  ass.Rewind();
  std::string name, content = "untouched";
  EXPECT_EQ(ass.NextFile(name, content), TAss::kDeleteEntry);
  EXPECT_EQ(name, "same.txt");
  EXPECT_EQ(content, "untouched");
  EXPECT_EQ(ass.NextFile(name, content), TAss::kOk);
  EXPECT_EQ(content, "data");
  EXPECT_EQ(ass.NextFile(name, content), TAss::kNoMoreEntries);
}

// A version 48 archive built field by field, for directories the writer never makes.
struct RawV48 {
  int32_t count = 1;
  std::string records;
  std::string data = DeflateZlib("payload");
  int64_t directory_offset = -1;              // -1: right behind the data
  int64_t directory_size = -1;                // -1: the deflated records' size
  std::optional<std::string> packed_records;  // in place of the deflated records

  std::string Bytes() const {
    std::string packed = packed_records ? *packed_records : DeflateZlib(records);
    std::string out(kAssSignature);
    out.push_back(1);
    AppendLE32(out, static_cast<uint32_t>(count));
    AppendLE16(out, 48);
    out.push_back(0);
    uint32_t data_offset = static_cast<uint32_t>(out.size() + 8);
    AppendLE32(out, static_cast<uint32_t>(directory_size >= 0 ? directory_size : packed.size()));
    AppendLE32(out,
               static_cast<uint32_t>(directory_offset >= 0 ? directory_offset : data_offset + data.size()));
    return out + data + packed;
  }
};

std::string DataRecord(const std::string& name, uint8_t flags, uint32_t offset, uint32_t packed,
                       uint32_t real) {
  std::string record = static_cast<char>(name.size()) + name + static_cast<char>(flags);
  AppendLE32(record, offset);
  AppendLE32(record, packed);
  AppendLE32(record, real);
  return record;
}

TEST(Ass, Version48WithEmptyDirectoryEndsAtOnce) {
  TempDir dir;
  RawV48 raw;
  raw.count = 3;
  raw.directory_size = 0;
  std::string path = dir.Write("p.vorn", raw.Bytes());
  TAss ass;
  ASSERT_EQ(ass.Open(path), TAss::kOk);
  ass.Rewind();
  std::string name, content;
  EXPECT_EQ(ass.NextFile(name, content), TAss::kNoMoreEntries);
}

// Open's result for a valid archive with one header byte changed.
struct HeaderCase {
  const char* name;
  size_t offset;
  std::string bytes;
  int result;
};

class AssHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AssHeader, OpenResult) {
  TempDir dir;
  Write(dir, 32, 1, "", kFiles);
  std::string bytes = dir.Read("patch.vorn");
  bytes.replace(GetParam().offset, GetParam().bytes.size(), GetParam().bytes);
  TAss ass;
  EXPECT_EQ(ass.Open(dir.Write("patch.vorn", bytes)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssHeader,
    ::testing::Values(HeaderCase{"SignatureFirstByte", 0, "B", TAss::kInvalidHeader},
                      HeaderCase{"SignatureLastByte", 23, "v", TAss::kInvalidHeader},
                      HeaderCase{"DataType0", 24, std::string(1, '\0'), TAss::kInvalidDataType},
                      HeaderCase{"DataType3", 24, "\x03", TAss::kInvalidDataType},
                      HeaderCase{"DataType2", 24, "\x02", TAss::kOk},
                      HeaderCase{"Version49", 29, std::string("\x31\0", 2), TAss::kIncorrectVersion},
                      HeaderCase{"Version256", 29, std::string("\0\1", 2), TAss::kIncorrectVersion},
                      HeaderCase{"Version0", 29, std::string("\0\0", 2), TAss::kIncorrectVersion},
                      HeaderCase{"Version15", 29, std::string("\x0f\0", 2), TAss::kIncorrectVersion},
                      HeaderCase{"Version17", 29, std::string("\x11\0", 2), TAss::kIncorrectVersion},
                      HeaderCase{"Version47", 29, std::string("\x2f\0", 2), TAss::kIncorrectVersion}),
    test::NameMember());

TEST(Ass, MissingShortOrLockedFileResults) {
  TempDir dir;
  TAss missing, short_file, locked;
  EXPECT_EQ(missing.Open(dir.Path("none.vorn")), TAss::kLocked);
  EXPECT_EQ(short_file.Open(dir.Write("short.vorn", std::string(kAssSignature.substr(0, 20)))),
            TAss::kInvalidHeader);
  std::string path = Write(dir, 33, 2, "", kFiles);
  auto holder = File::Open(path, FileMode::kReadWrite);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(locked.Open(path), TAss::kLocked);
}

// Hostile archives: each is refused by Open or by the entry read, with an error and no huge allocation.
TEST(Ass, HostileArchivesRaise) {
  TempDir dir;
  std::string good32 = (Write(dir, 32, 2, "", kFiles), dir.Read("patch.vorn"));
  std::string lying_packed = good32, lying_count = good32, negative_count = good32, damaged = good32;
  lying_packed.replace(32, 4, "\xf0\xff\xff\xff");
  lying_count.replace(25, 4, "\xff\xff\xff\x7f");
  negative_count.replace(25, 4, "\xff\xff\xff\xff");
  damaged[32 + 8 + 1 + kFiles[0].name.size() + 3] ^= 0x55;

  auto v48 = [](auto change) {
    RawV48 raw;
    raw.records = DataRecord("a.txt", 0, 40, static_cast<uint32_t>(raw.data.size()), 7);
    change(raw);
    return raw.Bytes();
  };
  const std::pair<const char*, std::string> cases[] = {
      {"packed size beyond the file", lying_packed},
      {"count that cannot fit", lying_count},
      {"negative count", negative_count},
      {"damaged entry stream", damaged},
      {"cut inside entry data", good32.substr(0, good32.size() - 100)},
      {"v48 sanity", v48([](RawV48&) {})},
      {"v48 directory beyond the file", v48([](RawV48& r) { r.directory_offset = 0x7fffff00; })},
      {"v48 directory size beyond the file", v48([](RawV48& r) { r.directory_size = 0xfffffff0; })},
      {"v48 damaged directory", v48([](RawV48& r) { r.directory_offset = 0; })},
      {"v48 more entries than records", v48([](RawV48& r) { r.count = 2; })},
      {"v48 data beyond the file", v48([](RawV48& r) { r.records = DataRecord("a", 0, 40, 0x7ffffff0, 7); })},
      {"v48 data offset beyond the file",
       v48([](RawV48& r) { r.records = DataRecord("a", 0, 0xfffffff0, 1, 7); })},
      {"v48 negative size", v48([](RawV48& r) { r.records = DataRecord("a", 0, 40, 0x80000000, 7); })},
      {"v48 unknown flags", v48([](RawV48& r) { r.records = DataRecord("a", 2, 40, 1, 7); })},
      {"v48 name past the records", v48([](RawV48& r) { r.records = "\x20short"; })},
  };
  for (const auto& [what, bytes] : cases) {
    std::string path = dir.Write("hostile.vorn", bytes);
    auto read_all = [&] {
      TAss ass;
      if (ass.Open(path) != TAss::kOk) return;
      ass.Rewind();
      std::string name, content;
      for (int i = 0; i < ass.EntryCount(); ++i) ass.NextFile(name, content);
    };
    if (std::string(what) == "v48 sanity")
      EXPECT_NO_THROW(read_all()) << "the fixture itself must be sound";
    else
      EXPECT_THROW(read_all(), ArchiveError) << what;
  }
}

// Inflating never goes past a recorded size: an entry recorded as 16 bytes that inflates to 4 GiB, and a
// directory that inflates to 3 GiB (for one entry, or for as many as the count field can claim), are damaged
// and found within bounded memory. The entry before the bomb is still delivered.
TEST(Ass, DecompressionBombsAreDamaged) {
  TempDir dir;
  const std::string entry_bomb = DeflatedZeros(4096);
  {
    AssWriter writer(dir.Path("entry.vorn"), 33, kAssClientFiles, "");
    writer.AddFile("before.txt", "before");
    writer.AddPacked("bomb.txt", entry_bomb, 16);
    writer.Finish();
  }
  RawV48 directory_bomb;
  directory_bomb.packed_records = DeflatedZeros(3072);
  RawV48 counted_bomb = directory_bomb;
  counted_bomb.count = INT32_MAX;
  dir.Write("directory.vorn", directory_bomb.Bytes());
  dir.Write("counted.vorn", counted_bomb.Bytes());

  const bool counted = ResetPeakMemory();
  TAss entry;
  ASSERT_EQ(entry.Open(dir.Path("entry.vorn")), TAss::kOk);
  entry.Rewind();
  std::string name, content;
  EXPECT_EQ(entry.NextFile(name, content), TAss::kOk);
  EXPECT_EQ(content, "before");
  EXPECT_THROW(entry.NextFile(name, content), ArchiveError);
  for (const char* file : {"directory.vorn", "counted.vorn"}) {
    TAss directory;
    EXPECT_THROW(directory.Open(dir.Path(file)), ArchiveError) << file;
  }
  if (counted) EXPECT_LE(*PeakMemory(), kMemoryBound);
}

TEST(Ass, RefusesFieldsThatFitOnlyModulo4GiB) {
  TempDir dir;
  for (const wrap::WrapCase& c : wrap::VornCases(dir.root())) {
    const std::string path = dir.Write(c.name, c.bytes);
    auto read_all = [&] {
      TAss ass;
      ASSERT_EQ(ass.Open(path), TAss::kOk);
      ass.Rewind();
      std::string name, content;
      EXPECT_EQ(ass.NextFile(name, content), TAss::kOk);
      EXPECT_EQ(content, "wrapped around");
    };
    if (c.result == wrap::kRaises)
      EXPECT_THROW(read_all(), ArchiveError) << c.name;
    else
      EXPECT_NO_THROW(read_all()) << c.name;
  }
}

TEST(AssWriter, RefusesWhatTheFormatCannotHold) {
  TempDir dir;
  std::string path = dir.Path("x.vorn");
  EXPECT_THROW(AssWriter(path, 47, 1, ""), ArchiveError);
  EXPECT_THROW(AssWriter(path, 48, 3, ""), ArchiveError);
  EXPECT_THROW(AssWriter(path, 16, 1, "named.grf"), ArchiveError);
  EXPECT_THROW(AssWriter(path, 32, 1, std::string(256, 'n')), ArchiveError);
  AssWriter v32(path, 32, 2, "");
  EXPECT_THROW(v32.AddDelete("x"), ArchiveError);
  EXPECT_THROW(v32.AddFile(std::string(256, 'n'), "x"), ArchiveError);
  // A directory that no reader would take is never written.
  AssWriter v48(dir.Path("huge.vorn"), 48, 2, "");
  for (size_t size = 0; size <= kAssMaxDirectory; size += 1 + 255 + 1 + 12)
    v48.AddPacked(std::string(255, 'n'), "", 0);
  EXPECT_THROW(v48.Finish(), ArchiveError);
}

}  // namespace
}  // namespace vorn
