// An archive change cut off at any moment, by a kill (every write done so far stays) or by a power cut
// (only what was flushed stays, and any part of the rest), leaves a file that every reader, ours without any
// rollback as well as a plain one, finds in its last saved state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "GrfFixture.h"
#include "archives/ArchiveError.h"
#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "support/CrashStorage.h"
#include "support/ForwardingFile.h"
#include "support/PlainGrf.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Lets the first `budget` writes through, then tears the next one (half its bytes, or none) and from then on
// drops every write, flush, truncation, removal and rename, as if the process had been killed at that point.
class KilledStorage : public Storage {
 public:
  KilledStorage(int budget, bool torn) : budget_(budget), torn_(torn) {}

  int writes() const { return writes_; }
  bool killed() const { return killed_; }

  std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error) override {
    if (killed_ && mode == FileMode::kCreate) return std::make_unique<CutFile>(nullptr, *this);
    std::unique_ptr<File> file = Storage::Open(path, mode, error);
    return file ? std::make_unique<CutFile>(std::move(file), *this) : nullptr;
  }
  bool Remove(const std::string& path) override { return killed_ || Storage::Remove(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return killed_ || Storage::Rename(from, to);
  }

 private:
  class CutFile : public File {
   public:
    CutFile(std::unique_ptr<File> file, KilledStorage& storage) : file_(std::move(file)), storage_(storage) {}
    int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
      return file_ ? file_->ReadAt(offset, data, size) : 0;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size) override {
      size_t allowed = storage_.Allow(size);
      return allowed == 0 || file_->WriteAt(offset, data, allowed);
    }
    int64_t Size() override { return file_ ? file_->Size() : 0; }
    bool Truncate(uint64_t size) override { return storage_.killed_ || file_->Truncate(size); }
    bool Flush() override { return storage_.killed_ || file_->Flush(); }
    std::string Identity() override { return file_ ? file_->Identity() : std::string(); }

   private:
    std::unique_ptr<File> file_;
    KilledStorage& storage_;
  };

  // How many bytes of a write of `size` reach the file.
  size_t Allow(size_t size) {
    if (killed_) return 0;
    if (writes_ == budget_) {
      killed_ = true;
      return torn_ ? size / 2 : 0;
    }
    ++writes_;
    return size;
  }

  int budget_;
  bool torn_;
  int writes_ = 0;
  bool killed_ = false;
};

struct State {
  std::string bytes;
  std::map<std::string, std::string> contents;
};

// The archive as our reader finds it, which a plain reader, without any rollback, must find the same.
State Read(const std::string& path) {
  State state;
  std::optional<PlainGrf> plain = ReadPlainGrf(path);
  EXPECT_TRUE(plain.has_value()) << "a plain reader cannot read " << path;
  {
    TGrf grf(true);
    EXPECT_EQ(grf.Open(path), kGrfOk);
    for (const TLeaf* leaf : grf.Leaves()) {
      std::string data;
      EXPECT_EQ(grf.ExtractData(leaf, data), kGrfOk);
      state.contents[std::string(leaf->Name)] = data;
    }
  }
  if (plain) EXPECT_EQ(plain->Contents(), state.contents) << "a plain reader finds another state";
  std::unique_ptr<File> file = File::Open(path, FileMode::kRead);
  state.bytes.resize(static_cast<size_t>(file->Size()));
  file->ReadExactAt(0, state.bytes.data(), state.bytes.size());
  return state;
}

// Where the saved archive keeps its directory, and what the change does.
struct Layout {
  const char* name;
  bool entries_behind_directory;  // the directory lies in the middle of the file, as other tools leave it
  bool appends;  // the change writes new data; otherwise it only replaces in place and deletes
};

// A change of every kind the layout allows: replacement in place, new entries at the directory position
// (or the end of the file), a replacement that grows, deletions, then the save.
void Change(TGrf& grf, const std::string& path, const Layout& layout, bool save) {
  ASSERT_EQ(grf.Open(path), kGrfOk);
  grf.AddPacked("replaced in place", Compress("short"), 5);
  if (layout.appends) {
    grf.AddPacked("new one", Compress(std::string(3000, 'n')), 3000);
    grf.AddPacked("grows", Compress(std::string(2000, 'g') + "grown", 0), 2005);
  } else {
    grf.AddPacked("behind, coded", Compress("in place"), 8);
    grf.DeleteEntry("last");
  }
  grf.DeleteEntry("deleted");
  if (layout.appends) grf.AddPacked("new two", Compress("two"), 3);
  if (save) grf.Save();
}

class GrfCommitTest : public ::testing::TestWithParam<Layout> {
 protected:
  // The saved archive every run starts from.
  std::string Start() {
    FixtureArchive archive;
    archive.entries = {{"replaced in place", std::string(500, 'r') + "original"},
                       {"grows", "small"},
                       {"deleted", "bye"},
                       {"kept", std::string(700, 'k')}};
    if (GetParam().entries_behind_directory) {
      archive.entries[2].after_directory = archive.entries[3].after_directory = true;
      archive.entries[3].gap_before = 300;
      archive.entries.push_back(
          {"behind, coded", std::string(900, 'c') + "coded", GrfFileEntry | GrfMixedCrypt, 0, 300, {}, true});
      archive.entries.push_back({"last", std::string(400, 'l'), GrfFileEntry, 0, 0, {}, true});
    }
    return archive.Build();
  }
  void Change(TGrf& grf, const std::string& path, bool save) { vorn::Change(grf, path, GetParam(), save); }
  TempDir dir_;
};

TEST_P(GrfCommitTest, EveryKillLeavesTheLastSavedState) {
  const std::string path = dir_.Path("data.grf");
  const std::string start = Start();
  dir_.Write("data.grf", start);
  const State before = Read(path);
  int total_writes;
  {
    KilledStorage counting(1 << 30, false);
    TGrf grf(true, counting);
    Change(grf, path, true);
    total_writes = counting.writes();
  }
  const State after = Read(path);
  ASSERT_NE(before.contents, after.contents);
  ASSERT_GE(total_writes, 3);

  for (bool torn : {false, true}) {
    bool committed = false;
    for (int budget = 0; budget <= total_writes; ++budget) {
      dir_.Write("data.grf", start);
      {
        KilledStorage storage(budget, torn);
        TGrf grf(true, storage);
        Change(grf, path, true);
        ASSERT_EQ(storage.killed(), budget < total_writes);
      }
      const State state = Read(path);
      const std::string where = "cut after write " + std::to_string(budget) + (torn ? ", torn" : "");
      EXPECT_TRUE(state.contents == before.contents || state.contents == after.contents) << where;
      // The one write of the header commits: from there on every cut keeps the new state.
      if (committed) EXPECT_EQ(state.contents, after.contents) << where;
      committed = state.contents == after.contents;
      EXPECT_FALSE(std::filesystem::exists(path + ".journal")) << where;
    }
    EXPECT_TRUE(committed);
  }
}

// A power cut before any write, truncation, flush or folder sync of the save, keeping any part of what was
// written since the last flush (CrashStorage).
TEST_P(GrfCommitTest, EveryPowerCutLeavesTheLastSavedState) {
  const std::string path = dir_.Path("data.grf");
  dir_.Write("data.grf", Start());
  const State before = Read(path);
  CrashStorage storage;
  storage.before_writes = true;
  {
    TGrf grf(true, storage);
    Change(grf, path, true);
  }
  storage.record = false;
  std::vector<CrashStorage::Image> images = std::move(storage.images);
  for (CrashStorage::Tear tear : CrashStorage::kTears) images.push_back(storage.Cut(tear));
  const State after = Read(path);
  ASSERT_NE(before.contents, after.contents);

  // Once the disk holds the commit whatever else it lost, every later cut keeps the new state.
  bool committed = false;
  for (const CrashStorage::Image& image : images) {
    storage.Restore(image);
    const State state = Read(path);
    const std::string where = "power cut " + image.moment;
    EXPECT_TRUE(state.contents == before.contents || state.contents == after.contents) << where;
    if (committed) EXPECT_EQ(state.contents, after.contents) << where << ": the commit was flushed";
    committed |= image.tear == CrashStorage::Tear::kNothing && state.contents == after.contents;
  }
  EXPECT_TRUE(committed);
}

TEST_P(GrfCommitTest, UnsavedChangesAreNotInTheFile) {
  const std::string path = dir_.Write("data.grf", Start());
  const State before = Read(path);
  {
    TGrf grf(true);
    Change(grf, path, false);
    EXPECT_EQ(ReadPlainGrf(path)->Contents(), before.contents) << "as another reader finds it meanwhile";
    ASSERT_EQ(grf.Open(path), kGrfOk) << "the same object reopens the archive";
    EXPECT_EQ(grf.Leaves().Find("new one"), nullptr);
    Change(grf, path, false);
  }
  EXPECT_EQ(Read(path).contents, before.contents);
  EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
}

TEST_P(GrfCommitTest, DefragmentingCutOffAnywhereKeepsTheEntries) {
  const std::string path = dir_.Path("data.grf");
  const std::string start = Start();
  dir_.Write("data.grf", start);
  const State before = Read(path);
  for (int budget = 0;; ++budget) {
    dir_.Write("data.grf", start);
    bool killed;
    {
      KilledStorage storage(budget, true);
      auto grf = std::make_unique<TGrf>(true, storage);
      ASSERT_EQ(grf->Open(path), kGrfOk);
      try {
        DefragmentGrf(grf, path);
      } catch (const ArchiveError&) {
        EXPECT_TRUE(storage.killed()) << "only a process already cut off may see its files missing";
      }
      killed = storage.killed();
    }
    const State state = Read(path);
    EXPECT_EQ(state.contents, before.contents) << "cut after write " << budget;
    if (!killed) {
      EXPECT_NE(state.bytes, before.bytes);
      break;
    }
  }
}

// Only a journal written for this very file is rolled into it. A planted one (a patch may write files
// beside the archive) or one that could not have been written for the saved state is dropped and reported,
// and never makes the archive unopenable.
TEST(GrfJournalPlanting, OnlyAJournalOfThisFileIsApplied) {
  TempDir dir;
  FixtureArchive fixture;
  fixture.entries = {{"kept", std::string(700, 'k')}, {"other", "other"}};
  const std::string start = fixture.Build();
  const std::string path = dir.Write("data.grf", start);
  const std::string identity = File::Open(path, FileMode::kRead)->Identity();
  ASSERT_FALSE(identity.empty());
  const uint64_t length = start.size();
  // What each journal puts back when it is applied: a header that no longer opens.
  const std::string garbage = "0123456789";
  const std::string ours = JournalFile(length, identity, {{0, garbage}});
  std::string wrong_checksum = ours;
  wrong_checksum[17 + identity.size()] ^= 1;  // the first byte of the header's CRC
  struct Case {
    const char* what;
    std::string journal;
    bool applied;
    bool reported;  // JournalDropped(): a whole journal that was not applied
  };
  const std::vector<Case> cases = {
      {"this file's journal", ours, true, false},
      {"no identity", JournalFile(10, "", {{0, garbage}}), false, true},
      {"another file's identity", JournalFile(10, identity + "0", {{0, garbage}}), false, true},
      {"a saved length beyond anything", JournalFile(uint64_t{1} << 62, identity, {{0, garbage}}), false,
       true},
      {"a saved length the records do not reach",
       JournalFile(length + 100, identity, {{0, garbage}, {length, "xx"}}), false, true},
      {"a record beyond the saved length", JournalFile(length, identity, {{0, garbage}, {length - 1, "xx"}}),
       false, true},
      // A header that never fully reached the disk: the archive was not touched yet.
      {"a header whose checksum is wrong", wrong_checksum, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Written over the archive in place, so that it keeps its identity.
      std::unique_ptr<File> archive = File::Open(path, FileMode::kReadWrite);
      ASSERT_TRUE(archive->WriteAt(0, start.data(), start.size()));
    }
    dir.Write("data.grf.journal", c.journal);
    TGrf grf(true);
    const int opened = grf.Open(path);
    EXPECT_EQ(grf.JournalDropped(), c.reported);
    EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
    EXPECT_EQ(opened, c.applied ? kGrfNotGrf : kGrfOk);
    EXPECT_EQ(dir.Read("data.grf"), c.applied ? garbage + start.substr(garbage.size()) : start);
  }
}

// The first flush of the archive fails, as on a disk that cannot take the data; later ones succeed.
class FirstFlushFailsStorage : public Storage {
 public:
  std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error) override {
    std::unique_ptr<File> file = Storage::Open(path, mode, error);
    if (!file) return file;
    return std::make_unique<FlushFailingFile>(std::move(file), failed_);
  }

 private:
  class FlushFailingFile : public ForwardingFile {
   public:
    FlushFailingFile(std::unique_ptr<File> file, bool& failed)
        : ForwardingFile(std::move(file)), failed_(failed) {}
    bool Flush() override { return std::exchange(failed_, true) && ForwardingFile::Flush(); }

   private:
    bool& failed_;
  };
  bool failed_ = false;
};

// Save flushes the entries' data while it compresses the directory; when that flush fails, nothing is
// committed, however the later flushes go.
TEST_P(GrfCommitTest, AFailedFlushOfTheEntriesCommitsNothing) {
  const std::string path = dir_.Write("data.grf", Start());
  const State before = Read(path);
  {
    FirstFlushFailsStorage storage;
    TGrf grf(true, storage);
    try {
      Change(grf, path, true);
      ADD_FAILURE() << "the save committed";
    } catch (const FileWriteError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    EXPECT_THROW(grf.Save(), FileWriteError);
  }
  EXPECT_EQ(Read(path).contents, before.contents);
}

INSTANTIATE_TEST_SUITE_P(DirectoryPlacement, GrfCommitTest,
                         ::testing::Values(Layout{"DirectoryIsTail", false, true},
                                           Layout{"EntriesBehindDirectory", true, true},
                                           Layout{"EntriesBehindDirectoryNothingAppended", true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
