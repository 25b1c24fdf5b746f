#include "process/Ace.h"
#include "process/KeptRelease.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/RecordingStorage.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

const std::string kNewFile = std::string("ACE") +                         // magic
                             std::string("\0\0\0\0", 4) +                 // table offset
                             std::string("\1\0\0\0", 4) +                 // table count
                             std::string("\0\0\0\0", 4) +                 // last applied id
                             std::string("\0\0\0\0", 4) +                 // reserved
                             std::string("\0\0\0\0", 4) +                 // version
                             std::string("\x08\0\0\0", 4) +               // compressed table size
                             std::string("\0\0\0\0", 4) +                 // reserved
                             std::string("\x78\xDA\x03\0\0\0\0\x01", 8);  // empty table, zlib level 9

// Writes `bytes` at `offset` of an existing file without any lock, as another program would.
void Overwrite(const std::string& path, size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Ace, MissingFileIsCreatedEmptyAndIdIsRewrittenInPlace) {
  TempDir dir;
  std::string path = dir.Path("vorn.ace");
  {
    TAce ace;
    ASSERT_EQ(ace.Open(path), TAce::kOpened);
    EXPECT_TRUE(ace.IsOpen);
    EXPECT_EQ(ace.LastId, 0u);
    EXPECT_EQ(dir.Read("vorn.ace"), kNewFile);

    ace.SaveLastId(57);
    EXPECT_EQ(ace.LastId, 57u);
    std::string expected = kNewFile;
    expected.replace(11, 4, std::string("\x39\0\0\0", 4));
    EXPECT_EQ(dir.Read("vorn.ace"), expected);  // on disk while still open
  }
  TAce again;
  ASSERT_EQ(again.Open(path), TAce::kOpened);
  EXPECT_EQ(again.LastId, 57u);
}

struct DamageCase {
  const char* name;
  size_t offset;  // where the writer's file is overwritten, or cut when `content` is empty
  std::string content;
  uint8_t result;
};

class AceDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AceDamage, RefusedFilesStayUnchanged) {
  TempDir dir;
  std::string path = dir.Path("status.ace");
  {
    TAce writer;
    ASSERT_EQ(writer.Open(path), TAce::kOpened);
    writer.SaveLastId(41);
  }
  if (GetParam().content.empty()) {
    dir.Write("status.ace", dir.Read("status.ace").substr(0, GetParam().offset));
  } else {
    Overwrite(path, GetParam().offset, GetParam().content);
  }
  std::string before = dir.Read("status.ace");

  TAce ace;
  EXPECT_EQ(ace.Open(path), GetParam().result);
  EXPECT_FALSE(ace.IsOpen);
  ace.SaveLastId(99);
  EXPECT_EQ(dir.Read("status.ace"), before);
  EXPECT_TRUE(TAce::IsLocked(path));  // still held against other writers
}

INSTANTIATE_TEST_SUITE_P(
    Table, AceDamage,
    ::testing::Values(DamageCase{"WrongMagic", 0, "ACF", TAce::kInvalid},
                      DamageCase{"LowerCaseMagic", 0, "ace", TAce::kInvalid},
                      DamageCase{"EmptyFile", 0, "", TAce::kInvalid},
                      DamageCase{"OnlyMagic", 3, "", TAce::kInvalid},
                      DamageCase{"HeaderCutShort", 22, "", TAce::kInvalid},
                      DamageCase{"VersionOne", 19, std::string("\1\0\0\0", 4), TAce::kUnsupportedVersion},
                      DamageCase{"VersionHighByte", 22, "\x80", TAce::kUnsupportedVersion}),
    [](const auto& info) { return std::string(info.param.name); });

// What a power cut keeps: a new status file only once its content and its name are on the disk, each new id
// as soon as it is written.
TEST(Ace, CreationAndEveryNewIdReachTheDisk) {
  TempDir dir;
  RecordingStorage storage;
  TAce ace(storage);
  ASSERT_EQ(ace.Open(dir.Path("vorn.ace")), TAce::kOpened);
  EXPECT_EQ(storage.Events(),
            (std::vector<std::string>{"write vorn.ace.new", "flush vorn.ace.new",
                                      "rename vorn.ace.new vorn.ace", "sync folder of vorn.ace"}));
  storage.Clear();
  ace.SaveLastId(7);
  ace.SaveLastId(8);
  EXPECT_EQ(storage.Events(), (std::vector<std::string>{"write vorn.ace", "flush vorn.ace", "write vorn.ace",
                                                        "flush vorn.ace"}));
  EXPECT_EQ(dir.Read("vorn.ace").substr(11, 4), std::string("\x08\0\0\0", 4));
}

TEST(Ace, HeaderWithoutTableIsEnoughAndOtherWordsAreIgnored) {
  TempDir dir;
  std::string path = dir.Path("status.ace");
  { TAce().Open(path); }
  Overwrite(path, 3, std::string("\x10\0\0\0\x05\0\0\0\x2A\0\0\0\xFF\xFF\xFF\xFF", 16));
  dir.Write("status.ace", dir.Read("status.ace").substr(0, 23));
  TAce ace;
  ASSERT_EQ(ace.Open(path), TAce::kOpened);
  EXPECT_EQ(ace.LastId, 42u);
  ace.SaveLastId(0xFFFFFFFE);
  EXPECT_EQ(dir.Read("status.ace").substr(11, 4), std::string("\xFE\xFF\xFF\xFF", 4));
}

TEST(Ace, SecondOpenerIsToldTheFileIsInUse) {
  TempDir dir;
  std::string path = dir.Path("status.ace");
  EXPECT_TRUE(TAce::IsLocked(path));  // missing
  auto first = std::make_unique<TAce>();
  ASSERT_EQ(first->Open(path), TAce::kOpened);
  first->SaveLastId(7);

  TAce second;
  EXPECT_EQ(second.Open(path), TAce::kInUse);
  EXPECT_FALSE(second.IsOpen);
  second.SaveLastId(8);
  EXPECT_TRUE(TAce::IsLocked(path));

  first.reset();
  EXPECT_FALSE(TAce::IsLocked(path));
  ASSERT_EQ(second.Open(path), TAce::kOpened);
  EXPECT_EQ(second.LastId, 7u);
}

TEST(Ace, OpeningAnotherFileReleasesTheFirst) {
  TempDir dir;
  TAce ace;
  ASSERT_EQ(ace.Open(dir.Path("one.ace")), TAce::kOpened);
  ASSERT_EQ(ace.Open(dir.Path("two.ace")), TAce::kOpened);
  EXPECT_FALSE(TAce::IsLocked(dir.Path("one.ace")));
  EXPECT_TRUE(TAce::IsLocked(dir.Path("two.ace")));
}

TEST(Ace, FileThatCannotBeCreatedIsAnError) {
  TempDir dir;
  TAce ace;
  EXPECT_THROW(ace.Open(dir.Path("missing folder/status.ace")), std::runtime_error);
  EXPECT_FALSE(ace.IsOpen);
}

// The version of the signed manifest kept beside the status file is written as safely as a new status
// file: whole beside its name, flushed, renamed, its folder synced. Anything but a version reads as none.
TEST(KeptRelease, ReachesTheDiskWholeAndReadsBack) {
  TempDir dir;
  RecordingStorage storage;
  TKeptRelease kept(TKeptRelease::PathFor(dir.Path("vorn.ace")), storage);
  EXPECT_EQ(kept.Read(), 0u);
  kept.Save(12);
  EXPECT_EQ(storage.Events(),
            (std::vector<std::string>{"write vorn.ace.release.new", "flush vorn.ace.release.new",
                                      "rename vorn.ace.release.new vorn.ace.release",
                                      "sync folder of vorn.ace.release"}));
  EXPECT_EQ(kept.Read(), 12u);
  EXPECT_EQ(dir.Read("vorn.ace.release"), "12\n");
  for (const char* damaged : {"", "12", "1x\n", "99999999999999999999999\n"}) {
    dir.Write("vorn.ace.release", damaged);
    EXPECT_EQ(kept.Read(), 0u) << damaged;
  }
}

}  // namespace
}  // namespace vorn
