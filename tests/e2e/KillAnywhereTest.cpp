// `vorn patch` killed with SIGKILL at moments spread over the steps of a run that applies every kind of patch
// to a game archive another tool wrote (its directory in the middle of the file, entries behind it), and then
// a batch of small patches that share their commits. After each kill the archives must hold a state some
// uninterrupted run reaches, never behind the id in the status file, and the next run must finish exactly
// as an uninterrupted one.
//
// The moments come from a seed printed with every run; VORN_KILL_SEED=<seed> replays them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "harness/WebServer.h"
#include "support/TempDir.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 20;
constexpr uint32_t kKindCount = 8;     // one patch of each kind first
constexpr uint32_t kBatchCount = 150;  // then small GPF patches, committed together
constexpr uint32_t kPatchCount = kKindCount + kBatchCount;

// Entries of both archives ("data.grf:NAME", "other.grf:NAME") and every other file of the game directory
// ("file:PATH"), with their contents.
using GameState = std::map<std::string, std::string>;

std::string Bytes(std::mt19937& random, size_t size) {
  // Half random, half repeated, so entries compress somewhat as real game data does.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 2 ? random() : i / 64);
  return bytes;
}

void ReadArchive(const std::string& path, const std::string& label, GameState& state) {
  if (!fs::exists(path)) return;
  TGrf grf(false);
  ASSERT_EQ(grf.Open(path), kGrfOk) << label << " does not open";
  THashCursor cursor;
  while (TLeaf* leaf = grf.Leaves().NextLeaf(cursor)) {
    if (!(leaf->Flags & 0x01)) continue;
    std::string data;
    ASSERT_EQ(grf.ExtractData(leaf, data), 0) << label << ": " << leaf->Name;
    state[label + ":" + std::string(leaf->Name)] = std::move(data);
  }
}

GameState ArchivesOf(const TempDir& game) {
  GameState state;
  ReadArchive(game.Path("data.grf"), "data.grf", state);
  ReadArchive(game.Path("other.grf"), "other.grf", state);
  return state;
}

// Archives and files; the status file is compared through its id.
GameState WholeGame(const TempDir& game) {
  GameState state = ArchivesOf(game);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game.root())) {
    std::string name = fs::relative(entry.path(), game.root()).string();
    if (!entry.is_regular_file() || name == "data.grf" || name == "other.grf" || name == "vorn.ace") continue;
    state["file:" + name] = game.Read(name);
  }
  return state;
}

uint32_t StatusId(const TempDir& game) {
  std::string status = game.Read("vorn.ace");
  if (status.empty()) return 0;
  if (status.size() < 15) return UINT32_MAX;
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
  return id;
}

// One `vorn patch` process. Its status lines come through a pipe, so that a test follows the run's progress
// as it happens.
class PatchProcess {
 public:
  explicit PatchProcess(const std::string& game_dir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("no pipe for the run's output");
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(out[1], STDERR_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0) _exit(127);
      close(out[0]);
      close(out[1]);
      execl(VORN_CLI, VORN_CLI, "patch", "--dir", game_dir.c_str(), "--defrag", "yes", nullptr);
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
  }
  ~PatchProcess() {
    if (output_) std::fclose(output_);
    std::free(line_);
  }
  PatchProcess(const PatchProcess&) = delete;
  PatchProcess& operator=(const PatchProcess&) = delete;

  // Reads the output up to the next line that marks a step of the run; false once the output has ended.
  // Lines that give the transfer rate come and go with timing and mark no step.
  bool NextStep() {
    for (;;) {
      const ssize_t length = getline(&line_, &capacity_, output_);
      if (length <= 0) return false;
      const std::string_view line(line_, static_cast<size_t>(length));
      text_ += line;
      if (line.find(" [") == std::string_view::npos || !line.ends_with("/S]\n")) return true;
    }
  }
  // The exit code, or -SIGNAL.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The output read so far.
  const std::string& Text() const { return text_; }

 private:
  pid_t pid_;
  FILE* output_ = nullptr;
  char* line_ = nullptr;
  size_t capacity_ = 0;
  std::string text_;
};

class KillAnywhere : public testing::Test {
 protected:
  KillAnywhere() : web(site.root()) {
    std::mt19937 random(7);
    // 1: a VORN that appends nothing to the game archive: a delete and replacements in place on both sides
    // of its directory. The save at the next checkpoint writes the directory.
    {
      AssWriter writer(site.Path("trim.vorn"), 48, kAssIntoGrf, "");
      writer.AddDelete("data\\front.spr");
      writer.AddFile("data\\behind.txt", "smaller");
      writer.AddFile("data\\mixed.act", "no longer coded");
      writer.Finish();
    }
    // 2: a GPF merged into the game archive, with one entry large enough to be copied file to file.
    MakeGpf("base.gpf", random, 0, 1200, 300000);
    // 3: a VORN into the open game archive: replacements, new entries and deletes.
    {
      AssWriter writer(site.Path("change.vorn"), 48, kAssIntoGrf, "");
      for (int i = 0; i < 300; ++i) writer.AddFile(EntryName(i * 3), Bytes(random, 3000));
      for (int i = 0; i < 200; ++i) writer.AddDelete(EntryName(i * 3 + 1));
      writer.AddDelete("data\\never-there.txt");
      writer.AddFile("data\\new.txt", "new entry");
      writer.Finish();
    }
    // 4: a VORN into another archive, which saves the game archive first.
    {
      AssWriter writer(site.Path("other.vorn"), 48, kAssIntoGrf, "other.grf");
      for (int i = 0; i < 400; ++i) writer.AddFile(EntryName(i), Bytes(random, 2500));
      writer.Finish();
    }
    // 5: client files, one of them in a new folder, and a delete.
    {
      AssWriter writer(site.Path("files.vorn"), 48, kAssClientFiles, "");
      writer.AddFile("bin\\tool.dll", Bytes(random, 200000));
      writer.AddFile("readme.txt", "read me");
      writer.AddDelete("old.txt");
      writer.Finish();
    }
    // 6: an RGZ bundle.
    {
      RgzWriter writer(site.Path("bundle.rgz"));
      writer.AddFile("music\\theme.bin", Bytes(random, 300000));
      writer.AddFile("readme.txt", "read me again");
      writer.Finish();
    }
    // 7: a GPF replacing most of the game archive, leaving it fragmented enough for the defragment offer
    // at the checkpoint before 8 and at the end. Its large entry is copied into the place of patch 2's.
    MakeGpf("replace.gpf", random, 0, 1000, 250000);
    MakeGpf("last.gpf", random, 1100, 1300);
    // 9 and on: small patches of four entries, each replacing one the batch shares.
    for (uint32_t i = 0; i < kBatchCount; ++i) MakeSmallGpf(i, random);
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n[Misc]\nFragmentLimit=20\n");
  }

  static std::string EntryName(int i) { return "data\\sprite\\" + std::to_string(i) + ".spr"; }
  static std::string BatchName(uint32_t i) { return "small" + std::to_string(i) + ".gpf"; }

  void MakeGpf(const std::string& name, std::mt19937& random, int first, int end, size_t large_size = 0) {
    TGrf grf(false);
    grf.CreateEmpty(site.Path(name));
    for (int i = first; i < end; ++i) grf.AddData(EntryName(i), Bytes(random, 2000 + random() % 6000));
    if (large_size > 0) grf.AddData("data\\large.bin", Bytes(random, large_size));
    ASSERT_EQ(grf.Save(), kGrfOk);
  }

  // A patch of four small entries, one of them replacing one the batch shares; `batch` keeps them.
  void MakeSmallGpf(uint32_t i, std::mt19937& random) {
    std::map<std::string, std::string> entries{{"data\\batch.txt", "batch " + std::to_string(i)}};
    for (uint32_t j = 0; j < 3; ++j)
      entries[EntryName(static_cast<int>(2000 + i * 3 + j))] = Bytes(random, 1500);
    TGrf grf(false);
    grf.CreateEmpty(site.Path(BatchName(i)));
    for (const auto& [name, data] : entries) grf.AddData(name, data);
    ASSERT_EQ(grf.Save(), kGrfOk);
    batch.push_back(std::move(entries));
  }

  // A game directory holding the configuration, the game archive and a file that patch 5 deletes.
  void NewGame(TempDir& game) {
    game.Write("data.grf", DirectoryInTheMiddle().Build());
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n"
                                 "client_file=game.exe\n");
    game.Write("old.txt", "to be deleted");
  }

  // The patch list with the first `count` patches.
  void PatchList(uint32_t count) {
    const char* kinds[kKindCount] = {"trim.vorn",  "base.gpf",   "change.vorn", "other.vorn",
                                     "files.vorn", "bundle.rgz", "replace.gpf", "last.gpf"};
    std::string list;
    for (uint32_t id = 1; id <= count; ++id)
      list += std::to_string(id) + " " + (id <= kKindCount ? kinds[id - 1] : BatchName(id - kKindCount - 1)) +
              "\n";
    site.Write("plist.txt", list);
  }

  // Runs `vorn patch` to its end. `steps` receives when each step of the run began, counted from the start
  // (0, then one for each step the output marks), and last when the run ended.
  void RunToEnd(TempDir& game, std::vector<Clock::duration>* steps = nullptr) {
    const Clock::time_point start = Clock::now();
    PatchProcess run(game.root());
    if (steps) steps->push_back(Clock::duration::zero());
    while (run.NextStep())
      if (steps) steps->push_back(Clock::now() - start);
    ASSERT_EQ(run.Wait(), 0) << run.Text();
    if (steps) steps->push_back(Clock::now() - start);
  }

  TempDir site;
  e2e::WebServer web;
  std::vector<std::map<std::string, std::string>> batch;
};

TEST_F(KillAnywhere, EveryKillLeavesACheckpointAndTheNextRunFinishes) {
  // The archives after the first k patches: from uninterrupted runs that each add one patch of every
  // kind, then with the entries of each patch of the batch.
  std::vector<GameState> after(kPatchCount + 1);
  {
    TempDir game;
    NewGame(game);
    for (uint32_t count = 0; count <= kKindCount; ++count) {
      PatchList(count);
      ASSERT_NO_FATAL_FAILURE(RunToEnd(game));
      after[count] = ArchivesOf(game);
      ASSERT_EQ(StatusId(game), count);
    }
  }
  for (uint32_t count = kKindCount + 1; count <= kPatchCount; ++count) {
    after[count] = after[count - 1];
    for (const auto& [name, data] : batch[count - kKindCount - 1]) after[count]["data.grf:" + name] = data;
  }
  PatchList(kPatchCount);
  TempDir whole_run;
  NewGame(whole_run);
  std::vector<Clock::duration> steps;
  ASSERT_NO_FATAL_FAILURE(RunToEnd(whole_run, &steps));
  const Clock::duration full_run = steps.back();
  const GameState finished = WholeGame(whole_run);
  ASSERT_EQ(ArchivesOf(whole_run), after[kPatchCount]);
  ASSERT_NE(after[1], after[0]);
  ASSERT_EQ(after[1].count("data.grf:data\\island.bmp"), 1u);
  ASSERT_NE(after[3], after[2]);
  ASSERT_EQ(after[4].count("other.grf:" + EntryName(0)), 1u);

  const char* replay = std::getenv("VORN_KILL_SEED");
  const uint32_t seed =
      replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  std::printf("kill moments from seed %u (replay with VORN_KILL_SEED=%u)\n", seed, seed);
  std::fflush(stdout);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int killed = 0;
  for (int moment = 0; moment < kKills; ++moment) {
    // One moment in each twentieth of the uninterrupted run, so that every phase of it is hit. It is found
    // again in a later run by the step of the run it fell in, which the run's output marks, and the time
    // since that step began: a later run that goes faster is still killed at that step, or soon after it.
    const auto at =
        std::chrono::duration_cast<Clock::duration>(full_run * ((moment + within(random)) / kKills));
    const size_t step =
        static_cast<size_t>(std::upper_bound(steps.begin(), steps.end() - 1, at) - steps.begin() - 1);
    const Clock::duration delay = at - steps[step];
    SCOPED_TRACE("kill " + std::to_string(moment) + " at step " + std::to_string(step) + " after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                 " us");
    TempDir game;
    NewGame(game);
    PatchProcess run(game.root());
    for (size_t reached = 0; reached < step; ++reached)
      ASSERT_TRUE(run.NextStep()) << "the run ended before step " << step << ":\n" << run.Text();
    std::this_thread::sleep_for(delay);
    run.Kill();
    if (run.Wait() == -SIGKILL) ++killed;

    const uint32_t id = StatusId(game);
    ASSERT_LE(id, kPatchCount) << "status file damaged";
    GameState archives;
    ASSERT_NO_FATAL_FAILURE(archives = ArchivesOf(game));
    uint32_t reached = id;
    while (reached <= kPatchCount && archives != after[reached]) ++reached;
    EXPECT_LE(reached, kPatchCount) << "the archives are not those of any run that applied patch " << id
                                    << " or later";
    std::printf("kill %d: status id %u, archives as after patch %u\n", moment, id, reached);
    std::fflush(stdout);

    ASSERT_NO_FATAL_FAILURE(RunToEnd(game));
    EXPECT_EQ(StatusId(game), kPatchCount);
    GameState whole = WholeGame(game);
    EXPECT_EQ(whole.size(), finished.size());
    for (const auto& [name, content] : finished) {
      auto found = whole.find(name);
      EXPECT_TRUE(found != whole.end() && found->second == content)
          << name << " differs after the second run";
    }
    for (const auto& [name, content] : whole)
      EXPECT_EQ(finished.count(name), 1u) << name << " left over after the second run";
  }
  // A kill comes while its step or one soon after runs: only one in the last step may find the run ended.
  EXPECT_GE(killed, kKills - 2);
}

}  // namespace
}  // namespace vorn
