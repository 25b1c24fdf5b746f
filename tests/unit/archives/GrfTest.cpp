/*
 * Checks how TGrf opens, reads, changes and saves archives on disk. Input archives come from
 * FixtureArchive or from hand-patched bytes, are written into a temporary directory and opened
 * through TGrf. Results are then compared with maps of name to content, with fields read straight
 * from the file bytes, or with what a second reader finds there (zlib's uncompress, ReadPlainGrf).
 * Changes made through AddData, AddPacked, AddEntryOf and DeleteEntry become the archive's new
 * state with Save, so many tests look at the file both before and after that call. Byte offsets in
 * the checks rest on a 46-byte header, after which entry data and the directory are placed.
 */
#include "archives/Grf.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "GrfFixture.h"
#include "archives/ArchiveError.h"
#include "support/PlainGrf.h"
#include "support/TempDir.h"
#include "support/WrapCases.h"

namespace vorn {
namespace {

// The same size and seed give the same bytes on each run, so a test can call this twice and
// compare. Random bytes hardly shrink under deflate, which keeps the stored size close to the size
// asked for; several tests rely on that to get large entries.
std::string Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// The result is three bytes longer than size: Text(300, '2') has 303 bytes, which is the real size
// that must be passed along when its packed form is added.
std::string Text(size_t size, char fill) {
  return std::string(size, fill) + "end";
}

// Every entry of an archive, name -> content, read through a fresh TGrf.
std::map<std::string, std::string> Contents(const std::string& path, bool require_v200 = true) {
  // EXPECT is used here because the ASSERT macros need a function returning void. After a failed
  // open the loop still runs over whatever leaves there are, so the caller's comparison fails too.
  TGrf grf(require_v200);
  EXPECT_EQ(grf.Open(path), kGrfOk);
  std::map<std::string, std::string> contents;
  for (const TLeaf* leaf : grf.Leaves()) {
    // The same marker is used by the overload for fixtures, so entries without the file flag
    // compare equal and a lost or added folder record still shows.
    std::string data = "<not a file>";
    if (leaf->Flags & GrfFileEntry) {
      EXPECT_EQ(grf.ExtractData(leaf, data), kGrfOk) << leaf->Name;
    }
    contents[std::string(leaf->Name)] = data;
  }
  return contents;
}

// The expected side of a comparison, taken from the fixture without reading a file. A later entry
// overwrites an earlier one of the same name, as in the archive itself. Names are taken untrimmed,
// so it suits fixtures whose names have no blanks around them.
std::map<std::string, std::string> Contents(const FixtureArchive& archive) {
  std::map<std::string, std::string> contents;
  for (const FixtureEntry& entry : archive.entries)
    contents[entry.name] = entry.flags & GrfFileEntry ? entry.content : "<not a file>";
  return contents;
}

// The names whose contents differ, or that only one side has.
std::string DifferingEntries(const std::map<std::string, std::string>& actual,
                             const std::map<std::string, std::string>& expected) {
  // An empty result means both maps are equal. Comparing it with "" keeps a failure readable: it
  // prints the names concerned instead of contents that can run to megabytes.
  std::string names;
  for (const auto& [name, content] : actual)
    if (!expected.contains(name) || expected.at(name) != content) names += name + " ";
  for (const auto& [name, content] : expected)
    if (!actual.contains(name)) names += name + " (missing) ";
  return names;
}

// The names of the directory records, read with zlib's one-call inflate as another tool would.
std::string NamesInDirectory(const std::string& file, uint64_t dir_pos) {
  // The directory starts with two little-endian lengths, packed and then inflated; the zlib stream
  // begins 8 bytes in.
  const uint32_t packed = GetLE32(file, dir_pos);
  // uncompress takes this as the room in the buffer and sets it to the length it produced, so it
  // has to be a variable of zlib's own type.
  uLongf real = GetLE32(file, dir_pos + 4);
  std::string body(real, '\0');
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(body.data()), &real,
                       reinterpret_cast<const Bytef*>(file.data() + dir_pos + 8), packed),
            Z_OK);
  std::string names;
  // A record is a name, its zero byte and 17 bytes of fields: four 32-bit numbers and one flag
  // byte. The body moves the position to the zero byte, and the step of 18 then lands on the next
  // name: "alpha" at 0 ends at 5, so the next name starts at 23. It needs a terminator after every
  // name.
  for (size_t at = 0; at < body.size(); at += 17 + 1) {
    size_t end = body.find('\0', at);
    names += body.substr(at, end - at) + ",";
    at = end;
  }
  return names;
}

// Puts a comma after each name just as NamesInDirectory does, so the two strings can be compared
// directly, order included.
std::string WalkedNames(const TGrf& grf) {
  std::string walked;
  for (const TLeaf* leaf : grf.Leaves()) walked += std::string(leaf->Name) + ",";
  return walked;
}

// GoogleTest builds a new fixture object for each test, so each one has its own directory and two
// tests can use the same file name without meeting.
class GrfTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const FixtureArchive& archive) {
    return dir_.Write(name, archive.Build());
  }
  std::string Bytes(const std::string& name) { return dir_.Read(name); }
  TempDir dir_;
};

// Opening a path with no file creates one at once, without a Save. The byte checks pin down the
// layout: a 46-byte header, two directory lengths and the deflated empty directory.
TEST_F(GrfTest, MissingFileBecomesAnEmptyArchive) {
  const std::string path = dir_.Path("new.grf");
  {
    // The inner scope destroys the archive before its file is read back.
    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    EXPECT_TRUE(grf.Loaded());
    EXPECT_EQ(grf.FileCount(), 0);
    EXPECT_EQ(grf.DirPos(), 46u);
  }
  std::string file = Bytes("new.grf");
  // Level 9 has to match what the archive uses for this directory, since the bytes are compared
  // and not just the inflated result.
  std::string empty = Compress("", 9);
  ASSERT_EQ(file.size(), 46 + 8 + empty.size());
  EXPECT_EQ(file.substr(0, 16), std::string("Master of Magic\0", 16));
  EXPECT_EQ(file.substr(16, 14), std::string(14, '\0'));
  // The directory position is stored relative to the end of the header: 0 here stands for byte 46,
  // which is what DirPos reports.
  EXPECT_EQ(GetLE32(file, 30), 0u);
  EXPECT_EQ(GetLE32(file, 34), 0u);
  // The count field holds the number of entries plus 7, so an empty archive has 7 and the 301
  // entries of a later test give 308.
  EXPECT_EQ(GetLE32(file, 38), 7u);
  EXPECT_EQ(GetLE32(file, 42), 0x200u);
  EXPECT_EQ(GetLE32(file, 46), empty.size());
  EXPECT_EQ(GetLE32(file, 50), 0u);
  EXPECT_EQ(file.substr(54), empty);
  TGrf again(true);
  ASSERT_EQ(again.Open(path), kGrfOk);
  EXPECT_EQ(again.FileCount(), 0);
  EXPECT_EQ(again.Fragmentation(), 0);
}

TEST_F(GrfTest, WrittenArchiveReadsBackEntryByEntry) {
  const std::string path = dir_.Path("data.grf");
  std::map<std::string, std::string> expected;
  {
    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    for (int i = 0; i < 300; ++i) {
      std::string name = "data\\texture\\" + std::to_string(i) + ".bmp";
      // Every third entry is random and barely compresses, the others are runs of one letter that
      // shrink to a few bytes. Entry 0 has no content at all, so an empty file is covered here as
      // well as by "empty".
      expected[name] = i % 3 ? Text(i * 37, static_cast<char>('a' + i % 26)) : Random(i * 11, i);
      ASSERT_EQ(grf.AddData(name, expected[name]), kGrfOk);
    }
    expected["empty"] = "";
    grf.AddData("empty", "");
    int steps = 0;
    // The callback gets the records done since its last call and not a running total, hence the
    // sum. It ends at 301: 300 numbered entries and "empty".
    grf.SetProgressStep([&](int32_t records) { steps += records; });
    ASSERT_EQ(grf.Save(), kGrfOk);
    EXPECT_EQ(steps, 301);
    EXPECT_FALSE(grf.Modified());
  }
  EXPECT_EQ(Contents(path), expected);
  std::string file = Bytes("data.grf");
  EXPECT_EQ(GetLE32(file, 34), 0u);
  EXPECT_EQ(GetLE32(file, 38), 301u + 7);

  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  EXPECT_EQ(grf.FileCount(), 301);
  EXPECT_LE(grf.Fragmentation(), 1) << "only the empty directory the archive started with is dead space";
  EXPECT_EQ(grf.DirPos() + 8 + grf.DirPackedSize(), file.size());
  // Entries were appended one after the other, behind the empty directory the archive was created with.
  uint64_t end = 46 + 8 + Compress("", 9).size();
  // Leaves are walked in directory order, which is not the order in the file. Sorting by offset
  // lets the loop follow the data from one slot to the next.
  std::map<uint64_t, const TLeaf*> by_offset;
  for (const TLeaf* leaf : grf.Leaves()) by_offset[leaf->Offset] = leaf;
  for (auto [offset, leaf] : by_offset) {
    EXPECT_EQ(offset, end);
    EXPECT_EQ(leaf->Flags, GrfFileEntry);
    // The stored size is the packed size rounded down to a multiple of 8, plus 8. A packed size of
    // 20 gives 24 and 16 gives 24 as well, so at least one byte of padding follows the stream.
    EXPECT_EQ(leaf->StoredSize, leaf->PackedSize - leaf->PackedSize % 8 + 8);
    EXPECT_EQ(static_cast<size_t>(leaf->RealSize), expected[std::string(leaf->Name)].size());
    end += leaf->StoredSize;
  }
  // The last slot ends where the directory begins: with the check of each offset in the loop, this
  // proves there is no gap or overlap between them.
  EXPECT_EQ(end, grf.DirPos());
}

// "alpha" is added twice and must give one record, so three names remain. The directory is
// compared with the walk over the leaves, not with the order of the AddData calls.
TEST_F(GrfTest, DirectoryIsWrittenInWalkOrder) {
  const std::string path = dir_.Path("walk.grf");
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  for (const char* name : {"zeta", "alpha", "data\\b", "alpha"}) grf.AddData(name, name);
  ASSERT_EQ(grf.Save(), kGrfOk);
  EXPECT_EQ(NamesInDirectory(Bytes("walk.grf"), grf.DirPos()), WalkedNames(grf));
  EXPECT_EQ(grf.FileCount(), 3);
}

// However many pieces the directory was deflated in, other tools read it as one zlib stream; the progress
// reports add up to its records.
TEST_F(GrfTest, SavedDirectoryIsOneStreamForPlainInflate) {
  // One small stream serves for all entries and is added already packed, which spares 40,000
  // compressions. Its real size is the 5 letters of "entry".
  const std::string packed = Compress("entry");
  for (int count : {0, 1, 40000}) {
    SCOPED_TRACE(count);
    const std::string name = "plain" + std::to_string(count) + ".grf";
    const std::string path = dir_.Path(name);
    std::map<std::string, std::string> expected;
    {
      TGrf grf(true);
      ASSERT_EQ(grf.Open(path), kGrfOk);
      // An entry added and deleted before the save must leave no record and must not be counted in
      // the progress. With a count of 0 it is also the one change made, and it gives Save
      // something to do.
      grf.AddPacked("dropped", packed, 5);
      grf.DeleteEntry("dropped");
      for (int i = 0; i < count; ++i) {
        // Long names make the directory large: a name has up to 57 bytes and its record 75, so
        // 40,000 of them come to about 3 million bytes, above the 2 MiB checked below.
        std::string name = R"(data\texture\interface\monster\group)" + std::to_string(i % 97) +
                           R"(\resource_)" + std::to_string(i) + ".bmp";
        grf.AddPacked(name, packed, 5);
        expected[name] = "entry";
      }
      int32_t reported = 0;
      grf.SetProgressStep([&](int32_t records) { reported += records; });
      ASSERT_EQ(grf.Save(), kGrfOk);
      EXPECT_EQ(reported, count);
      if (count == 40000) {
        ASSERT_GT(grf.DirRealSize(), 2u << 20);  // more than one piece on two cores
      }
      EXPECT_EQ(NamesInDirectory(Bytes(name), grf.DirPos()), WalkedNames(grf));
    }
    // Runs after the writing archive is gone, so the contents come from the file alone.
    EXPECT_EQ(Contents(path), expected);
  }
}

// Each case is a whole file and the code Open must return for it. Most are made from one valid
// archive with a few bytes changed, so that a single defect decides the result.
TEST_F(GrfTest, OpenResultCodes) {
  FixtureArchive good;
  good.entries = {{"a.txt", "hello"}};
  const std::string valid = good.Build();
  struct Case {
    const char* what;
    std::string file;
    bool require_v200;
    int result;
  };
  // Takes the file by value and overwrites bytes in that copy, so the valid archive stays intact
  // for the other cases and the length does not change.
  auto with = [&](size_t at, std::string bytes, std::string file) {
    return file.replace(at, bytes.size(), bytes);
  };
  // All entries have the same name. That is enough here, because these cases look at the result of
  // Open and not at the leaves.
  auto version = [&](uint32_t v, size_t entries) {
    FixtureArchive archive;
    archive.version = v;
    archive.entries.resize(entries, FixtureEntry{"b.spr", "data"});
    return archive.Build();
  };
  FixtureArchive numbered = good;
  numbered.numbered_key = true;
  std::string key_one_wrong = numbered.Build();
  // The key begins at byte 16, so this changes its fifth byte and leaves the first one as it was:
  // a correct start must not be enough.
  key_one_wrong[20] = 9;
  const uint32_t dir = GetLE32(valid, 30) + 46;
  std::string beyond = valid;
  beyond.replace(dir, 4, std::string("\xFF\xFF\x00\x00", 4));  // packed directory length past the end
  std::string one_past = valid;  // the packed directory ends one byte past the end of the file
  // What remains behind the two length fields is the file size minus dir minus 8. One more than
  // that is the smallest length that no longer fits.
  wrap::SetLE32(one_past, dir, static_cast<uint32_t>(valid.size() - dir - 8 + 1));
  std::string real_mismatch = valid;
  // Flips the lowest bit of the inflated length, so the stream itself still inflates but yields
  // one byte more or less than stated.
  real_mismatch[dir + 4] ^= 1;

  // The flag is require_v200; patches are opened with false. An unknown version opens as a patch
  // as long as it holds no entry, but an empty 0x102 archive is still refused where 0x200 is
  // required. The 16-byte file shows that byte 15 is judged before the rest of the header is
  // needed.
  const std::vector<Case> cases = {
      {"valid", valid, true, kGrfOk},
      {"numbered key", numbered.Build(), true, kGrfOk},
      {"14 bytes", valid.substr(0, 14), true, kGrfNotGrf},
      {"wrong text", with(0, "Master of magic", valid), true, kGrfNotGrf},
      {"byte 15", with(15, "\x01", valid), true, kGrfUnknownEncryption},
      {"16 bytes ending in a non-zero byte 15", std::string("Master of Magic\x01", 16), true,
       kGrfUnknownEncryption},
      {"key starts with 2", with(16, "\x02", valid), true, kGrfUnknownEncryption},
      {"key 1 then a wrong byte", key_one_wrong, true, kGrfUnknownEncryption},
      {"zero key with a one", with(25, "\x01", valid), true, kGrfUnknownEncryption},
      {"0x103 where 0x200 is required", version(0x103, 1), true, kGrfBadVersion},
      {"0x103 read as a patch", version(0x103, 1), false, kGrfOk},
      {"0x101 read as a patch", version(0x101, 2), false, kGrfOk},
      {"0x100 read as a patch", version(0x100, 2), false, kGrfOk},
      {"unknown version", version(0x300, 1), false, kGrfBadVersion},
      {"unknown version, empty", version(0x300, 0), false, kGrfOk},
      {"0x102 empty, 0x200 required", version(0x102, 0), true, kGrfBadVersion},
      {"directory beyond the end", beyond, true, kGrfDirectoryTruncated},
      {"directory one byte beyond the end", one_past, true, kGrfDirectoryTruncated},
      {"inflated length differs", real_mismatch, true, kGrfDirectoryDamaged},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Write("case.grf", c.file);
    TGrf grf(c.require_v200);
    EXPECT_EQ(grf.Open(path), c.result) << c.what;
  }
}

TEST_F(GrfTest, LockedArchiveIsRefused) {
  FixtureArchive archive;
  const std::string path = Write("locked.grf", archive);
  // This second handle stands for another program using the file. The lock lasts as long as the
  // handle, so it must stay open over the next checks and be released before the last two.
  std::unique_ptr<File> game = File::Open(path, FileMode::kReadWrite);
  ASSERT_TRUE(game);
  TGrf grf(true);
  EXPECT_TRUE(grf.IsLocked(path));
  EXPECT_EQ(grf.Open(path), kGrfLocked);
  game.reset();
  EXPECT_FALSE(grf.IsLocked(path));
  // The object that was refused can open the same path once the lock is gone; no new TGrf is
  // needed.
  EXPECT_EQ(grf.Open(path), kGrfOk);
}

// Entries of the 0x1xx versions have to come out decoded in both forms: as content and as the
// plain zlib stream. Sizes and extensions are chosen so that different ways of coding are used.
TEST_F(GrfTest, ReadsOldVersionsWithCodedNamesAndData) {
  for (uint32_t version : {0x100u, 0x101u, 0x102u, 0x103u}) {
    FixtureArchive archive;
    archive.version = version;
    archive.seed = 1234;
    archive.entries = {
        {"data\\map\\prontera.GnD", Random(3000, 1)},   // only the first blocks coded
        {"data\\sprite\\poring.spr", Random(9000, 2)},  // mixed, cycle 5: DES and shuffled blocks
        {"data\\readme", Text(50, 'r')},                // no extension: mixed, cycle 1
        {"data\\x.str", Random(100, 3)},
    };
    const std::string path = Write("old.grf", archive);
    TGrf grf(false);
    ASSERT_EQ(grf.Open(path), kGrfOk) << std::hex << version;
    EXPECT_EQ(grf.FileCount(), 4);
    EXPECT_EQ(grf.Seed(), 1234u);
    // The .GnD and .str names expect 0x05, the .spr name and the one without extension 0x03. The
    // mixed case of ".GnD" checks that the extension is matched without regard to case.
    const std::map<std::string, uint8_t> flags = {{"data\\map\\prontera.GnD", 0x05},
                                                  {"data\\sprite\\poring.spr", 0x03},
                                                  {"data\\readme", 0x03},
                                                  {"data\\x.str", 0x05}};
    for (const FixtureEntry& entry : archive.entries) {
      const TLeaf* leaf = grf.Leaves().Find(entry.name);
      ASSERT_NE(leaf, nullptr) << entry.name;
      EXPECT_EQ(leaf->Flags, flags.at(entry.name)) << entry.name;
      std::string data;
      ASSERT_EQ(grf.ExtractData(leaf, data), kGrfOk) << entry.name;
      EXPECT_EQ(data, entry.content) << entry.name << " v" << std::hex << version;
      std::string packed;
      ASSERT_EQ(grf.ExtractPacked(leaf, packed), kGrfOk);
      // The packed form equals a fresh compression of the content, with no padding behind it.
      EXPECT_EQ(packed, Compress(entry.content)) << entry.name;
    }
    EXPECT_THROW(grf.AddData("new", "x"), ArchiveError) << "old archives are never written";
  }
}

// Covers the ways an entry of version 0x200 can be coded, one with 40 extra bytes of padding, and
// a folder record, which must be refused by both extract calls.
TEST_F(GrfTest, ReadsCodedAndPaddedEntriesOfVersion200) {
  FixtureArchive archive;
  archive.entries = {
      {"mixed", Random(20000, 4), GrfFileEntry | GrfMixedCrypt},
      {"both", Random(5000, 5), GrfFileEntry | GrfMixedCrypt | GrfHeaderCrypt},
      {"header", Random(2000, 6), GrfFileEntry | GrfHeaderCrypt},
      {"padded", Text(1000, 'p'), GrfFileEntry, 40},
      {"data\\folder", "", 0},
  };
  const std::string path = Write("coded.grf", archive);
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  for (const FixtureEntry& entry : archive.entries) {
    const TLeaf* leaf = grf.Leaves().Find(entry.name);
    ASSERT_NE(leaf, nullptr);
    std::string data, packed;
    if (!(entry.flags & GrfFileEntry)) {
      EXPECT_EQ(grf.ExtractData(leaf, data), kGrfNotAFile);
      EXPECT_EQ(grf.ExtractPacked(leaf, packed), kGrfNotAFile);
      continue;
    }
    ASSERT_EQ(grf.ExtractData(leaf, data), kGrfOk);
    EXPECT_EQ(data, entry.content) << entry.name;
    ASSERT_EQ(grf.ExtractPacked(leaf, packed), kGrfOk);
    std::string stream = Compress(entry.content);
    // ExtractPacked cuts a coded entry to its stream but returns an uncoded one with all its
    // stored bytes. The expected stream is therefore filled up with zeros to StoredSize in that
    // case.
    if (entry.flags == GrfFileEntry) stream.resize(leaf->StoredSize, '\0');  // uncoded: as stored
    EXPECT_EQ(packed, stream) << entry.name;
  }
  // Three failing calls follow, and none may change the output string; the last check of the test
  // depends on this value staying in place.
  std::string out = "untouched";
  EXPECT_EQ(grf.ExtractData(nullptr, out), kGrfNoEntry);
  // Deleting one entry blocks extraction of a different one until the next Save, so a caller has
  // to extract before it changes the archive, or save first.
  grf.DeleteEntry("header");
  EXPECT_EQ(grf.ExtractData(grf.Leaves().Find("mixed"), out), kGrfUnsaved);
  EXPECT_EQ(grf.ExtractPacked(grf.Leaves().Find("mixed"), out), kGrfUnsaved);
  EXPECT_EQ(out, "untouched");
}

// A merge stores every entry as ExtractPacked gives it, whichever way the bytes travel: large uncoded
// entries are copied file to file, the rest pass through the process. The archive it makes is byte for byte
// the one the entry-by-entry way makes, new entries at the end and replaced ones in place, whichever way
// the patch lays its entries out (one lies behind its directory, as other tools leave it).
TEST_F(GrfTest, MergedEntriesAreTheirStoredStreams) {
  FixtureArchive patch;
  patch.entries = {
      {"small", Text(100, 's')},
      {"large", Random(200000, 7), GrfFileEntry, 40},
      {"large, coded", Random(100000, 8), GrfFileEntry | GrfMixedCrypt},
      {"large, header coded", Random(90000, 9), GrfFileEntry | GrfHeaderCrypt},
      {"replaced in place", Random(120000, 10)},
      {"large, behind the directory", Random(80000, 12), GrfFileEntry, 0, 0, {}, true},
      {"data\\folder", "", 0},
  };
  FixtureArchive game;
  game.entries = {{"kept", Text(500, 'k')}, {"replaced in place", Random(150000, 11)}};
  const std::string patch_path = Write("patch.gpf", patch);
  const std::string copied_path = Write("copied.grf", game);
  const std::string read_path = Write("read.grf", game);
  // Opened as a patch and left unchanged throughout: with unsaved changes ExtractPacked would
  // answer kGrfUnsaved.
  TGrf source(false);
  ASSERT_EQ(source.Open(patch_path), kGrfOk);
  {
    // Both archives start from equal files and receive the same entries in the same order. Without
    // that their offsets would differ and the byte comparison would say nothing about the copying.
    TGrf copied(true), read(true);
    ASSERT_EQ(copied.Open(copied_path), kGrfOk);
    ASSERT_EQ(read.Open(read_path), kGrfOk);
    std::string buffer;  // reused, as a merge does
    for (const TLeaf* leaf : source.Leaves()) {
      std::string packed;
      const int extracted = source.ExtractPacked(leaf, packed);
      // Both ways must agree on failures too: the folder gives the same code from each, and
      // neither archive gets an entry for it.
      EXPECT_EQ(copied.AddEntryOf(source, leaf, buffer), extracted) << leaf->Name;
      if (extracted == kGrfOk) read.AddPacked(leaf->Name, packed, leaf->RealSize);
    }
    ASSERT_EQ(copied.Save(), kGrfOk);
    ASSERT_EQ(read.Save(), kGrfOk);
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole archives.
  EXPECT_TRUE(Bytes("copied.grf") == Bytes("read.grf"));
  // Equal files could still both be wrong, so the result is also checked against the game's
  // contents overlaid with the patch's files. The folder record is left out, as it is not merged.
  std::map<std::string, std::string> expected = Contents(game);
  for (const FixtureEntry& entry : patch.entries)
    if (entry.flags & GrfFileEntry) expected[entry.name] = entry.content;
  EXPECT_EQ(DifferingEntries(Contents(copied_path), expected), "");
}

TEST_F(GrfTest, NamesAreTrimmedAndLaterDuplicatesWin) {
  FixtureArchive archive;
  // The blanks around the first name are part of its record in the file. "next" follows to show
  // that the position of the next record is worked out from the untrimmed name.
  archive.entries = {{" \tpadded name  ", "first"}, {"next", "second"}, {"twice", "old"}, {"twice", "new"}};
  const std::string path = Write("names.grf", archive);
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  // Four records, three names: the first "twice" stays in the directory but cannot be reached
  // through the leaves.
  EXPECT_EQ(grf.Leaves().Count(), 3) << "the earlier record of a name is not live";
  std::string data;
  ASSERT_EQ(grf.ExtractData(grf.Leaves().Find("padded name"), data), kGrfOk);
  EXPECT_EQ(data, "first");
  ASSERT_EQ(grf.ExtractData(grf.Leaves().Find("next"), data), kGrfOk);
  EXPECT_EQ(data, "second");
  ASSERT_EQ(grf.ExtractData(grf.Leaves().Find("twice"), data), kGrfOk);
  EXPECT_EQ(data, "new");
}

// A change never writes where the saved state has data: a replacement that would fit its slot goes
// elsewhere, and only a slot the change wrote itself is written again. What a save frees (the old slot, the
// old directory) takes the data of later changes.
TEST_F(GrfTest, ChangesGoWhereTheSavedStateHasNothing) {
  const std::string path = dir_.Path("place.grf");
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  // These strings are no zlib streams and the real sizes are arbitrary. That works because the
  // test reads them back with ExtractPacked, which does not inflate them.
  grf.AddPacked("a", std::string(20, 'x'), 1);  // stored 24
  grf.AddPacked("b", std::string(8, 'y'), 1);
  ASSERT_EQ(grf.Save(), kGrfOk);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  // The bytes, the records and the directory position of the saved state are kept here, before the
  // first change, for the checks that follow.
  const std::string saved = Bytes("place.grf");
  const std::vector<PlainRecord> saved_records = ReadPlainGrf(path)->records;
  const uint64_t dir_pos = grf.DirPos();
  const uint64_t old_slot = grf.Leaves().Find("a")->Offset;

  ASSERT_EQ(grf.AddPacked("a", std::string(16, 'n'), 2), kGrfOk);  // stored 24: would fit
  const uint64_t new_slot = grf.Leaves().Find("a")->Offset;
  EXPECT_GE(new_slot, dir_pos + 8 + grf.DirPackedSize()) << "behind everything the saved state holds";
  // 10 bytes are stored as 16, which fits the 24 bytes of the slot written a moment ago. No saved
  // record points there, so it may be overwritten before a save.
  ASSERT_EQ(grf.AddPacked("a", std::string(10, 'm'), 3), kGrfOk);  // fits the slot this change wrote
  EXPECT_EQ(grf.Leaves().Find("a")->Offset, new_slot);
  grf.AddPacked("c", std::string(40, 'c'), 4);
  grf.DeleteEntry("b");
  // The directory position stays the old one until Save; the header in the file still leads a
  // reader to the old directory.
  EXPECT_EQ(grf.DirPos(), dir_pos);
  const std::string unsaved = Bytes("place.grf");
  // The file may have grown, so just its first part is compared with the copy taken before the
  // changes.
  EXPECT_EQ(unsaved.substr(0, saved.size()), saved) << "not one byte of the saved state was written";
  EXPECT_EQ(ReadPlainGrf(path)->records, saved_records) << "the saved state, as any reader finds it";

  ASSERT_EQ(grf.Save(), kGrfOk);
  EXPECT_GT(grf.Fragmentation(), 0) << "the old slots and the old directory are free";
  // The save has moved "a" to its new slot, so no saved record needs the old 24 bytes any more.
  // They are free now, where before the save they were not.
  ASSERT_EQ(grf.AddPacked("d", std::string(20, 'd'), 5), kGrfOk);  // stored 24: the old slot of a fits
  EXPECT_EQ(grf.Leaves().Find("d")->Offset, old_slot);
  ASSERT_EQ(grf.Save(), kGrfOk);
  grf.Close();
  const std::map<std::string, std::string> expected = {
      {"a", std::string(10, 'm')}, {"c", std::string(40, 'c')}, {"d", std::string(20, 'd')}};
  TGrf reread(true);
  ASSERT_EQ(reread.Open(path), kGrfOk);
  EXPECT_EQ(reread.FileCount(), 3);
  for (auto& [name, packed] : expected) {
    std::string out;
    ASSERT_EQ(reread.ExtractPacked(reread.Leaves().Find(name), out), kGrfOk);
    // An uncoded entry comes back with its padding, 24 bytes for the 20 of "d", so only the part
    // that was added is compared.
    EXPECT_EQ(out.substr(0, packed.size()), packed);
  }
}

// Entries placed one after the other are written together: small ones gathered past the size of one write,
// large ones on their own, a replacement of an entry not written yet, before and after saves.
TEST_F(GrfTest, EntriesWrittenTogetherReadBack) {
  const std::string path = dir_.Path("together.grf");
  std::map<std::string, std::string> expected;
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  // Keeps the expected map in step with the archive; a later add of the same name replaces the
  // earlier content in both.
  auto add = [&](const std::string& name, const std::string& content) {
    expected[name] = content;
    grf.AddData(name, content);
  };
  // The second round adds the same names again with other seeds, now as replacements of entries
  // that a save has already written.
  for (int round = 0; round < 2; ++round) {
    // 700 entries of 9,000 random bytes make about 6.3 MB a round, which hardly shrinks.
    for (int i = 0; i < 700; ++i) add("small" + std::to_string(i), Random(9000, 1000 * round + i));
    add("large", Random(5 << 20, round));
    add("small3", "replaced in its slot before it was written");
    add("after large", Random(3000, round));
    add("large", Random((5 << 20) - 64, round + 10));  // fits its slot
    add("small5", Text(100, 'l'));
    ASSERT_EQ(grf.Save(), kGrfOk);
  }
  for (const TLeaf* leaf : grf.Leaves()) {
    std::string stored;
    ASSERT_EQ(grf.ExtractPacked(leaf, stored), kGrfOk);
    // Begins right behind the stream and expects nothing but zeros. Where a shorter entry took the
    // slot of a longer one, remains of the old stream would show up here.
    EXPECT_EQ(stored.find_first_not_of('\0', leaf->PackedSize), std::string::npos)
        << leaf->Name << " padding";
  }
  grf.Close();
  EXPECT_EQ(DifferingEntries(Contents(path), expected), "");
}

// New entries go behind everything the saved state holds, never over its directory; bytes no record
// points at (left behind the directory by another tool) are free space.
TEST_F(GrfTest, NewEntriesGoBehindTheSavedState) {
  // The expected positions are the same for both runs: the 100 bytes behind the directory must be
  // written over, not skipped.
  for (bool junk_behind : {false, true}) {
    FixtureArchive archive;
    archive.entries = {{"old", Text(100, 'o')}};
    if (junk_behind) archive.trailing = std::string(100, '\x77');
    const std::string path = Write("append.grf", archive);
    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    // First byte behind the saved directory: its position, the 8 bytes of lengths and its packed
    // size.
    const uint64_t first = grf.DirPos() + 8 + grf.DirPackedSize();
    const std::string one = Compress("one"), two = Compress(Text(300, '2'));
    const uint64_t one_stored = one.size() - one.size() % 8 + 8, two_stored = two.size() - two.size() % 8 + 8;
    grf.AddPacked("one", one, 3);
    grf.AddPacked("two", two, 303);
    EXPECT_EQ(grf.Leaves().Find("one")->Offset, first);
    EXPECT_EQ(grf.Leaves().Find("two")->Offset, first + one_stored);
    EXPECT_EQ(grf.FileCount(), 3);
    ASSERT_EQ(grf.Save(), kGrfOk);
    const uint64_t end = first + one_stored + two_stored;
    std::string file = Bytes("append.grf");
    EXPECT_EQ(GetLE32(file, 30) + 46u, end) << "the directory follows them";
    // The file ends with its directory, in the run with extra bytes too, so none of those may be
    // left at the end.
    EXPECT_EQ(file.size(), end + 8 + GetLE32(file, end));
    grf.Close();
    const std::map<std::string, std::string> expected = {
        {"old", Text(100, 'o')}, {"one", "one"}, {"two", Text(300, '2')}};
    EXPECT_EQ(Contents(path), expected);
  }
}

// No save may lose an entry behind a directory in the middle of the file, whatever it changes.
TEST_F(GrfTest, SavingKeepsTheEntriesBehindTheDirectory) {
  using Entries = std::map<std::string, std::string>;
  // A change edits the archive and the expected map together. It may call Save itself, as the case
  // with the growing directory does.
  struct Case {
    const char* what;
    std::function<void(TGrf&, Entries&)> change;
  };
  // A failed ASSERT leaves just this lambda, before the expected map is touched; the calling test
  // goes on.
  auto replace = [](TGrf& grf, Entries& expected, const std::string& name, const std::string& content) {
    ASSERT_EQ(grf.AddData(name, content), kGrfOk);
    expected[name] = content;
  };
  const std::vector<Case> cases = {
      {"a delete in front of the directory",
       [](TGrf& grf, Entries& expected) {
         grf.DeleteEntry("data\\front.spr");
         expected.erase("data\\front.spr");
       }},
      {"a delete of the last entry",
       [](TGrf& grf, Entries& expected) {
         grf.DeleteEntry("data\\tail.wav");
         expected.erase("data\\tail.wav");
       }},
      {"replacements on both sides",
       [&](TGrf& grf, Entries& expected) {
         replace(grf, expected, "data\\behind.txt", "short");
         replace(grf, expected, "data\\coded.gnd", "coded no more");
         replace(grf, expected, "data\\mixed.act", Text(40, 'm'));
       }},
      {"replacements that make the directory grow",
       [&](TGrf& grf, Entries& expected) {
         // Read before the replacements, as DirPackedSize is compared after the save. Random
         // contents of different lengths give records that compress less well than before.
         const uint32_t directory = grf.DirPackedSize();
         for (int i = 0; i < 40; ++i)
           replace(grf, expected, "data\\same\\" + std::to_string(i) + ".spr", Random(20 + 7 * i, i));
         ASSERT_EQ(grf.Save(), kGrfOk);
         EXPECT_GT(grf.DirPackedSize(), directory) << "the new directory is larger than the old one";
       }},
      {"an appended entry",
       [](TGrf& grf, Entries& expected) {
         grf.AddData("data\\new.txt", Text(5000, 'n'));
         expected["data\\new.txt"] = Text(5000, 'n');
       }},
  };
  const FixtureArchive archive = DirectoryInTheMiddle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("middle.grf", archive);
    Entries expected = Contents(archive);
    // Makes sure the untouched fixture reads correctly first, so that a later difference comes
    // from the change and the save.
    ASSERT_EQ(Contents(path), expected);
    {
      TGrf grf(true);
      ASSERT_EQ(grf.Open(path), kGrfOk);
      c.change(grf, expected);
      // A case that has already saved leaves nothing to do, and a second Save would then return
      // kGrfNothingToSave and fail the assertion.
      if (grf.Modified()) {
        ASSERT_EQ(grf.Save(), kGrfOk);
      }
      // Entries written after a save that moved the directory land behind it and survive the next save.
      grf.AddData("data\\later.txt", "later");
      expected["data\\later.txt"] = "later";
      ASSERT_EQ(grf.Save(), kGrfOk);
    }
    EXPECT_EQ(DifferingEntries(Contents(path), expected), "");
  }
}

TEST_F(GrfTest, DeletingAndSaving) {
  const std::string path = dir_.Path("delete.grf");
  {
    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    grf.AddData("only", "content");
    ASSERT_EQ(grf.Save(), kGrfOk);
    // Deleting a name that is not there must not mark the archive as changed, or the next Save
    // would rewrite the file for nothing.
    EXPECT_EQ(grf.DeleteEntry("absent"), kGrfNameAbsent);
    EXPECT_FALSE(grf.Modified());
    const std::string before = Bytes("delete.grf");
    EXPECT_EQ(grf.Save(), kGrfNothingToSave);
    EXPECT_EQ(Bytes("delete.grf"), before);
    EXPECT_EQ(grf.DeleteEntry("only"), kGrfOk);
    EXPECT_TRUE(grf.Modified());
    // The entry is gone from the leaves at once, before any save, so a second delete finds
    // nothing. The change made by the first one still has to be saved.
    EXPECT_EQ(grf.DeleteEntry("only"), kGrfNameAbsent);
    EXPECT_TRUE(grf.Modified());
    EXPECT_EQ(grf.FileCount(), 0);
    ASSERT_EQ(grf.Save(), kGrfOk);
  }
  EXPECT_EQ(GetLE32(Bytes("delete.grf"), 38), 7u);
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  EXPECT_EQ(grf.FileCount(), 0);
  EXPECT_EQ(grf.Leaves().Find("only"), nullptr);
}

TEST_F(GrfTest, FragmentationCountsDeadSpace) {
  // Find padding that makes the file exactly 1,000 bytes with a 50-byte gap: 950 used gives 5.
  FixtureArchive archive;
  archive.entries = {{"gap", Text(10, 'g'), GrfFileEntry, 0, 50}, {"fill", Text(10, 'f')}};
  std::string file;
  // Padding also changes the stored size in the record, and with it the length of the deflated
  // directory. One correction can therefore miss 1,000 bytes, and the loop builds again until it
  // fits; the assertion below catches a search that never got there.
  for (int tries = 0; tries < 10 && file.size() != 1000; ++tries) {
    file = archive.Build();
    archive.entries[1].extra_padding += 1000 - static_cast<uint32_t>(file.size());
  }
  ASSERT_EQ(file.size(), 1000u);
  TGrf grf(true);
  ASSERT_EQ(grf.Open(dir_.Write("frag.grf", file)), kGrfOk);
  EXPECT_EQ(grf.Fragmentation(), 5);

  FixtureArchive packed;
  packed.entries = {{"a", Text(10, 'a')}};
  // Opens a second archive on the same object, so the figure must be worked out anew and not
  // carried over from the first.
  ASSERT_EQ(grf.Open(Write("packed.grf", packed)), kGrfOk);
  EXPECT_EQ(grf.Fragmentation(), 0);
}

// An archive whose header counts no entry and whose directory does not read is taken for an empty one. The
// directory's stated size still counts as used space where the directory fits in the file, and not where it
// would end one byte past the file.
TEST_F(GrfTest, UnreadableDirectoryOfAnEmptyArchiveCountsOnlyWhereItFits) {
  const std::string header = FixtureArchive{}.Build().substr(0, 46);  // no entry, directory right behind
  // The file has 46 + 8 + 1000 = 1054 bytes. A stated length of 1000 ends exactly there, 1001 ends
  // at 1055.
  for (uint32_t beyond : {0u, 1u}) {
    SCOPED_TRACE("directory ends " + std::to_string(beyond) + " byte(s) past the file");
    std::string file = header;
    PutLE32(file, 1000 + beyond);
    PutLE32(file, 64);
    file.append(1000, '\x5A');  // no zlib stream
    TGrf grf(true);
    ASSERT_EQ(grf.Open(dir_.Write("empty.grf", file)), kGrfOk);
    EXPECT_EQ(grf.FileCount(), 0);
    // With the directory not counted, 54 of 1054 bytes are about 5 percent, which leaves 95 as
    // fragmentation.
    EXPECT_EQ(grf.Fragmentation(), beyond ? 95 : 0);  // 54 of 1054 bytes used, or all of them
  }
}

// Files with false lengths, counts and positions must end in a result code or an ArchiveError, and
// the archive must then hold no entries and accept none.
TEST_F(GrfTest, RefusesHostileArchives) {
  FixtureArchive base;
  base.entries = {{"a", Text(100, 'a')}, {"b", Text(100, 'b')}};
  const std::string valid = base.Build();

  // Puts a directory body of the test's choice right behind an empty archive's header, correctly
  // packed and with true lengths. Damage in the records is then reached by the parser instead of
  // being stopped at the zlib stage.
  auto rebuild_directory = [&](std::string body, uint32_t count) {
    FixtureArchive empty;
    std::string file = empty.Build().substr(0, 46);
    std::string packed = Compress(body);
    PutLE32(file, static_cast<uint32_t>(packed.size()));
    PutLE32(file, static_cast<uint32_t>(body.size()));
    file += packed;
    file.replace(38, 4, std::string(4, '\0'));
    std::string count_field;
    PutLE32(count_field, count + 7);
    file.replace(38, 4, count_field);
    return file;
  };
  // Lays out one record: name, zero byte, packed, stored and real size, flags, offset. The real
  // size is fixed at 10, as no case depends on it.
  auto record = [](const std::string& name, uint32_t packed, uint32_t stored, uint32_t offset,
                   uint8_t flags = 1) {
    std::string r = name;
    r.push_back('\0');
    PutLE32(r, packed);
    PutLE32(r, stored);
    PutLE32(r, 10);
    r.push_back(static_cast<char>(flags));
    PutLE32(r, offset);
    return r;
  };
  std::string huge_real = valid;
  const uint32_t dir = GetLE32(valid, 30) + 46;
  huge_real.replace(dir + 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  std::string offset_beyond = valid;
  // The field becomes 0xFFFFFFF0. With the 46 bytes of the header added it is past 4 GiB, and in
  // 32 bits it would come out as 30, inside the file.
  offset_beyond.replace(30, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  FixtureArchive old;
  old.version = 0x101;
  old.entries = {{"x.spr", "data"}};
  std::string old_huge_name = old.Build();
  old_huge_name.replace(GetLE32(old_huge_name, 30) + 46, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  std::string old_huge_count = old.Build();
  // Sets the count field to 0x7FFFFFFF, far more records than this small file has room for.
  old_huge_count.replace(38, 4, std::string("\xFF\xFF\xFF\x7F", 4));

  struct Case {
    const char* what;
    std::string file;
    int result;  // -1: raises ArchiveError
  };
  // In the case cut short, the second record has 16 bytes of fields where 17 are needed. The
  // record that points to 1 GiB has flags 0, so its offset is not held against it and the archive
  // opens.
  const std::vector<Case> cases = {
      {"20-byte file", valid.substr(0, 20), -1},
      {"ends before the directory sizes", valid.substr(0, dir + 4), -1},
      {"directory claims 4 GiB", huge_real, kGrfDirectoryDamaged},
      {"directory position beyond the file", offset_beyond, -1},
      {"name without terminator", rebuild_directory(std::string(300, 'n') + std::string(17, '\0'), 1),
       kGrfDirectoryDamaged},
      {"record cut short",
       rebuild_directory(record("a", 1, 8, 0) + std::string("b\0", 2) + std::string(16, '\0'), 2), -1},
      {"directory entry may point anywhere", rebuild_directory(record("d", 99, 1, 1u << 30, 0), 1), kGrfOk},
      {"damaged directory stream", valid.substr(0, dir + 8) + std::string(GetLE32(valid, dir), '\x11'), -1},
      {"old name area past the end", old_huge_name, -1},
      {"old count that cannot fit", old_huge_count, kGrfDirectoryDamaged},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Write("hostile.grf", c.file);
    TGrf grf(false);
    if (c.result < 0)
      EXPECT_THROW(grf.Open(path), ArchiveError) << c.what;
    else
      EXPECT_EQ(grf.Open(path), c.result) << c.what;
    // Applies to both kinds of refusal. The same object is used after the exception, so Open must
    // leave it in a state where Leaves and AddData still behave.
    if (c.result != kGrfOk) {
      EXPECT_EQ(grf.Leaves().Count(), 0) << c.what;
      EXPECT_THROW(grf.AddData("x", "y"), ArchiveError) << c.what << ": a refused archive is not written";
    }
  }

  FixtureArchive empty_far;
  std::string far = empty_far.Build();
  // An empty archive has no entry to lose, but its directory position decides where data is
  // written next, so a position far beyond the file is refused even so.
  far.replace(30, 4, std::string("\xF0\xFF\xFF\x0F", 4));
  TGrf grf(true);
  EXPECT_EQ(grf.Open(dir_.Write("far.grf", far)), kGrfDirectoryTruncated)
      << "the next save would write there";

  FixtureArchive damaged;
  // The 16 bytes take the place of the entry's compressed data. The directory is in order, so Open
  // succeeds and the damage comes to light when the entry is extracted.
  damaged.entries = {{"bad", "x", GrfFileEntry, 0, 0, std::string(16, '\x42')}};
  ASSERT_EQ(grf.Open(Write("bad-entry.grf", damaged)), kGrfOk);
  std::string out;
  EXPECT_THROW(grf.ExtractData(grf.Leaves().Find("bad"), out), ArchiveError);
}

TEST_F(GrfTest, RefusesFieldsThatFitOnlyModulo4GiB) {
  for (const wrap::WrapCase& c : wrap::GrfCases(dir_.root())) {
    const std::string path = dir_.Write(c.name, c.bytes);
    TGrf grf(false);
    if (c.result == wrap::kRaises) {
      EXPECT_THROW(grf.Open(path), ArchiveError) << c.name;
    } else {
      // A damaged entry does not keep the archive from opening: the fault is reported for that
      // entry through Damage and ExtractData, so Open is expected to return kGrfOk.
      EXPECT_EQ(grf.Open(path), c.result == wrap::kDamagedEntry ? kGrfOk : c.result) << c.name;
    }
    const bool opens = c.result == kGrfOk || c.result == wrap::kDamagedEntry;
    // The cases that open hold exactly one live entry. This is an ASSERT because the code below
    // takes the first leaf without another check.
    ASSERT_EQ(grf.Leaves().Count(), opens ? 1 : 0) << c.name;
    if (!opens) continue;
    const TLeaf* entry = *grf.Leaves().begin();
    EXPECT_EQ(grf.Damage(*entry) != nullptr, c.result == wrap::kDamagedEntry) << c.name;
    std::string content;
    if (c.result == wrap::kDamagedEntry)
      EXPECT_THROW(grf.ExtractData(entry, content), ArchiveError) << c.name;
  }
}

// The last entry of the file, whose data ends exactly at the end of the file, with its record's stored size
// as written and one byte larger: the byte past the end is not there, so the entry is damaged.
TEST_F(GrfTest, EntryEndingOneBytePastTheFileIsDamaged) {
  for (uint32_t extra : {0u, 1u}) {
    SCOPED_TRACE("stored size larger by " + std::to_string(extra));
    FixtureEntry last{"data\\last.txt", Text(300, 'l'), GrfFileEntry, 0, 0, {}, true};
    const uint32_t packed = static_cast<uint32_t>(Compress(last.content).size());
    // The usual padded size plus extra: a packed size of 20 gives 24 in the first run and 25 in
    // the second, while the data in the file stays the same.
    last.stored_size = packed - packed % 8 + 8 + extra;
    FixtureArchive archive;
    archive.entries = {{"data\\first.txt", Text(100, 'f')}, last};
    const std::string path = Write("edge.grf", archive);
    const PlainGrf plain = ReadPlainGrf(path).value();
    const PlainRecord& record = plain.records.at(plain.live.at("data\\last.txt"));
    // Confirms with the separate reader that the fixture has the intended shape, the entry ending
    // at the file's end or one byte past it. The sum is taken in 64 bits so it cannot wrap.
    ASSERT_EQ(uint64_t{record.position} + 46 + record.stored, plain.bytes.size() + extra);

    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    const TLeaf* leaf = grf.Leaves().Find("data\\last.txt");
    ASSERT_NE(leaf, nullptr);
    std::string data;
    if (extra == 0) {
      EXPECT_EQ(grf.Damage(*leaf), nullptr);
      ASSERT_EQ(grf.ExtractData(leaf, data), kGrfOk);
      EXPECT_EQ(data, last.content);
    } else {
      EXPECT_STREQ(grf.Damage(*leaf), "its data lies beyond the end of the file");
      EXPECT_THROW(grf.ExtractData(leaf, data), ArchiveError);
    }
    // Damage is judged entry by entry: the first file stays readable beside a damaged one.
    EXPECT_EQ(grf.Damage(*grf.Leaves().Find("data\\first.txt")), nullptr);
  }
}

TEST_F(GrfTest, RefusesNamesTheDirectoryCannotHold) {
  TGrf grf(true);
  ASSERT_EQ(grf.Open(dir_.Path("names.grf")), kGrfOk);
  EXPECT_THROW(grf.AddData(std::string(255, 'n'), "x"), ArchiveError);
  // The length 3 is given so that the zero byte becomes part of the name. In a directory record
  // that byte would end the name after "a".
  EXPECT_THROW(grf.AddData(std::string("a\0b", 3), "x"), ArchiveError);
  // The longest name that is accepted, one byte below the refused one. It also shows that the two
  // exceptions left the archive open and usable.
  EXPECT_EQ(grf.AddData(std::string(254, 'n'), "x"), kGrfOk);
  ASSERT_EQ(grf.Save(), kGrfOk);
  grf.Close();
  EXPECT_EQ(Contents(dir_.Path("names.grf")).count(std::string(254, 'n')), 1u);
}

}  // namespace
}  // namespace vorn
