/*
 * Checks how a block of named, zlib-compressed entries at the end of an executable is written,
 * found again and read. The block is a 12-byte head (entry count, packed table size, table
 * offset), the entry streams and a compressed table of records; the last 4 bytes of the file give
 * the block's size without themselves. Table offsets count from the start of the file, but the
 * offsets inside records count from the start of the block. Helpers build such blocks by hand, so
 * that the reader is tested apart from the writer and on fields that contradict each other. Where
 * no entry matches, extraction falls back to loose files in the current directory, so tests of
 * that switch directories first.
 */
#include "startup/ConfStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>

#include "platform/FileSystem.h"
#include "startup/ConfWriter.h"
#include "support/ConfStreamWrapCases.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// A plain executable: its last 4 bytes are 0, so it carries no block.
const std::string kExe = "MZ\x90\0 pretend program body\0\0\0\0"s;

// Little-endian, whatever the machine: the cast keeps the low byte of each shift, so 20 becomes 14
// 00 00 00.
std::string U32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The buffer starts at zlib's worst-case size; compress2 puts the real length into size, and the
// resize cuts the unused rest.
std::string Zlib(std::string_view data, int level = Z_BEST_SPEED) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  packed.resize(size);
  return packed;
}

// A record is one length byte, the name and three 32-bit fields, so "conf" takes 1 + 4 + 12 = 17
// bytes. The offset counts from the start of the block.
std::string Record(std::string_view name, uint32_t packed_size, uint32_t size, uint32_t offset) {
  return static_cast<char>(name.size()) + std::string(name) + U32(packed_size) + U32(size) + U32(offset);
}

// A block laid out by hand, so that a test can state every field, including wrong ones.
struct RawBlock {
  // Written as it stands and not derived from the table, so a test must set it to match its
  // records.
  uint32_t entry_count = 0;
  std::string streams;  // placed from offset 12 of the block
  std::string table;    // already compressed
  // Left unset, each of these is computed from the real layout; a set value goes into the file
  // unchecked.
  std::optional<uint32_t> table_size, table_offset, block_size;

  // Puts the block behind the executable. The final size field leaves out its own 4 bytes: an
  // empty block with an 8-byte table states 20 and adds 24 bytes to the file.
  std::string After(const std::string& exe) const {
    const uint32_t offset = static_cast<uint32_t>(exe.size() + 12 + streams.size());
    const std::string head = U32(entry_count) +
                             U32(table_size.value_or(static_cast<uint32_t>(table.size()))) +
                             U32(table_offset.value_or(offset));
    const std::string body = head + streams + table;
    return exe + body + U32(block_size.value_or(static_cast<uint32_t>(body.size())));
  }
};

// Entries of (name, data), each recorded with its true sizes, back to back.
RawBlock BlockOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  RawBlock block;
  std::string records;
  for (const auto& [name, data] : entries) {
    const std::string packed = Zlib(data);
    // The offset is taken before the stream is appended: the first entry lies at 12, the second at
    // 12 plus the packed size of the first.
    records += Record(name, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(12 + block.streams.size()));
    block.streams += packed;
  }
  block.entry_count = static_cast<uint32_t>(entries.size());
  block.table = Zlib(records);
  return block;
}

std::string Extracted(TConfStream& stream, std::string_view name) {
  std::string data;
  // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  EXPECT_TRUE(stream.Extract(name, data)) << name;
  return data;
}

// Runs the test body inside `dir`, where loose files are looked up, and returns to the old directory.
class InDirectory {
 public:
  // The old directory is stored by the initializer, before the body changes it.
  explicit InDirectory(const std::string& dir) : previous_(CurrentDirectory()) { ChangeDirectory(dir); }
  // Tests declare this object after their TempDir, so it is destroyed first and the process has
  // left the folder by the time the TempDir goes.
  ~InDirectory() { ChangeDirectory(previous_); }

 private:
  std::string previous_;
};

// The hash starts at 5381 and for each byte multiplies by 33 and adds the byte, modulo 2^32. A
// signed char would turn the last case from 177828 into 177572.
TEST(NameHash, WorkedValues) {
  EXPECT_EQ(NameHash("conf"), 2090155979u);
  EXPECT_EQ(NameHash("lang"), 2090464167u);
  EXPECT_EQ(NameHash(""), 5381u);
  EXPECT_EQ(NameHash("\xff"), 5381u * 33 + 255);  // bytes count as unsigned
}

// Opening for writing already changes a file that has no block: the empty block is on the disk
// right after Open.
TEST(ConfStream, WritableFileWithoutBlockGetsTheEmptyBlock) {
  TempDir dir;
  const std::string path = dir.Write("patcher.exe", kExe);
  TConfStream stream;
  ASSERT_TRUE(stream.Open(path, false));
  EXPECT_FALSE(stream.ReadOnly());
  EXPECT_TRUE(stream.Entries().empty());
  // The zlib stream of no data: a two-byte header, an empty deflate block and the checksum 1. The
  // explicit length is needed because the bytes contain NULs.
  const std::string empty_table("\x78\xDA\x03\x00\x00\x00\x00\x01", 8);
  EXPECT_EQ(dir.Read("patcher.exe"),
            kExe + U32(0) + U32(8) + U32(static_cast<uint32_t>(kExe.size() + 12)) + empty_table + U32(20));
  EXPECT_EQ(stream.BlockStart(), kExe.size());
  EXPECT_EQ(stream.BlockSize(), 20u);
}

// While another handle holds the file, Open returns false instead of throwing and the stream
// becomes read-only. "conf" is then read from config.ini and "lang" from language.ini; other names
// serve as paths themselves.
TEST(ConfStream, FileInUseIsOnlyReadAndFallsBackToLooseFiles) {
  TempDir dir;
  const std::string path = dir.Write("patcher.exe", kExe);
  dir.Write("config.ini", "[URL]\r\nbase_url=http://x/\r\n");
  dir.Write("language.ini", "[Language]\r\n");
  dir.Write("skin/button.bmp", "BM");
  InDirectory in(dir.root());
  auto running = File::Open(path, FileMode::kRead);  // the running executable cannot be written
  TConfStream stream;
  // Truncation is asked for, yet the file must stay byte for byte the same.
  EXPECT_FALSE(stream.Open(path, true));
  EXPECT_TRUE(stream.ReadOnly());
  EXPECT_EQ(dir.Read("patcher.exe"), kExe);
  EXPECT_EQ(Extracted(stream, "conf"), "[URL]\r\nbase_url=http://x/\r\n");
  EXPECT_EQ(Extracted(stream, "lang"), "[Language]\r\n");
  EXPECT_EQ(Extracted(stream, "skin/button.bmp"), "BM");
  // A failed lookup must leave the caller's string alone, so a default placed there beforehand
  // survives.
  std::string untouched = "keep";
  EXPECT_FALSE(stream.Extract("skin/missing.bmp", untouched));
  EXPECT_EQ(untouched, "keep");
}

TEST(ConfStream, EmptyBlockBehavesLikeNoBlock) {
  TempDir dir;
  const std::string path = dir.Write("patcher.exe", BlockOf({}).After(kExe));
  dir.Write("config.ini", "loose");
  InDirectory in(dir.root());
  TConfStream stream;
  // The block is found, hence true, but it holds no entry that could hide the loose file.
  ASSERT_TRUE(stream.OpenReadOnly(path));
  EXPECT_EQ(stream.FindEntry("conf"), -1);
  EXPECT_EQ(Extracted(stream, "conf"), "loose");
}

TEST(ConfStream, LookupsAreExactAndTheLaterEntryWins) {
  TempDir dir;
  RawBlock block =
      BlockOf({{"conf", "first"}, {"skin/a.bmp", "image"}, {"", "nameless"}, {"conf", "second"}});
  const std::string path = dir.Write("patcher.exe", block.After(kExe));
  // Must not be read, since the block holds "conf". "Conf" is not mapped to config.ini either,
  // because only the exact name is.
  dir.Write("config.ini", "loose conf");
  dir.Write("Conf", "loose Conf");
  InDirectory in(dir.root());
  TConfStream stream;
  ASSERT_TRUE(stream.OpenReadOnly(path));
  ASSERT_EQ(stream.Entries().size(), 4u);
  EXPECT_EQ(stream.FindEntry("conf"), 3);
  EXPECT_EQ(Extracted(stream, "conf"), "second");
  EXPECT_EQ(Extracted(stream, ""), "nameless");
  EXPECT_EQ(Extracted(stream, "skin/a.bmp"), "image");
  // Another letter case or separator is another name; the loose file asked for is the name itself.
  EXPECT_EQ(stream.FindEntry("CONF"), -1);
  EXPECT_EQ(Extracted(stream, "Conf"), "loose Conf");
  std::string data;
  EXPECT_FALSE(stream.Extract("skin\\a.bmp", data));
}

// The record claims 7 bytes for an entry of 100000. The size in the record is reported as stored
// but does not limit what is unpacked.
TEST(ConfStream, ExtractsTheWholeStreamWhateverTheRecordedSize) {
  TempDir dir;
  const std::string content(100000, 'x');
  const std::string packed = Zlib(content, Z_BEST_COMPRESSION);  // any level reads
  RawBlock block;
  block.entry_count = 1;
  block.streams = packed;
  block.table = Zlib(Record("conf", static_cast<uint32_t>(packed.size()), 7, 12));
  TConfStream stream;
  ASSERT_TRUE(stream.OpenReadOnly(dir.Write("patcher.exe", block.After(kExe))));
  EXPECT_EQ(stream.Entries()[0].Size, 7u);
  // Longer than 7 bytes, to show that the old content is replaced and not appended to or partly
  // kept.
  std::string dest = "older and longer content than the entry";
  ASSERT_TRUE(stream.Extract("conf", dest));
  EXPECT_EQ(dest, content);
}

TEST(ConfStream, ReadsBySeekingToTheStoredOffsets) {
  // Table first, then the streams in reverse order: nothing like the packing tool's layout.
  TempDir dir;
  const std::string a = Zlib("alpha"), b = Zlib("beta");
  // The table lists "a" first although the stream of "b" lies first, at 12. A reader that took the
  // streams in table order would hand out the bytes of "b" for "a".
  const std::string records =
      Record("a", static_cast<uint32_t>(a.size()), 5, 12 + static_cast<uint32_t>(b.size())) +
      Record("b", static_cast<uint32_t>(b.size()), 4, 12);
  const std::string table = Zlib(records);
  RawBlock block;
  block.entry_count = 2;
  block.streams = b + a;
  block.table_offset = static_cast<uint32_t>(kExe.size() + 12 + b.size() + a.size());
  block.table = table;
  TConfStream stream;
  ASSERT_TRUE(stream.OpenReadOnly(dir.Write("patcher.exe", block.After(kExe))));
  EXPECT_EQ(Extracted(stream, "a"), "alpha");
  EXPECT_EQ(Extracted(stream, "b"), "beta");
}

TEST(ConfWriter, BlockHasThePackingToolsLayout) {
  TempDir dir;
  const std::string path = dir.Write("patcher.exe", kExe);
  TConfWriter writer;
  writer.Add("conf", "[URL]");
  writer.Add("lang", "[Language]");
  writer.Add("skin/bg.png", std::string(5000, '\x7f'));
  writer.Add("lang", "[Language]\r\nreplaced=1");  // the same name again replaces the earlier entry
  {
    // The scope closes this exclusive handle before the file is opened again for reading.
    auto file = File::Open(path, FileMode::kReadWriteExclusive);
    ASSERT_NE(file, nullptr);
    writer.AppendTo(*file);
  }
  TConfStream stream;
  ASSERT_TRUE(stream.OpenReadOnly(path));
  ASSERT_EQ(stream.Entries().size(), 3u);
  EXPECT_EQ(stream.BlockStart(), kExe.size());
  uint64_t packed_sum = 0;
  // The reader reports offsets from the start of the file, so the executable's size is added to
  // the 12 bytes of the head. Each entry must then begin exactly where the one before it ends.
  uint64_t expected_offset = kExe.size() + 12;
  for (const TConfFile& entry : stream.Entries()) {
    EXPECT_EQ(entry.Offset, expected_offset) << entry.Name;
    expected_offset += entry.PackedSize;
    packed_sum += entry.PackedSize;
  }
  EXPECT_EQ(stream.Entries()[0].Offset - stream.BlockStart(), 12u);
  EXPECT_EQ(stream.TableOffset(), stream.BlockStart() + 12 + packed_sum);
  EXPECT_EQ(stream.BlockSize(), 12 + packed_sum + stream.TableSize());
  const std::string file = dir.Read("patcher.exe");
  EXPECT_EQ(file.substr(kExe.size() + 12, 2), "\x78\x01");      // first entry, fastest level
  EXPECT_EQ(file.substr(stream.TableOffset(), 2), "\x78\x01");  // the table too
  EXPECT_EQ(Extracted(stream, "conf"), "[URL]");
  EXPECT_EQ(Extracted(stream, "lang"), "[Language]\r\nreplaced=1");
  EXPECT_EQ(Extracted(stream, "skin/bg.png"), std::string(5000, '\x7f'));
}

// The length of a name is stored in one byte, so 255 is the longest that fits; 256 would be stored
// as 0.
TEST(ConfWriter, RefusesNamesTheFormatCannotHold) {
  TConfWriter writer;
  EXPECT_NO_THROW(writer.Add(std::string(255, 'n'), "ok"));
  EXPECT_THROW(writer.Add(std::string(256, 'n'), "too long"), EConfStreamError);
  // The length is given because a string built from the literal alone would end at the NUL.
  EXPECT_THROW(writer.Add(std::string("a\0b", 3), "nul"), EConfStreamError);
}

TEST(ConfStream, TruncateReplacesAnExistingBlockWithAnEmptyOne) {
  TempDir dir;
  const std::string path = dir.Write("patcher.exe", BlockOf({{"conf", "old"}, {"lang", "old"}}).After(kExe));
  TConfStream stream;
  ASSERT_TRUE(stream.Open(path, true));
  EXPECT_TRUE(stream.Entries().empty());
  EXPECT_EQ(stream.BlockStart(), kExe.size());
  // 24 is the 20-byte empty block plus its size field: the old block was cut off, not followed by
  // a second one.
  EXPECT_EQ(dir.Read("patcher.exe").size(), kExe.size() + 24);
  // Without truncation the block is kept as it is.
  const std::string packed = BlockOf({{"conf", "kept"}}).After(kExe);
  dir.Write("kept.exe", packed);
  TConfStream kept;
  ASSERT_TRUE(kept.Open(dir.Path("kept.exe"), false));
  EXPECT_EQ(Extracted(kept, "conf"), "kept");
  EXPECT_EQ(dir.Read("kept.exe"), packed);
}

// A file that cannot be opened at all throws, which keeps it apart from the false that Open
// returns for a file it can only read.
TEST(ConfStream, UnopenableFileRaises) {
  TempDir dir;
  TConfStream stream;
  EXPECT_THROW(stream.Open(dir.Path("missing.exe"), false), EConfStreamError);
  EXPECT_THROW(stream.OpenReadOnly(dir.Path("missing.exe")), EConfStreamError);
}

// Blocks that do not hold together are refused with an error, whichever way the file is opened, and a
// damaged block is never cut off.
TEST(ConfStream, HostileBlocksAreRefused) {
  const std::string entry = Zlib("data");
  const uint32_t entry_size = static_cast<uint32_t>(entry.size());
  struct Case {
    const char* what;
    std::function<std::string()> file;
  };
  // Most cases take a sound block and spoil one field. The first file is nothing but a block: 16
  // plus the 4 bytes of the size field is the whole 20 bytes, so the block starts at 0. The second
  // states a size of 4, less than the 12-byte head.
  const std::vector<Case> cases = {
      {"20-byte file claiming a 4 GiB table",
       [] { return U32(0) + U32(0xFFFFFFF0u) + U32(0) + U32(0) + U32(16); }},
      {"block smaller than its head", [] { return kExe + U32(7) + U32(4); }},
      {"table beyond the end of the file",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         b.table_offset = 0xFFFFFF00u;
         return b.After(kExe);
       }},
      {"table size beyond the end of the file",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         b.table_size = 1u << 30;
         return b.After(kExe);
       }},
      {"table that is not a zlib stream",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         b.table = "not zlib at all";
         return b.After(kExe);
       }},
      {"table stream cut short",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         // After takes the table size from the shortened string, so the fields still agree and
         // only unpacking can notice the missing end.
         b.table.resize(b.table.size() - 3);
         return b.After(kExe);
       }},
      {"count far beyond the records",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         b.entry_count = 0xFFFFFFFFu;
         return b.After(kExe);
       }},
      {"record running past the table",
       [&] {
         RawBlock b = BlockOf({{"conf", "data"}});
         // The second record announces a name of 0xC8 = 200 bytes, but only 30 follow. The count
         // of 2 below makes the reader go on to it.
         b.table = Zlib(Record("conf", entry_size, 4, 12) + std::string("\xC8", 1) + std::string(30, 'n'));
         b.entry_count = 2;
         return b.After(kExe);
       }},
      {"entry offset beyond the file",
       [&] {
         RawBlock b;
         b.entry_count = 1;
         b.streams = entry;
         b.table = Zlib(Record("conf", entry_size, 4, 0x7FFFFFFFu));
         return b.After(kExe);
       }},
      {"entry packed size beyond the file",
       [&] {
         RawBlock b;
         b.entry_count = 1;
         b.streams = entry;
         b.table = Zlib(Record("conf", 0xFFFFFFFFu, 4, 12));
         return b.After(kExe);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    const std::string bytes = test.file();
    const std::string path = dir.Write("patcher.exe", bytes);
    TConfStream reader;
    EXPECT_THROW(reader.OpenReadOnly(path), EConfStreamError);
    TConfStream packer;
    // Truncation is requested on purpose: even then a damaged block must throw before anything is
    // written, as the comparison of the bytes shows.
    EXPECT_THROW(packer.Open(path, true), EConfStreamError);
    EXPECT_EQ(dir.Read("patcher.exe"), bytes);
  }
}

TEST(ConfStream, RefusesFieldsThatFitOnlyModulo4GiB) {
  TempDir dir;
  for (const wrap::WrapCase& c : wrap::ConfStreamCases(dir.root())) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    TConfStream reader;
    // A case either throws, has its block read, or opens with false and no block; after a throw
    // there is nothing left to extract.
    if (c.result == wrap::kRaises) {
      EXPECT_THROW(reader.OpenReadOnly(path), EConfStreamError);
      continue;
    }
    EXPECT_EQ(reader.OpenReadOnly(path), c.result == wrap::kBlockRead);
    if (c.result == wrap::kBlockRead) {
      EXPECT_EQ(Extracted(reader, "conf"), "[URL]\r\nbase_url=http://127.0.0.1/\r\n");
    }
  }
}

// Opening unpacks only the table, so it succeeds here; the damage shows when the entry itself is
// unpacked.
TEST(ConfStream, DamagedEntryStreamRaisesOnExtract) {
  const std::string packed = Zlib("some configuration text");
  // The first stream loses its 4-byte checksum and one byte of data. The second keeps the valid
  // two-byte zlib header, so the error must come from the data behind it.
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"cut short", packed.substr(0, packed.size() - 5)},
      {"corrupted", packed.substr(0, 2) + std::string(packed.size() - 2, '\xff')},
      {"not zlib", std::string(packed.size(), 'z')},
  };
  for (const auto& [what, stream_bytes] : streams) {
    SCOPED_TRACE(what);
    TempDir dir;
    RawBlock block;
    block.entry_count = 1;
    block.streams = stream_bytes;
    // The packed size is that of the damaged bytes, so the record fits the block; 23 is the length
    // of the original text.
    block.table = Zlib(Record("conf", static_cast<uint32_t>(stream_bytes.size()), 23, 12));
    TConfStream stream;
    ASSERT_TRUE(stream.OpenReadOnly(dir.Write("patcher.exe", block.After(kExe))));
    std::string dest = "keep";
    EXPECT_THROW(stream.Extract("conf", dest), EConfStreamError);
    // Data unpacked before the error must not reach the caller's string.
    EXPECT_EQ(dest, "keep");
  }
}

}  // namespace
}  // namespace vorn
