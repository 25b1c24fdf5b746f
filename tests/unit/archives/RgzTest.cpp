#include "archives/RGZ.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "archives/ArchiveError.h"
#include "archives/RgzWriter.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"
#include "support/WrapCases.h"
#include "support/ZlibStreams.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Raw record bytes, for bundles the writer would never produce.
std::string Record(char type, const std::string& name) {
  // The length byte counts the closing zero as well: "x.txt" becomes the type, 6, five letters and
  // a zero. One byte holds the length, so names here must stay at 254 characters or fewer.
  return std::string(1, type) + static_cast<char>(name.size() + 1) + name + '\0';
}
std::string FileRecord(const std::string& name, const std::string& content) {
  uint32_t size = static_cast<uint32_t>(content.size());
  // The size is four bytes, lowest first, whatever the machine's own byte order: 10 becomes 0A 00
  // 00 00, and the content follows directly.
  return Record('f', name) + std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)} +
         content;
}

// One gzip member holding `raw`.
std::string Gzip(const std::string& raw) {
  // To zlib, 15 is the 32 KiB window and the added 16 asks for a gzip header and trailer in place
  // of the zlib ones.
  return Deflated(raw, 15 + 16);
}

class Rgz : public ::testing::Test {
 protected:
  // Must stay the first member, because the initialisers of the two paths below call it and
  // members are built in order of declaration.
  TempDir dir_;
  std::string game_ = dir_.Path("game");
  std::string bundle_ = dir_.Path("patch.rgz");

  // The client folder has to exist beforehand, since some tests ask whether it is empty and
  // is_empty raises on a missing path.
  void SetUp() override { fs::create_directories(game_); }
  std::string Game(const std::string& relative) { return dir_.Read("game/" + relative); }
  bool InGame(const std::string& relative) { return fs::exists(dir_.Path("game/" + relative)); }
  // Errors from Extract pass through to the caller, so this can stand inside EXPECT_THROW.
  void ExtractRaw(const std::string& raw) {
    dir_.Write("patch.rgz", Gzip(raw));
    TRGZ::Extract(bundle_, game_);
  }
};

TEST_F(Rgz, WriterBundleUnpacksFoldersFilesAndReplacesExisting) {
  dir_.Write("game/top.txt", "old content that is longer");
  {
    // The inner block ends the writer's life before Extract opens the same bundle.
    RgzWriter writer(bundle_);
    writer.AddDirectory("data");
    // The folder "new" gets no record of its own, nor does "b/c" below; unpacking must create
    // missing parent folders.
    writer.AddFile("data\\new\\a.txt", "hello");
    writer.AddFile("b/c/empty.txt", "");
    writer.AddFile("top.txt", std::string(200000, 'z'));
    writer.Finish();
  }
  TRGZ::Extract(bundle_, game_);
  EXPECT_EQ(Game("data/new/a.txt"), "hello");
  EXPECT_TRUE(InGame("b/c/empty.txt"));
  EXPECT_EQ(Game("b/c/empty.txt"), "");
  EXPECT_EQ(Game("top.txt"), std::string(200000, 'z'));
  // Nothing may remain beside the bundle under its name with "lamp" appended, after success or
  // failure, while the bundle itself is kept.
  EXPECT_FALSE(fs::exists(bundle_ + "lamp"));
  EXPECT_TRUE(fs::exists(bundle_));
}

// Bundles made on Windows and on Linux from the same files are the same bytes: the gzip header holds no
// time, no name and no system (zlib's default names the system of its build).
TEST_F(Rgz, WriterHeaderIsTheSameOnEverySystem) {
  {
    RgzWriter writer(bundle_);
    writer.AddFile("a.txt", "a");
    writer.Finish();
  }
  std::string bytes = dir_.Read("patch.rgz");
  // Stops here on a short file, since byte 9, the last of the fixed ten-byte gzip header, is read
  // below.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // gzip, deflate, no optional fields
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));                // no time
  EXPECT_EQ(static_cast<uint8_t>(bytes[9]), 255);                     // no system
  TRGZ::Extract(bundle_, game_);
  EXPECT_EQ(Game("a.txt"), "a");
}

TEST_F(Rgz, GzipProgramBundleWithStoredFileNameUnpacks) {
  // gzip stores the original file name in the header; a stray zero byte between records is skipped, the
  // later of two records of one name wins, and a bundle without "e" ends with its data.
  dir_.Write("records", FileRecord("x.txt", "first") + std::string(1, '\0') + Record('d', "s") +
                            FileRecord("s\\x.txt", "in folder") + FileRecord("x.txt", "second"));
  // The -N option makes gzip store the file name, and -c sends the result to standard output for
  // the shell to redirect.
  ASSERT_EQ(std::system(("gzip -N -c " + dir_.Path("records") + " > " + bundle_).c_str()), 0);
  // Byte 3 of a gzip header holds the flags, and bit 0x08 announces a stored name. Without it the
  // test would pass without ever making the reader skip one.
  ASSERT_EQ(dir_.Read("patch.rgz")[3] & 0x08, 0x08) << "gzip header without a file name";
  TRGZ::Extract(bundle_, game_);
  EXPECT_EQ(Game("x.txt"), "second");
  EXPECT_EQ(Game("s/x.txt"), "in folder");
}

TEST_F(Rgz, EndRecordStopsAndOnlyEndWritesNothing) {
  // The end record is a single letter with no length or name; the file record behind it must be
  // ignored.
  ExtractRaw("e" + FileRecord("after.txt", "x"));
  EXPECT_TRUE(fs::is_empty(game_));
  EXPECT_FALSE(fs::exists(bundle_ + "lamp"));
}

TEST_F(Rgz, NamesLeavingTheClientDirectoryArePassedOver) {
  std::string raw;
  // These names are skipped, not treated as errors, so the good file after them must still be
  // unpacked.
  for (const char* name : {"..\\escape1.txt", "../escape2.txt", "\\escape3.txt", "/tmp/escape4.txt",
                           "c:\\escape5.txt", "sub\\..\\..\\escape6.txt"})
    raw += FileRecord(name, "evil");
  ExtractRaw(raw + FileRecord("good.txt", "fine") + "e");
  EXPECT_EQ(Game("good.txt"), "fine");
  // Names that climb one level would land in the temporary root, so counting its entries catches
  // them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.root()), fs::directory_iterator()),
            2);  // game, patch.rgz
  // A count of one also proves that no "sub" folder was created for the refused name.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(game_), fs::recursive_directory_iterator()), 1);
  EXPECT_FALSE(fs::exists("/tmp/escape4.txt"));
}

TEST_F(Rgz, BadRecordsRaiseAfterEarlierFilesAndLeaveTheNextFileUntouched) {
  struct Case {
    const char* what;
    std::string tail;
  };
  std::string cut = FileRecord("victim.txt", "0123456789");
  // In order: ten content bytes are promised and seven present; one of four size bytes is present;
  // 32 name bytes are promised and six follow; the eleventh name byte is "X" where the zero
  // belongs; and the name length is 0, although even an empty name counts its terminator as 1.
  const Case cases[] = {
      {"content cut off", cut.substr(0, cut.size() - 3)},
      {"size field cut off", Record('f', "victim.txt") + "\x05"},
      {"name cut off", std::string("f\x20victim")},
      {"name without terminator", "f\x0bvictim.txtX" + std::string(4, '\0')},
      {"zero name length", std::string("f\0", 2) + std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    // Both files are put back to a known state each round, so that a "before.txt" left by the
    // previous case cannot satisfy the check below.
    dir_.Write("game/victim.txt", "kept");
    fs::remove(dir_.Path("game/before.txt"));
    EXPECT_THROW(ExtractRaw(FileRecord("before.txt", "written") + c.tail), ArchiveError) << c.what;
    EXPECT_EQ(Game("before.txt"), "written") << c.what;
    // The old content survives only if the whole record is checked before the target file is
    // opened for writing.
    EXPECT_EQ(Game("victim.txt"), "kept") << c.what;
    EXPECT_FALSE(fs::exists(bundle_ + "lamp")) << c.what;
  }
}

// Listing shows every record up to the end record, names that leave the directory included, and writes
// nothing; a cut-off record raises as unpacking does.
TEST_F(Rgz, RefusesARecordWhoseEndWrapsPast4GiB) {
  for (const wrap::WrapCase& c : wrap::RgzCases()) {
    // The bytes go to disk as they are, because each case is already a complete bundle.
    dir_.Write("patch.rgz", c.bytes);
    if (c.result == wrap::kRaises) {
      EXPECT_THROW(TRGZ::Extract(bundle_, game_), ArchiveError) << c.name;
      EXPECT_FALSE(InGame("a.txt")) << c.name << ": a cut-off record's file is never touched";
    } else {
      TRGZ::Extract(bundle_, game_);
      EXPECT_EQ(Game("a.txt"), "data") << c.name;
      // Removed so that a later case expecting an error does not find this file and fail.
      fs::remove(dir_.Path("game/a.txt"));
    }
  }
}

TEST_F(Rgz, ListShowsRecordsWithoutWritingAny) {
  std::string scratch = dir_.Path("scratch");
  dir_.Write("patch.rgz", Gzip(Record('d', "data") + FileRecord("data\\a.txt", "hello") +
                               FileRecord("..\\out.txt", "x") + "e" + FileRecord("late.txt", "y")));
  // The second argument is a working path the caller chooses; it must be gone again after success
  // and after an error.
  std::vector<TRgzRecord> records = TRGZ::List(bundle_, scratch);
  // The record after the end mark is not counted.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Type, 'd');
  EXPECT_EQ(records[0].Name, "data");
  EXPECT_EQ(records[1].Type, 'f');
  EXPECT_EQ(records[1].Name, "data\\a.txt");
  EXPECT_EQ(records[1].Size, 5u);
  // Listing returns names exactly as stored, without the directory check that unpacking applies,
  // so callers must not use them as paths unchecked.
  EXPECT_EQ(records[2].Name, "..\\out.txt");
  EXPECT_TRUE(fs::is_empty(game_));
  EXPECT_FALSE(fs::exists(scratch));

  std::string cut = FileRecord("a.txt", "0123456789");
  dir_.Write("patch.rgz", Gzip(cut.substr(0, cut.size() - 2)));
  EXPECT_THROW(TRGZ::List(bundle_, scratch), ArchiveError);
  EXPECT_FALSE(fs::exists(scratch));
}

TEST_F(Rgz, DamagedGzipRaisesBeforeAnyFileIsWritten) {
  std::string good = Gzip(FileRecord("a.txt", "content") + "e");
  std::string bad_crc = good, bad_length = good, bad_magic = good, reserved_flag = good;
  // A gzip stream ends with four bytes of CRC and four of length. Index size - 8 is the first CRC
  // byte and size - 1 the last length byte, so each change damages one field only.
  bad_crc[good.size() - 8] ^= 1;
  bad_length[good.size() - 1] ^= 1;
  bad_magic[0] = 0x1E;
  // Bit 0x20 of the flags is reserved in gzip and must be zero, so a reader has to refuse it.
  reserved_flag[3] = static_cast<char>(0x20);
  // The shortened copies lack the length field, or end two bytes after the header, or are empty.
  for (const std::string& bundle : {bad_crc, bad_length, bad_magic, reserved_flag,
                                    good.substr(0, good.size() - 4), good.substr(0, 12), std::string()}) {
    dir_.Write("patch.rgz", bundle);
    EXPECT_THROW(TRGZ::Extract(bundle_, game_), ArchiveError);
    EXPECT_FALSE(InGame("a.txt"));
    EXPECT_FALSE(fs::exists(bundle_ + "lamp"));
  }
}

// Unpacking stops before its records go past the largest size or would leave too little of the disk free,
// before any file is written and with the unpacking file removed: a bomb of 1 GiB in 1 MiB never fills a
// disk. A bundle of exactly the largest size unpacks.
TEST_F(Rgz, UnpackingStopsAtItsBounds) {
  const std::string fits = FileRecord("a.txt", std::string((1 << 20) - 13, 'a')) + "e";
  ASSERT_EQ(fits.size(), size_t{1} << 20);
  const TRgzBounds one_mib{1 << 20, 0};
  dir_.Write("patch.rgz", Gzip(fits));
  TRGZ::Extract(bundle_, game_, {}, one_mib);
  EXPECT_EQ(Game("a.txt").size(), fits.size() - 13);
  fs::remove(dir_.Path("game/a.txt"));

  const uint64_t free = FreeDiskSpace(dir_.root()).value_or(0);
  ASSERT_GT(free, uint64_t{1} << 30);
  const struct {
    std::string bundle;
    TRgzBounds bounds;
    std::string reason;
  } cases[] = {
      {Gzip(fits + "e"), one_mib, "the bundle unpacks to more than 1 MiB"},
      {DeflatedZeros(1024, 15 + 16), {8 << 20, 0}, "the bundle unpacks to more than 8 MiB"},
      // Stops once the disk could no longer take what was unpacked twice over and keep 128 MiB free.
      {DeflatedZeros(1024, 15 + 16),
       {TRgzBounds().max_unpacked, free - (128 << 20)},
       "not enough free disk space"},
  };
  for (const auto& c : cases) {
    dir_.Write("patch.rgz", c.bundle);
    try {
      TRGZ::Extract(bundle_, game_, {}, c.bounds);
      ADD_FAILURE() << c.reason;
    } catch (const FileWriteError& error) {
      EXPECT_EQ(error.what(), "Cannot write " + bundle_ + "lamp: " + c.reason + ".");
    }
    EXPECT_FALSE(InGame("a.txt"));
    EXPECT_FALSE(fs::exists(bundle_ + "lamp"));
  }
}

TEST_F(Rgz, MissingOrLockedBundleRaises) {
  EXPECT_THROW(TRGZ::Extract(bundle_, game_), ArchiveError);
  dir_.Write("patch.rgz", Gzip(FileRecord("a.txt", "content") + "e"));
  // While this handle is open the bundle cannot be opened for unpacking, which must surface as an
  // ArchiveError before any file is written.
  auto holder = File::Open(bundle_, FileMode::kReadWrite);
  ASSERT_NE(holder, nullptr);
  EXPECT_THROW(TRGZ::Extract(bundle_, game_), ArchiveError);
  EXPECT_FALSE(InGame("a.txt"));
  // Releasing the handle is enough for the same call to succeed, so the failed attempt left
  // nothing behind that blocks a retry.
  holder.reset();
  TRGZ::Extract(bundle_, game_);
  EXPECT_EQ(Game("a.txt"), "content");
}

}  // namespace
}  // namespace vorn
