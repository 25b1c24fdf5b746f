// Archives as other tools lay them out: records sharing data, duplicate names, count fields that disagree
// with the records, empty files stored without a stream, and damaged entries among intact ones. Each layout
// comes from the tests' own writer; every write is judged by reading the file back with a plain reader of
// the format (not the archive's own), and must keep every intact entry byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archives/ArchiveError.h"
#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "support/PlainGrf.h"
#include "support/TempDir.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

struct Layout {
  std::string name;
  FixtureArchive archive;
  // Entries whose record cannot describe their data: kept as they are by every write, left out by
  // defragmenting.
  std::set<std::string> damaged_records;
  // Entries whose stream inflates to another length than their record says: they cannot be extracted, and
  // defragmenting records what they really hold.
  std::set<std::string> wrong_sizes;

  // What every live entry holds, as the plain reader reports it.
  std::map<std::string, std::string> Expected() const {
    std::map<std::string, std::string> expected;
    for (const FixtureEntry& entry : archive.entries)
      if (entry.flags & GrfFileEntry) expected[entry.name] = entry.content;
    for (const std::string& name : damaged_records) expected[name] = "<damaged>";
    for (const std::string& name : wrong_sizes) expected[name] = "<damaged>";
    return expected;
  }
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

std::string Sample(uint32_t seed, size_t size = 3000) {
  return SampleContent(size, seed);
}

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts;
  auto add = [&](std::string name, std::vector<FixtureEntry> entries) -> Layout& {
    layouts.push_back({std::move(name), {}, {}, {}});
    layouts.back().archive.entries = std::move(entries);
    return layouts.back();
  };
  FixtureEntry shared{"data\\copy.txt", Sample(1)};
  shared.shares_data_of = 0;
  add("SharedData", {{"data\\original.txt", Sample(1)}, shared, {"data\\other.txt", Sample(2)}});
  add("LaterDuplicateLarger",
      {{"data\\twice.txt", Sample(3, 200)}, {"data\\other.txt", Sample(4)}, {"data\\twice.txt", Sample(5)}});
  add("LaterDuplicateSmaller",
      {{"data\\twice.txt", Sample(3)}, {"data\\other.txt", Sample(4)}, {"data\\twice.txt", Sample(5, 200)}});
  const std::vector<FixtureEntry> three = {{"a", Sample(6)}, {"b", Sample(7)}, {"c", Sample(8)}};
  add("CountAboveTheRecords", three).archive.count_field = 3 + 7 + 5;
  add("CountEqualToTheRecords", three);
  add("CountWithoutItsSeven", three).archive.count_field = 3;
  add("CountBelowSeven", three).archive.count_field = 2;
  FixtureEntry empty{"data\\empty.txt", ""}, also_empty{"empty too", ""};
  empty.without_stream = also_empty.without_stream = true;
  add("EmptyFilesWithoutStream", {empty, {"data\\full.txt", Sample(9)}, also_empty});
  FixtureEntry far{"data\\far.txt", Sample(10)};
  far.position = 1u << 24;
  FixtureEntry cramped{"data\\cramped.txt", Sample(11)};
  cramped.stored_size = 16;
  add("DamagedRecordsAmongIntactOnes",
      {{"data\\before.txt", Sample(12)}, far, cramped, {"data\\after.txt", Sample(13)}})
      .damaged_records = {"data\\far.txt", "data\\cramped.txt"};
  FixtureEntry shorter{"data\\shorter.txt", Sample(14)}, longer{"data\\longer.txt", Sample(15)},
      unbounded{"data\\unbounded.txt", Sample(16)};
  shorter.real_size = 3000 - 100;
  longer.real_size = 3000 + 100;
  unbounded.real_size = 0xFFFFFFFFu;
  add("WrongRealSizes", {{"data\\right.txt", Sample(17)}, shorter, longer, unbounded}).wrong_sizes = {
      "data\\shorter.txt", "data\\longer.txt", "data\\unbounded.txt"};
  return layouts;
}

class GrfLayoutTest : public ::testing::TestWithParam<Layout> {
 protected:
  std::string Fresh() { return dir_.Write("layout.grf", GetParam().archive.Build()); }

  PlainGrf Plain(const std::string& path) {
    std::optional<PlainGrf> grf = ReadPlainGrf(path);
    if (!grf) ADD_FAILURE() << path << " does not read";
    return grf.value_or(PlainGrf{});
  }

  // The records of the damaged entries: writes must leave them as they were.
  std::map<std::string, PlainRecord> DamagedRecords(const PlainGrf& grf) {
    std::map<std::string, PlainRecord> records;
    for (const std::string& name : GetParam().damaged_records)
      if (grf.live.contains(name)) records[name] = grf.records[grf.live.at(name)];
    return records;
  }

  // What a save must leave: the expected entries, one record each, and a count field that counts them.
  void ExpectSaved(const std::string& path, const std::map<std::string, std::string>& expected,
                   const std::map<std::string, PlainRecord>& damaged) {
    PlainGrf grf = Plain(path);
    EXPECT_EQ(grf.Contents(), expected);
    EXPECT_EQ(grf.records.size(), grf.live.size()) << "each name has one record";
    EXPECT_EQ(grf.header_count, static_cast<int64_t>(grf.records.size()));
    for (const auto& [name, record] : damaged) {
      ASSERT_TRUE(grf.live.contains(name)) << name;
      EXPECT_EQ(grf.records[grf.live.at(name)], record) << name << ": its record changed";
    }
  }

  TempDir dir_;
};

TEST_P(GrfLayoutTest, EveryEntryReads) {
  const std::string path = Fresh();
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  EXPECT_EQ(grf.FileCount(), static_cast<int32_t>(Plain(path).live.size())) << "every live record is read";
  for (const auto& [name, content] : GetParam().Expected()) {
    const TLeaf* leaf = grf.Leaves().Find(name);
    ASSERT_NE(leaf, nullptr) << name;
    EXPECT_EQ(grf.Damage(*leaf) != nullptr, GetParam().damaged_records.contains(name)) << name;
    std::string data;
    if (content == "<damaged>") {
      EXPECT_THROW(grf.ExtractData(leaf, data), ArchiveError) << name;
      continue;
    }
    ASSERT_EQ(grf.ExtractData(leaf, data), kGrfOk) << name;
    EXPECT_EQ(data, content) << name;
  }
}

TEST_P(GrfLayoutTest, AddingKeepsEveryEntry) {
  const std::string path = Fresh();
  const auto damaged = DamagedRecords(Plain(path));
  {
    TGrf grf(true);
    ASSERT_EQ(grf.Open(path), kGrfOk);
    ASSERT_EQ(grf.AddData("data\\new.txt", Sample(99)), kGrfOk);
    ASSERT_EQ(grf.Save(), kGrfOk);
  }
  auto expected = GetParam().Expected();
  expected["data\\new.txt"] = Sample(99);
  ExpectSaved(path, expected, damaged);
}

// Each entry in turn is replaced by data small enough for its slot, and each in turn deleted.
TEST_P(GrfLayoutTest, ReplacingOrDeletingOneEntryKeepsTheOthers) {
  for (const auto& [name, content] : GetParam().Expected()) {
    for (bool replace : {true, false}) {
      SCOPED_TRACE(name + (replace ? ": replaced" : ": deleted"));
      const std::string path = Fresh();
      auto damaged = DamagedRecords(Plain(path));
      {
        TGrf grf(true);
        ASSERT_EQ(grf.Open(path), kGrfOk);
        if (replace)
          ASSERT_EQ(grf.AddData(name, "new"), kGrfOk);
        else
          ASSERT_EQ(grf.DeleteEntry(name), kGrfOk);
        ASSERT_EQ(grf.Save(), kGrfOk);
      }
      auto expected = GetParam().Expected();
      damaged.erase(name);
      if (replace)
        expected[name] = "new";
      else
        expected.erase(name);
      ExpectSaved(path, expected, damaged);
    }
  }
}

TEST_P(GrfLayoutTest, DefragmentingKeepsEveryIntactEntryAndNamesTheOthers) {
  const std::string path = Fresh();
  auto grf = std::make_unique<TGrf>(true);
  ASSERT_EQ(grf->Open(path), kGrfOk);
  std::vector<LeftOutEntry> left_out;
  ASSERT_EQ(DefragmentGrf(grf, path, {}, &left_out), kGrfOk);
  grf.reset();
  std::set<std::string> left_out_names;
  for (const LeftOutEntry& entry : left_out) {
    left_out_names.insert(entry.name);
    EXPECT_FALSE(entry.reason.empty());
  }
  EXPECT_EQ(left_out_names, GetParam().damaged_records);
  auto expected = GetParam().Expected();
  for (const std::string& name : GetParam().damaged_records) expected.erase(name);
  // A stream that inflates whole is kept with the length it really has.
  for (const FixtureEntry& entry : GetParam().archive.entries)
    if (GetParam().wrong_sizes.contains(entry.name)) expected[entry.name] = entry.content;
  ExpectSaved(path, expected, {});
}

// A patch laid out so is merged by its live entries; a damaged one is refused, entry by entry.
TEST_P(GrfLayoutTest, MergingTakesTheLiveEntries) {
  const std::string patch_path = Fresh();
  const std::string game_path = dir_.Path("game.grf");
  {
    TGrf patch(false), game(true);
    ASSERT_EQ(patch.Open(patch_path), kGrfOk);
    ASSERT_EQ(game.Open(game_path), kGrfOk);
    std::string buffer;
    for (const TLeaf* leaf : patch.Leaves()) {
      if (patch.Damage(*leaf))
        EXPECT_THROW(game.AddEntryOf(patch, leaf, buffer), ArchiveError) << leaf->Name;
      else
        ASSERT_EQ(game.AddEntryOf(patch, leaf, buffer), kGrfOk) << leaf->Name;
    }
    ASSERT_EQ(game.Save(), kGrfOk);
  }
  auto expected = GetParam().Expected();
  for (const std::string& name : GetParam().damaged_records) expected.erase(name);
  ExpectSaved(game_path, expected, {});
}

INSTANTIATE_TEST_SUITE_P(OtherTools, GrfLayoutTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) { return info.param.name; });

// Patches of the old versions are read by the same rule: every whole record of their directory.
TEST(GrfLayout, OldVersionsReadEveryRecordWhateverTheCount) {
  TempDir dir;
  for (uint32_t count_field : {2u, 3u, 3u + 7u, 3u + 7u + 4u}) {
    FixtureArchive archive;
    archive.version = 0x103;
    archive.entries = {{"a.spr", Sample(1)}, {"b.gnd", Sample(2)}, {"c.txt", Sample(3)}};
    archive.count_field = count_field;
    TGrf grf(false);
    const std::string path = dir.Write("old.grf", archive.Build());
    if (count_field > 3 + 7) {
      EXPECT_EQ(grf.Open(path), kGrfDirectoryDamaged) << "more records counted than the directory can hold";
      continue;
    }
    ASSERT_EQ(grf.Open(path), kGrfOk) << count_field;
    EXPECT_EQ(grf.FileCount(), 3) << count_field;
    for (const FixtureEntry& entry : archive.entries) {
      std::string data;
      ASSERT_EQ(grf.ExtractData(grf.Leaves().Find(entry.name), data), kGrfOk) << entry.name;
      EXPECT_EQ(data, entry.content) << entry.name;
    }
  }
}

TEST(GrfLayout, ExtractionStreamsWhateverTheEntryInflatesTo) {
  // 64 MiB of one byte deflate to about 64 KiB: it reaches the sink in pieces, never whole.
  FixtureArchive archive;
  archive.entries = {{"big", std::string(size_t{64} << 20, 'z')}};
  TempDir dir;
  const std::string path = dir.Write("big.grf", archive.Build());
  TGrf grf(true);
  ASSERT_EQ(grf.Open(path), kGrfOk);
  size_t total = 0, largest = 0;
  bool all_z = true;
  ASSERT_EQ(grf.ExtractTo(grf.Leaves().Find("big"),
                          [&](std::string_view piece) {
                            total += piece.size();
                            largest = std::max(largest, piece.size());
                            all_z = all_z && piece.find_first_not_of('z') == std::string_view::npos;
                          }),
            kGrfOk);
  EXPECT_EQ(total, size_t{64} << 20);
  EXPECT_TRUE(all_z);
  EXPECT_LE(largest, size_t{1} << 20);
}

}  // namespace
}  // namespace vorn
