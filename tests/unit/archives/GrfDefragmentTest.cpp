/*
 * Builds archives with holes, encoded entries and unreadable streams, runs DefragmentGrf on them
 * and checks what comes out. Each test that defragments fills expected_ while building, so the map
 * holds just the entries that must survive with their exact content. The archive has to be saved
 * before the call, since pending changes are refused. The pointer is handed over by reference and
 * must hold an open archive again afterwards, which is then walked and extracted against
 * expected_.
 */
#include "archives/GrfDefragment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "GrfFixture.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// The same seed gives the same letters, 'a' to 'g', on every run, so a failure can be repeated.
// Size 0 gives an empty string.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() % 7 + 'a');
  return out;
}

class GrfDefragmentTest : public ::testing::Test {
 protected:
  // A fragmented archive: coded and padded entries, a gap, a folder entry, a damaged stream, and entries
  // replaced by larger ones after the last save.
  std::unique_ptr<TGrf> Fragmented() {
    FixtureArchive archive;
    archive.entries = {
        {"data\\mixed.spr", Noise(9000, 1), GrfFileEntry | GrfMixedCrypt},
        {"data\\header.gnd", Noise(3000, 2), GrfFileEntry | GrfHeaderCrypt},
        {"data\\padded.txt", Noise(100, 3), GrfFileEntry, 64, 300},
        {"data\\folder", "", 0},
        {"data\\damaged.bmp", "whatever", GrfFileEntry, 0, 0, std::string(40, '\x33')},
        {"data\\replaced.bmp", "small"},
    };
    // Sizes run from 0 to 1960 in steps of 40, so an empty entry is copied too.
    for (int i = 0; i < 50; ++i)
      archive.entries.push_back({"data\\many\\" + std::to_string(i), Noise(i * 40, i)});
    // The folder and the damaged stream stay out of expected_, which leaves 54 names: four from
    // the list and the fifty small ones.
    for (const FixtureEntry& entry : archive.entries) {
      if ((entry.flags & GrfFileEntry) && entry.packed_override.empty())
        expected_[entry.name] = entry.content;
    }
    auto grf = std::make_unique<TGrf>(true);
    EXPECT_EQ(grf->Open(dir_.Write("data.grf", archive.Build())), kGrfOk);
    // Overrides the "small" that the loop above recorded.
    expected_["data\\replaced.bmp"] = Noise(5000, 99);
    grf->AddData("data\\replaced.bmp", expected_["data\\replaced.bmp"]);
    EXPECT_EQ(grf->Save(), kGrfOk);
    EXPECT_GT(grf->Fragmentation(), 0);
    return grf;
  }

  // Outlives the archives, which are locals of the test bodies and so close before the folder
  // goes.
  TempDir dir_;
  std::map<std::string, std::string> expected_;
};

TEST_F(GrfDefragmentTest, CopiesEveryGoodEntryPackedInWalkOrder) {
  std::unique_ptr<TGrf> grf = Fragmented();
  // Names are copied before the call, because leaves of the old archive can't be relied on after
  // it.
  std::vector<std::string> walk;
  for (const TLeaf* leaf : grf->Leaves())
    if (expected_.count(std::string(leaf->Name))) walk.emplace_back(leaf->Name);
  int copied = 0;
  const std::string path = dir_.Path("data.grf");
  ASSERT_EQ(DefragmentGrf(grf, path, [&] { ++copied; }), kGrfOk);
  ASSERT_TRUE(grf);
  EXPECT_EQ(grf->FileName(), path);
  EXPECT_EQ(copied, static_cast<int>(expected_.size()));
  EXPECT_EQ(grf->FileCount(), static_cast<int32_t>(expected_.size()));
  EXPECT_EQ(grf->Fragmentation(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("tmp_defrag.dat")));

  // Sorted by position in the file. Two leaves at one offset would collapse into one, and placed
  // would then be shorter than walk.
  std::map<uint64_t, const TLeaf*> by_offset;
  for (const TLeaf* leaf : grf->Leaves()) {
    by_offset[leaf->Offset] = leaf;
    // Entries stored with a crypt flag must come out without it.
    EXPECT_EQ(leaf->Flags, GrfFileEntry) << leaf->Name;
    std::string data;
    ASSERT_EQ(grf->ExtractData(leaf, data), kGrfOk);
    EXPECT_EQ(data, expected_.at(std::string(leaf->Name))) << leaf->Name;
    EXPECT_EQ(static_cast<size_t>(leaf->RealSize), data.size());
  }
  // The first entry must lie at 46 and each next one exactly where the previous ended, up to the
  // directory, so no hole can hide between them.
  uint64_t end = 46;
  std::vector<std::string> placed;
  for (auto [offset, leaf] : by_offset) {
    EXPECT_EQ(offset, end) << leaf->Name;
    end += leaf->StoredSize;
    placed.emplace_back(leaf->Name);
  }
  EXPECT_EQ(placed, walk);
  EXPECT_EQ(end, grf->DirPos());
  EXPECT_EQ(std::filesystem::file_size(path), grf->DirPos() + 8 + grf->DirPackedSize());
}

// Thousands of entries pass through the copy in many batches, one larger than a batch holds (stored
// uncompressed), with damaged and cut-off streams spread over them: the good ones keep their walk order and
// content. Entries that record a wrong real size get the size of what their stream inflates to.
TEST_F(GrfDefragmentTest, ManyBatchesKeepTheWalkOrder) {
  const std::string path = dir_.Path("many.grf");
  auto grf = std::make_unique<TGrf>(true);
  // No such file exists yet, so this starts a new archive.
  ASSERT_EQ(grf->Open(path), kGrfOk);
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "data\\" + std::to_string(i);
    const std::string content = Noise(i == 2500 ? 17 << 20 : i % 300, i);
    // Neither this kind nor the cut one below reaches expected_, so both must be gone after the
    // copy: six of each, leaving 4988 entries.
    if (i % 997 == 5) {
      grf->AddPacked(name, std::string(40, '\x33'), 10);
      continue;
    }
    if (i % 991 == 7) {  // a good stream cut short
      const std::string packed = Compress(Noise(400000, i));
      grf->AddPacked(name, packed.substr(0, packed.size() - 5), 400000);
      continue;
    }
    expected_[name] = content;
    // For example, entry 11 holds 11 letters but records 5; the copy must record 11.
    if (i % 983 == 11) {
      grf->AddPacked(name, Compress(content), static_cast<int32_t>(content.size() / 2));
      continue;
    }
    grf->AddPacked(name, Compress(content, 0), static_cast<int32_t>(content.size()));  // stored: as large
  }
  ASSERT_EQ(grf->Save(), kGrfOk);
  std::vector<std::string> walk;
  for (const TLeaf* leaf : grf->Leaves())
    if (expected_.count(std::string(leaf->Name))) walk.emplace_back(leaf->Name);

  ASSERT_EQ(DefragmentGrf(grf, path), kGrfOk);
  std::vector<std::string> copied;
  for (const TLeaf* leaf : grf->Leaves()) {
    copied.emplace_back(leaf->Name);
    std::string data;
    ASSERT_EQ(grf->ExtractData(leaf, data), kGrfOk);
    EXPECT_EQ(data, expected_.at(std::string(leaf->Name))) << leaf->Name;
    EXPECT_EQ(static_cast<size_t>(leaf->RealSize), data.size()) << leaf->Name;
  }
  EXPECT_EQ(copied, walk);
  EXPECT_EQ(grf->Fragmentation(), 0);
}

// A refusal must leave the caller's archive open with its deletion still pending.
TEST_F(GrfDefragmentTest, RefusesAnArchiveWithUnsavedChanges) {
  std::unique_ptr<TGrf> grf = Fragmented();
  grf->DeleteEntry("data\\many\\1");
  // Taken after the deletion, so the comparison below covers only what the refused call did.
  const auto size = std::filesystem::file_size(dir_.Path("data.grf"));
  EXPECT_EQ(DefragmentGrf(grf, dir_.Path("data.grf")), kGrfUnsaved);
  ASSERT_TRUE(grf);
  EXPECT_TRUE(grf->Modified());
  EXPECT_EQ(std::filesystem::file_size(dir_.Path("data.grf")), size);
}

}  // namespace
}  // namespace vorn
