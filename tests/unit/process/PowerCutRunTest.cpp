// Whole patch runs on a disk that loses its cache at a power cut, cut before every flush and every folder
// sync of the run. What the power leaves must hold a committed state, as any reader finds it: each archive
// opens with a plain reader as with ours and holds a state some run reaches from the status file's id on,
// every file of a patch that the status file records is there, and the next run ends as an uninterrupted
// run does.
#include <zlib.h>

#include <cctype>
#include <filesystem>

#include "RunFixture.h"
#include "process/Crc32.h"
#include "support/CrashStorage.h"
#include "support/FailingStorage.h"
#include "support/FullDisk.h"
#include "support/PlainGrf.h"

namespace vorn {
namespace {

using Entries = std::map<std::string, std::string>;
using Tree = std::map<std::string, std::string>;  // every file of the game folder: its path and bytes

// A server that names each file's length and version, so that a download cut off resumes where it
// stopped. Those in `cut_once` are cut off half-way through their first transfer.
class ResumingServer : public Transport {
 public:
  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    std::string body;
    bool cut;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto file = files.find(request.url);
      if (file == files.end()) return TransferResult{false, 404, "Not Found"};
      body = file->second;
      cut = cut_once.erase(request.url) > 0;
    }
    TransferHead head{0, body.size(), "version 1"};
    if (request.resume_from > 0 && request.resume_from < body.size() && request.validator == head.validator)
      head.offset = request.resume_from;
    if (request.on_start && !request.on_start(head)) return TransferResult{false, 200, "refused"};
    const size_t end = cut ? body.size() / 2 : body.size();
    const size_t from = static_cast<size_t>(std::min<uint64_t>(head.offset, end));
    if (!sink(body.data() + from, end - from)) return TransferResult{false, 200, "sink"};
    progress(end, body.size());
    return cut ? TransferResult{false, 200, "connection cut"} : TransferResult{true, 200, ""};
  }
  void Cancel() override {}

  std::map<std::string, std::string> files;
  std::set<std::string> cut_once;

 private:
  std::mutex mutex_;
};

std::string Sum(const std::string& bytes) {
  return FormatCrc32(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The names of the files in which two game folders differ.
std::string Differences(const Tree& found, const Tree& expected) {
  std::string names;
  for (const auto& [name, bytes] : found)
    if (!expected.count(name))
      names += " extra " + name + ";";
    else if (expected.at(name) != bytes)
      names += " different " + name + ";";
  for (const auto& [name, bytes] : expected)
    if (!found.count(name)) names += " missing " + name + ";";
  return names;
}

constexpr uint32_t kPatches = 6;

class PowerCutRunTest : public RunFixture {
 protected:
  PowerCutRunTest() {
    // The patches of every kind (FullDisk.h), then one into another archive and one back into the first.
    TempDir build;
    WriteFullDiskPatches(build);
    AssWriter other(build.Path("five.vorn"), 48, kAssIntoGrf, "other.grf");
    other.AddFile("data\\five.txt", SampleContent(3000, 5));
    other.Finish();
    WriteGrf(build.Path("six.gpf"), {{"data\\six.txt", SampleContent(5000, 6)}});
    for (const char* name : {"one.gpf", "two.vorn", "three.vorn", "four.rgz", "five.vorn", "six.gpf"})
      site_[std::string(kFiles) + name] = build.Read(name);
    site_[std::string(kFiles) + "game.exe"] = kClient;
    site_[std::string(kBase) + "core.ini"] =
        "[Patch]\nPatchList=plist.txt\nClientSum=" + Sum(kClient) + "\nClientURL=game.exe\n";
  }

  static std::string List(uint32_t count) {
    static const char* const kNames[kPatches] = {"one.gpf",  "two.vorn",  "three.vorn",
                                                 "four.rgz", "five.vorn", "six.gpf"};
    std::string list;
    for (uint32_t id = 1; id <= count; ++id) list += std::to_string(id) + " " + kNames[id - 1] + "\n";
    return list;
  }

  void NewGame() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
      std::filesystem::remove_all(entry.path());
    dir.Write("data.grf", DirectoryInTheMiddle().Build());
    dir.Write("patcher.exe", "the patcher");
  }

  // A run of the first `count` patches on `storage`, whose downloads in `cut` are cut off once; true when
  // it ended as a success. `message` receives its final text.
  bool Patch(uint32_t count, Storage& storage, const std::set<std::string>& cut, std::string& message) {
    ResumingServer site;
    site.files = site_;
    site.files[std::string(kBase) + "plist.txt"] = List(count);
    site.cut_once = cut;
    RecordingView watcher;
    TOptions settings(Config(), dir.root() + "/");
    settings.LangPatchingComplete = "Patching complete";
    RunSetup setup{dir.Path("patcher.exe"), true, NoPause};
    // The clock stands still: patches share a commit until one goes into another archive.
    setup.clock = [] { return std::chrono::steady_clock::time_point(); };
    setup.storage = &storage;
    {
      TPatchRun patching(settings, watcher, ConnectionsTo(site), setup);
      patching.FormShow();
      patching.WaitIdle();
      patching.FormCloseQuery();
    }
    if (watcher.ends.size() != 1) {
      message = "<" + std::to_string(watcher.ends.size()) + " ends>";
      return false;
    }
    message = watcher.ends[0].second;
    return watcher.ends[0].first;
  }

  // Every file of the game folder with its bytes; an archive with its entries, wherever they lie. A
  // download of an applied patch that a power cut brought back (its removal never reached the disk) is no
  // part of the game: the run writes that name anew whenever it fetches the patch.
  Tree GameFolder() const {
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.root())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(entry.path(), dir.root()).generic_string();
      if (name.starts_with("tmp") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3])) &&
          name.find('/') == std::string::npos)
        continue;
      if (!name.ends_with(".grf")) {
        tree[name] = dir.Read(name);
        continue;
      }
      for (const auto& [entry_name, data] : GrfEntries(entry.path().string()))
        tree[name] += entry_name + '\0' + data + '\0';
    }
    return tree;
  }

  // The id the status file claims; 0 without a status file.
  uint32_t ClaimedId() const { return std::filesystem::exists(dir.Path("vorn.ace")) ? StoredLastId(dir) : 0; }

  // The archive's entries as a plain reader and ours find them, which must agree; none when it is absent.
  Entries Archive(const std::string& name) const {
    const std::string path = dir.Path(name);
    if (!std::filesystem::exists(path)) return {};
    std::optional<PlainGrf> plain = ReadPlainGrf(path);
    EXPECT_TRUE(plain.has_value()) << "a plain reader cannot read " << name;
    const Entries ours = GrfEntries(path);
    if (plain) EXPECT_TRUE(plain->Contents() == ours) << "a plain reader finds another state of " << name;
    return ours;
  }

  // Runs the patches one count after the other on fresh games, for the states that runs reach.
  void RunUninterrupted() {
    std::string message;
    for (uint32_t count = 0; count <= kPatches; ++count) {
      NewGame();
      ASSERT_TRUE(Patch(count, Storage::System(), kCut, message)) << message;
      ASSERT_EQ(ClaimedId(), count);
      after_[count] = GameFolder();
      for (const std::string& name : kArchives) archives_after_[count][name] = Archive(name);
    }
    // The patch that first wrote each file of the finished game, outside the archives, the status file and
    // the client.
    for (const auto& [file, bytes] : Finished())
      for (uint32_t count = 1; count <= kPatches; ++count)
        if (!after_[count - 1].count(file) && after_[count].count(file) && after_[count].at(file) == bytes &&
            file != "vorn.ace" && file != "game.exe" && !file.ends_with(".grf")) {
          written_by_[file] = count;
          break;
        }
    ASSERT_EQ(written_by_.size(), 2u) << "the files of the VORN and RGZ patches";
  }

  const Tree& Finished() const { return after_[kPatches]; }

  // The game folder as it is holds a committed state: each archive one that a run reaches from the id the
  // status file claims on, and every file of the patches that it claims.
  void ExpectCommittedState() {
    const uint32_t claimed = ClaimedId();
    ASSERT_LE(claimed, kPatches);
    for (const std::string& name : kArchives) {
      const Entries held = Archive(name);
      bool committed = false;
      for (uint32_t count = claimed; count <= kPatches; ++count)
        committed |= archives_after_[count][name] == held;
      EXPECT_TRUE(committed) << name << " holds no state a run reaches from patch " << claimed;
    }
    const Tree folder = GameFolder();
    for (const auto& [file, patch] : written_by_)
      if (patch <= claimed)
        EXPECT_TRUE(folder.count(file) && folder.at(file) == Finished().at(file))
            << file << " of patch " << patch << " is missing, the status file claims " << claimed;
  }

  // The next run, on the system's storage, ends as an uninterrupted run does.
  void ExpectTheNextRunFinishes() {
    std::string message;
    EXPECT_TRUE(Patch(kPatches, Storage::System(), {}, message)) << message;
    EXPECT_TRUE(GameFolder() == Finished())
        << "the next run ends otherwise than an uninterrupted one:" << Differences(GameFolder(), Finished());
  }

  static constexpr const char* kClient = "the new client";
  const std::vector<std::string> kArchives = {"data.grf", "other.grf"};
  // Downloads cut off once, half-way: each resumes where it stopped.
  const std::set<std::string> kCut = {std::string(kFiles) + "one.gpf", std::string(kFiles) + "four.rgz"};
  std::map<std::string, std::string> site_;
  std::vector<Tree> after_ = std::vector<Tree>(kPatches + 1);  // the game folder after the first k patches
  std::vector<std::map<std::string, Entries>> archives_after_ =
      std::vector<std::map<std::string, Entries>>(kPatches + 1);
  std::map<std::string, uint32_t> written_by_;
};

TEST_F(PowerCutRunTest, EveryCutLeavesACommittedStateAndTheNextRunFinishes) {
  RunUninterrupted();
  NewGame();
  CrashStorage storage;
  std::string message;
  ASSERT_TRUE(Patch(kPatches, storage, kCut, message)) << message;
  EXPECT_TRUE(GameFolder() == Finished()) << Differences(GameFolder(), Finished());
  storage.record = false;
  std::vector<CrashStorage::Image> images = std::move(storage.images);
  for (CrashStorage::Tear tear : CrashStorage::kTears) images.push_back(storage.Cut(tear));
  ASSERT_GE(images.size(), 100u);

  for (const CrashStorage::Image& image : images) {
    SCOPED_TRACE("power cut " + image.moment);
    storage.Restore(image);
    ExpectCommittedState();
    ExpectTheNextRunFinishes();
    if (HasFailure()) break;
  }
  RecordProperty("power_cuts", static_cast<int>(images.size()));
}

// Each operation of the storage fails once, in turn, across a whole run: the run ends with a message that
// names what could not be written (or finishes, where the failure harms nothing), nothing committed is
// lost, and the next run finishes the job.
TEST_F(PowerCutRunTest, EveryFailedOperationEndsClearlyAndTheNextRunFinishes) {
  RunUninterrupted();
  NewGame();
  FailingStorage counting;
  std::string message;
  ASSERT_TRUE(Patch(kPatches, counting, kCut, message)) << message;
  int faults = 0;
  for (FailingStorage::Operation operation : FailingStorage::kOperations) {
    const int count = counting.Count(operation);
    for (int index = 0; index < count; ++index) {
      SCOPED_TRACE(std::string(FailingStorage::Name(operation)) + " " + std::to_string(index) + " of " +
                   std::to_string(count) + " fails");
      NewGame();
      FailingStorage storage(operation, index);
      const bool finished = Patch(kPatches, storage, kCut, message);
      ++faults;
      ASSERT_FALSE(storage.Failed().empty());
      // A patch that cannot be opened ends the run with the message for its kind (an RGZ bundle's is the
      // internal error's). Every other failure names the file of the game folder that could not be written
      // (a download by its own name) and the disk's reason; a folder that could not be made, the folder, or
      // the file that needed it with the reason that it has no folder.
      if (!finished && operation != FailingStorage::Operation::kOpen) {
        const std::string prefix = "Cannot write " + dir.root() + "/";
        const bool folder = operation == FailingStorage::Operation::kCreateDirectories;
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        const std::string named = message.substr(13, message.rfind(": ") - 13);
        EXPECT_TRUE(folder || storage.Failed().starts_with(named)) << message;
        EXPECT_TRUE(message.ends_with(": Input/output error.") ||
                    (folder && message.ends_with(": No such file or directory.")))
            << message;
      }
      if (!finished) EXPECT_FALSE(message.empty()) << "failed on " << storage.Failed();
      ExpectCommittedState();
      ExpectTheNextRunFinishes();
      if (HasFailure()) return;
    }
  }
  RecordProperty("faults", faults);
}

}  // namespace
}  // namespace vorn
