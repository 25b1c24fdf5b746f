// An archive change cut off after any single write must leave an archive that opens in its last saved state.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "GrfFixture.h"
#include "archives/ArchiveError.h"
#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "support/ForwardingFile.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Lets the first `budget` writes through, then tears the next one (half its bytes, or none) and from then on
// drops every write, flush, truncation, removal and rename, as if the process had been killed at that point.
class KilledStorage : public GrfStorage {
 public:
  KilledStorage(int budget, bool torn) : budget_(budget), torn_(torn) {}

  int writes() const { return writes_; }
  bool killed() const { return killed_; }

  std::unique_ptr<File> Open(const std::string& path, FileMode mode) override {
    if (killed_ && mode == FileMode::kCreate) return std::make_unique<CutFile>(nullptr, *this);
    std::unique_ptr<File> file = GrfStorage::Open(path, mode);
    return file ? std::make_unique<CutFile>(std::move(file), *this) : nullptr;
  }
  bool Remove(const std::string& path) override { return killed_ || GrfStorage::Remove(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return killed_ || GrfStorage::Rename(from, to);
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
  bool operator==(const State&) const = default;
};

State Read(const std::string& path) {
  State state;
  TGrf grf(true);
  EXPECT_EQ(grf.Open(path), kGrfOk);
  for (const TLeaf* leaf : grf.Leaves()) {
    std::string data;
    EXPECT_EQ(grf.ExtractData(leaf, data), kGrfOk);
    state.contents[std::string(leaf->Name)] = data;
  }
  grf.Close();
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

class GrfJournalTest : public ::testing::TestWithParam<Layout> {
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

TEST_P(GrfJournalTest, EveryCutOffLeavesTheLastSavedState) {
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
  ASSERT_NE(before, after);
  ASSERT_GT(total_writes, 5);

  int rolled_back = 0, committed = 0;
  for (bool torn : {false, true}) {
    for (int budget = 0; budget <= total_writes; ++budget) {
      dir_.Write("data.grf", start);
      {
        KilledStorage storage(budget, torn);
        TGrf grf(true, storage);
        Change(grf, path, true);
        ASSERT_EQ(storage.killed(), budget < total_writes);
      }
      const State state = Read(path);
      EXPECT_TRUE(state == before || state == after)
          << "cut after write " << budget << (torn ? ", torn" : "");
      rolled_back += state == before;
      committed += state == after;
      EXPECT_FALSE(std::filesystem::exists(path + ".journal")) << budget;
    }
  }
  EXPECT_EQ(committed, 2) << "only a completed save commits";
  EXPECT_EQ(rolled_back, 2 * total_writes);
}

TEST_P(GrfJournalTest, UnsavedChangesAreRolledBackOnOpen) {
  const std::string path = dir_.Write("data.grf", Start());
  const State before = Read(path);
  {
    TGrf grf(true);
    Change(grf, path, false);
    EXPECT_TRUE(std::filesystem::exists(path + ".journal"));
    ASSERT_EQ(grf.Open(path), kGrfOk) << "the same object reopens the archive";
    EXPECT_EQ(grf.Leaves().Find("new one"), nullptr);
    Change(grf, path, false);
  }
  EXPECT_EQ(Read(path), before);
}

// After an interrupted change the player may put a fresh archive in place of the damaged one; the old
// journal must not be rolled back into it.
TEST_P(GrfJournalTest, JournalOfAReplacedArchiveIsDropped) {
  const std::string path = dir_.Write("data.grf", Start());
  {
    TGrf grf(true);
    Change(grf, path, false);
  }
  ASSERT_TRUE(std::filesystem::exists(path + ".journal"));
  FixtureArchive fresh;
  fresh.entries = {{"fresh", std::string(900, 'f')}, {"kept", "other"}};
  const std::string fresh_path = dir_.Write("fresh.grf", fresh.Build());
  const State expected = Read(fresh_path);
  std::filesystem::rename(fresh_path, path);
  EXPECT_EQ(Read(path), expected);
  EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
}

TEST_P(GrfJournalTest, DefragmentingCutOffAnywhereKeepsTheEntries) {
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
  struct Case {
    const char* what;
    std::string journal;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"this file's journal", JournalFile(length, identity, {{0, garbage}}), false},
      {"no identity", JournalFile(10, "", {{0, garbage}}), true},
      {"another file's identity", JournalFile(10, identity + "0", {{0, garbage}}), true},
      {"a saved length beyond anything", JournalFile(uint64_t{1} << 62, identity, {{0, garbage}}), true},
      {"a saved length the records do not reach",
       JournalFile(length + 100, identity, {{0, garbage}, {length, "xx"}}), true},
      {"a record beyond the saved length", JournalFile(length, identity, {{0, garbage}, {length - 1, "xx"}}),
       true},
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
    EXPECT_EQ(grf.JournalDropped(), c.dropped);
    EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
    EXPECT_EQ(opened, c.dropped ? kGrfOk : kGrfNotGrf);
    EXPECT_EQ(dir.Read("data.grf"), c.dropped ? start : garbage + start.substr(garbage.size()));
  }
}

// Records the order of the journal's flushes, removal and directory syncs.
class JournalEventStorage : public GrfStorage {
 public:
  std::vector<std::string> events;

  std::unique_ptr<File> Open(const std::string& path, FileMode mode) override {
    std::unique_ptr<File> file = GrfStorage::Open(path, mode);
    if (!file || !IsJournal(path)) return file;
    return std::make_unique<FlushRecordingFile>(std::move(file), events);
  }
  bool Remove(const std::string& path) override {
    if (IsJournal(path)) events.push_back("remove");
    return GrfStorage::Remove(path);
  }
  void SyncDirectoryOf(const std::string& path) override {
    if (IsJournal(path)) events.push_back("sync directory");
    GrfStorage::SyncDirectoryOf(path);
  }

 private:
  static bool IsJournal(const std::string& path) { return path.ends_with(".journal"); }

  class FlushRecordingFile : public ForwardingFile {
   public:
    FlushRecordingFile(std::unique_ptr<File> file, std::vector<std::string>& events)
        : ForwardingFile(std::move(file)), events_(events) {}
    bool Flush() override {
      events_.push_back("flush");
      return ForwardingFile::Flush();
    }

   private:
    std::vector<std::string>& events_;
  };
};

// A power loss must not take the journal's name away while the archive is being overwritten, nor bring it
// back after the commit: its directory is synced after it is first flushed and after it is removed.
TEST_P(GrfJournalTest, JournalCreationAndRemovalReachTheDirectory) {
  const std::string path = dir_.Path("data.grf");
  dir_.Write("data.grf", Start());
  JournalEventStorage storage;
  TGrf grf(true, storage);
  Change(grf, path, true);
  ASSERT_GE(storage.events.size(), 4u);
  EXPECT_EQ(storage.events[0], "flush");
  EXPECT_EQ(storage.events[1], "sync directory");
  EXPECT_EQ(std::vector<std::string>(storage.events.end() - 2, storage.events.end()),
            (std::vector<std::string>{"remove", "sync directory"}));
}

// The first flush of the archive itself (not of its journal) fails, as on a disk that cannot take the data;
// later ones succeed.
class FirstFlushFailsStorage : public GrfStorage {
 public:
  std::unique_ptr<File> Open(const std::string& path, FileMode mode) override {
    std::unique_ptr<File> file = GrfStorage::Open(path, mode);
    if (!file || path.ends_with(".journal")) return file;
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
TEST_P(GrfJournalTest, AFailedFlushOfTheEntriesCommitsNothing) {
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
  EXPECT_EQ(Read(path), before);
}

INSTANTIATE_TEST_SUITE_P(DirectoryPlacement, GrfJournalTest,
                         ::testing::Values(Layout{"DirectoryIsTail", false, true},
                                           Layout{"EntriesBehindDirectory", true, true},
                                           Layout{"EntriesBehindDirectoryNothingAppended", true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorn
