/*
 * Drives TPatchRun against a fake server and a temporary game directory, then checks the files
 * left there, the requests made, what the view was told and the last patch id on disk. A typical
 * test publishes the core file, the patch list and the patches, calls Run, and reads the results
 * afterwards; whatever it changes in options, storage or file_url has to be set before that call.
 * The list is served under kBase and the patches under kFiles, which is why Serve takes a third
 * argument for the list. The tests at the end call the progress, naming and list parsing code
 * directly, without a server's files.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <random>

#include "RunFixture.h"
#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "platform/FileSystem.h"
#include "process/Crc32.h"
#include "process/PListParser.h"
#include "support/GrfEntries.h"
#include "support/RecordingStorage.h"
#include "support/ZlibStreams.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

// The CRC-32 of the bytes as text, in the form the core file's sum settings are written in. Zero
// is zlib's starting value for a new checksum.
std::string Sum(const std::string& bytes) {
  return FormatCrc32(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Builds patches in a directory of their own and serves their bytes, so the game directory holds
// nothing but what the test or the run puts there.
class PatchRunTest : public RunFixture {
 protected:
  // An RGZ patch that writes one file named after it.
  void ServeRgz(const std::string& name) {
    // Removed with its archive when the function returns; the server has been given the bytes by
    // then.
    TempDir build;
    RgzWriter writer(build.Path(name));
    // ServeRgz("a.rgz") thus leaves a.rgz.txt with "from a.rgz" in the game directory, which lets
    // a test tell which patches were applied.
    writer.AddFile(name + ".txt", "from " + name);
    writer.Finish();
    Serve(name, build.Read(name));
  }
  // A VORN archive of data type 2 with the given (name, content) entries; an empty content is a delete.
  std::string Vorn(const std::vector<std::pair<std::string, std::string>>& entries, uint8_t type = 2) {
    // Outlives the inner block, so the archive can be read back after its writer has been
    // destroyed.
    TempDir build;
    {
      AssWriter writer(build.Path("a.vorn"), 48, type, "");
      for (const auto& [name, content] : entries) {
        // An empty file therefore cannot be made with this helper: {"old.txt", ""} becomes an
        // order to delete old.txt.
        if (content.empty()) {
          writer.AddDelete(name);
        } else {
          writer.AddFile(name, content);
        }
      }
      // The archive has to be finished before its bytes are read back below.
      writer.Finish();
    }
    return build.Read("a.vorn");
  }
};

TEST_F(PatchRunTest, PatchesFollowTheIdsAndTheSkippingRule) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  // After 10 the run takes 20, which stands next in the list; 15 is then no longer above the last
  // applied id, so c.rgz is passed over. The line behind the slashes is a comment, although it
  // holds an id and a name.
  Serve("plist.txt", "10 a.rgz\n20 b.rgz\n15 c.rgz\n// 25 comment.rgz\n", kBase);
  for (const char* name : {"a.rgz", "b.rgz", "c.rgz"}) ServeRgz(name);
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(dir.Read("a.rgz.txt"), "from a.rgz");
  EXPECT_EQ(dir.Read("b.rgz.txt"), "from b.rgz");
  EXPECT_EQ(server.Count(std::string(kFiles) + "c.rgz"), 0u) << "15 comes after 20 in the list";
  // The highest id applied is stored, so a later run would not take up 15 either.
  EXPECT_EQ(StoredLastId(dir), 20u);
  // Downloads are named after the position in the list, counted from 0, so tmp1.rgz was the
  // download of b.rgz.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp1.rgz"))) << "the applied download is removed";
  EXPECT_TRUE(run->ReadyToStart());
  EXPECT_EQ(view.buttons[RunButton::kStart], std::make_pair(true, true));
  EXPECT_EQ(view.buttons[RunButton::kCancel].first, false);
}

// A core file that ends the run before any patch, with the end expected of it. No case has a patch
// list on the server.
struct EarlyEnd {
  const char* name;
  // The whole text of the core file.
  std::string core;
  bool success;
  std::string message;
  // How often the list is asked for: 0 when the core file alone decides, 1 when the run gets as
  // far as the list and does not find it.
  size_t list_requests;
};

class EarlyEndTest : public RunFixture, public testing::WithParamInterface<EarlyEnd> {};

// The start button stays in view in every case, and the second half of its pair follows success,
// as ReadyToStart does.
TEST_P(EarlyEndTest, RunEndsBeforeThePatches) {
  ServeCore(GetParam().core);
  Run();
  EXPECT_EQ(End(), std::make_pair(GetParam().success, GetParam().message));
  EXPECT_EQ(run->ReadyToStart(), GetParam().success);
  EXPECT_EQ(view.buttons[RunButton::kStart], std::make_pair(true, GetParam().success));
  EXPECT_EQ(server.Count(std::string(kBase) + "plist.txt"), GetParam().list_requests);
}

// ForcedStart also sets allow=false, so it shows that the forced start wins over the ban.
// ListMissingWithPatcherSum shows that a sum in the core file does not change how a missing list
// ends the run: the message is the same and the list is still asked for once.
INSTANTIATE_TEST_SUITE_P(
    PatchRun, EarlyEndTest,
    testing::Values(EarlyEnd{"ForcedStart", "[Main]\nForce_Start=true\nallow=false\n", true, "", 0},
                    EarlyEnd{"NotAllowed", "[Main]\nallow=false\npolicy_msg=Server maintenance\n", false,
                             "Server maintenance", 0},
                    EarlyEnd{"ListMissing", "[Patch]\nPatchList=plist.txt\n", false,
                             "Failed to communicate with server", 1},
                    EarlyEnd{"ListMissingWithPatcherSum",
                             "[Patch]\nPatchList=plist.txt\nPatcherSum=00000000\n", false,
                             "Failed to communicate with server", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte-order mark at the start of the configuration, the core file or the patch list never costs a
// patch: patch 1 is applied before patch 2 and the status file records 2 only after both.
TEST_F(PatchRunTest, ByteOrderMarksSkipNoPatch) {
  // The three bytes of the UTF-8 byte-order mark. They are put in front of all three texts, each
  // of which begins with something that matters: a section header or the first patch.
  const std::string bom = "\xEF\xBB\xBF";
  ServeCore(bom + "[Patch]\r\nPatchList=plist.txt\r\n");
  // If the mark spoiled the first line, patch 2 would be applied alone and its id stored, and
  // patch 1 would then lie below the stored id and be lost to later runs as well.
  Serve("plist.txt", bom + "1 a.rgz\r\n2 b.rgz\r\n", kBase);
  for (const char* name : {"a.rgz", "b.rgz"}) ServeRgz(name);
  options = std::make_unique<TOptions>(bom + Config(), dir.root() + "/");
  // Checked before the run because the options are moved into Run on the next line. A setting read
  // correctly shows that the mark did not spoil the configuration.
  ASSERT_EQ(options->status_file, "vorn.ace");
  Run("", true, std::move(options));
  EXPECT_EQ(End().first, true);
  EXPECT_EQ(dir.Read("a.rgz.txt"), "from a.rgz");
  EXPECT_EQ(dir.Read("b.rgz.txt"), "from b.rgz");
  EXPECT_EQ(StoredLastId(dir), 2u);
}

TEST_F(PatchRunTest, EmptyListEndsAtOnceAsSuccess) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  // A comment line gives no patch, so there is nothing to fetch and the run counts as complete.
  Serve("plist.txt", "# nothing to do\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
}

TEST_F(PatchRunTest, MissingPatchIsNotRetriedAndNamesThePatch) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  // The patch is listed but not served. One request is expected, in contrast to a 502 answer,
  // which is tried again.
  Serve("plist.txt", "1 patch0042.gpf\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get patch0042.gpf")));
  EXPECT_EQ(server.Count(std::string(kFiles) + "patch0042.gpf"), 1u);
  // The stored id stays at 0, so the next run asks for the patch again.
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// Parts kept from earlier runs for list positions that no later run asks for go once the list is known;
// the part of a patch still to come stays for its download, and a file without an info file is no part of
// ours.
TEST_F(PatchRunTest, KeptPartsNoLaterRunAsksForAreRemoved) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 a.rgz\n2 c.gpf\n", kBase);
  // The list puts a.rgz at position 0 and c.gpf at position 1. tmp1.gpf fits the second patch and
  // stays; tmp1.rgz has the right position but the wrong extension, and tmp7.gpf lies past the end
  // of the list, so both go.
  for (const char* kept : {"tmp1.gpf", "tmp1.rgz", "tmp7.gpf"}) {
    dir.Write(std::string(kept) + ".part", "kept bytes");
    // The info file holds the address, the full length and the server's tag for the version, one
    // to a line. The part beside it is 10 bytes of the 100 stated.
    dir.Write(std::string(kept) + ".part.info", std::string(kFiles) + "c.gpf\n100\n\"v\"\n");
  }
  dir.Write("tmp3.gpf.part", "the player's");
  Run();
  // a.rgz is not served, so the run ends at the first patch. The download of c.gpf has not begun,
  // and its part can be checked untouched.
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get a.rgz")));
  EXPECT_EQ(dir.Read("tmp1.gpf.part"), "kept bytes");
  EXPECT_TRUE(std::filesystem::exists(dir.Path("tmp1.gpf.part.info")));
  for (const char* gone : {"tmp1.rgz.part", "tmp1.rgz.part.info", "tmp7.gpf.part", "tmp7.gpf.part.info"})
    EXPECT_FALSE(std::filesystem::exists(dir.Path(gone))) << gone;
  EXPECT_EQ(dir.Read("tmp3.gpf.part"), "the player's");
}

TEST_F(PatchRunTest, BadGatewayIsTriedElevenTimes) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 a.rgz\n", kBase);
  ServeRgz("a.rgz");
  // The patch itself is served, so the failure comes from this entry alone. The single 502 answers
  // every request for the address.
  server.failures[std::string(kFiles) + "a.rgz"] = {502};
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get a.rgz")));
  // The first attempt and ten more.
  EXPECT_EQ(server.Count(std::string(kFiles) + "a.rgz"), 11u);
}

TEST_F(PatchRunTest, ContinueOnConnectionFailEndsAsSuccess) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 gone.rgz\n", kBase);
  // The same kind of missing patch that ends other runs as a failure; with this setting the run
  // ends as a success and the game may be started.
  Run("[Misc]\nContinue On Connection Fail=true\n");
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_TRUE(run->ReadyToStart());
}

TEST_F(PatchRunTest, ClientThatFailsItsSumIsRemoved) {
  // The sum belongs to other bytes than those served as game.exe, so the check after the download
  // must fail.
  ServeCore("[Patch]\nPatchList=plist.txt\nClientSum=" + Sum("the real client") + "\nClientURL=game.exe\n");
  // a.rgz is not served. If the run reached the patches before checking the client, it would end
  // with "Failed to get a.rgz" instead of "Update Failed".
  Serve("plist.txt", "1 a.rgz\n", kBase);
  Serve("game.exe", "a damaged client");
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Update Failed")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("game.exe")));
}

TEST_F(PatchRunTest, ClientAndStarsFromArchives) {
  std::string client = "the new client", star = "star program";
  // One client and four stars, all with correct sums. Only client1 can be written: client2 has a
  // name that leads out of the game directory, client3 a path that does, and client4 a path that
  // does so behind a full address.
  ServeCore("[Patch]\nPatchList=plist.txt\nClientSum=" + Sum(client) +
            "\nClientPath=client.vorn\n[Stars]\nclients=4\nclient1_sum=" + Sum(star) +
            "\nclient1_Name=tools\\star.exe\nclient1_Path=star.vorn\nclient2_sum=" + Sum(star) +
            "\nclient2_Name=..\\outside.exe\nclient2_Path=star.vorn\nclient3_sum=" + Sum(star) +
            "\nclient3_Name=tools\\third.exe\nclient3_Path=..\\star.vorn\nclient4_sum=" + Sum(star) +
            "\nclient4_Name=tools\\fourth.exe\nclient4_Path=http://elsewhere.test/..\\star.vorn\n");
  Serve("plist.txt", "", kBase);
  // The entry bears the client's own file name, while the star's entry below has a name that is
  // not used: the star is written under client1_Name.
  Serve("client.vorn", Vorn({{"game.exe", client}}));
  Serve("star.vorn", Vorn({{"ignored name", star}}));
  // The folder is made beforehand here; the next test covers folders that do not exist.
  std::filesystem::create_directories(dir.Path("tools"));
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(dir.Read("game.exe"), client);
  EXPECT_EQ(dir.Read("tools/star.exe"), star);
  // The skipped stars share this archive, so a second request would mean that one of them had been
  // fetched before its names were checked.
  EXPECT_EQ(server.Count(std::string(kFiles) + "star.vorn"), 1u) << "a star outside the game directory";
  EXPECT_FALSE(std::filesystem::exists(dir.Path("game.exe.tmp")));
  // A star's download is named after its path, its index counted from 0, and .tmp, so client1 used
  // star.vorn0.tmp.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("star.vorn0.tmp")));
  // Stars that would be written outside are skipped, and the status line says so.
  for (const char* name : {"..\\outside.exe", "tools\\third.exe", "tools\\fourth.exe"}) {
    // One line for each skipped star, with the name as the core file writes it. For client3 and
    // client4 it is the path that leads outside, yet the line still gives the name.
    EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(),
                         "Client file " + std::string(name) +
                             " skipped: it would be written outside the game folder."),
              1)
        << name;
  }
  EXPECT_EQ(server.requests.size(), 4u) << "the core file, the list, the client and one star";
}

// A star in a folder that a new player has not got: the folder is made as a patch's folders are, for the
// star itself and for its download, which lands beside its source.
TEST_F(PatchRunTest, StarsInFoldersNotThereYet) {
  const std::string launcher = "launcher settings", tool = "tool settings";
  // The two stars need different folders: System and Tools\\Sub for the files themselves, and
  // Stars for the second download, because client2_Path has a folder in it.
  ServeCore("[Patch]\nPatchList=plist.txt\n[Stars]\nclients=2\nclient1_sum=" + Sum(launcher) +
            "\nclient1_Name=System\\launcher.cfg\nclient1_Path=launcher.vorn\nclient2_sum=" + Sum(tool) +
            "\nclient2_Name=Tools\\Sub\\tool.cfg\nclient2_Path=Stars\\tool.vorn\n");
  Serve("plist.txt", "", kBase);
  Serve("launcher.vorn", Vorn({{"launcher.cfg", launcher}}));
  // The backslash of client2_Path reaches the server escaped as %5C, so the file has to be served
  // under that name.
  Serve("Stars%5Ctool.vorn", Vorn({{"tool.cfg", tool}}));
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(dir.Read("System/launcher.cfg"), launcher);
  EXPECT_EQ(dir.Read("Tools/Sub/tool.cfg"), tool);
  // The second star has index 1. Its download lay in the new Stars folder and is gone after the
  // run.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("Stars/tool.vorn1.tmp")));
}

// A VORN entry that inflates past its recorded size is damaged: the run ends with the patch's name, nothing
// of the entry is written while the entries before it stay (a large one, written in pieces, too), and the
// patch is not recorded as applied. A small entry is inflated before its file is touched; of a large one,
// inflated into its file in pieces, what was written is removed.
class VornBombTest : public RunFixture, public testing::WithParamInterface<uint32_t> {};

TEST_P(VornBombTest, EntryInflatingPastItsSizeIsDamaged) {
  // The size the archive claims for the bomb: 16 bytes in one case, 32 MiB in the other. Both are
  // less than what the entry inflates to.
  const uint32_t recorded = GetParam();
  TempDir build;
  {
    AssWriter writer(build.Path("bomb.vorn"), 33, kAssClientFiles, "");
    writer.AddFile("before.txt", "before");
    // An honest entry of 20 MiB, above the 16 MiB from which this test expects entries to be
    // written in pieces. It stands before the bomb, so it must be complete when the run ends.
    writer.AddPacked("large.bin", DeflatedZeros(20), 20 << 20);
    // DeflatedZeros(20) above goes with a size of 20 << 20, so 64 gives 64 MiB of zeros, well past
    // either recorded size.
    writer.AddPacked("bomb.txt", DeflatedZeros(64), recorded);
    writer.Finish();
  }
  // An older file under the bomb's name shows whether the entry was refused before or after its
  // file was touched.
  dir.Write("bomb.txt", "old");
  Serve("bomb.vorn", build.Read("bomb.vorn"));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 bomb.vorn\n", kBase);
  Run();
  // The message names the download, tmp0.vorn, and not the name the patch has on the server.
  EXPECT_EQ(End(), std::make_pair(false, dir.root() + "/tmp0.vorn is damaged."));
  EXPECT_EQ(dir.Read("before.txt"), "before");
  EXPECT_EQ(dir.Read("large.bin"), std::string(20 << 20, '\0'));
  // The recorded size picks the outcome. With 16 bytes the old file is still there; with 32 MiB
  // the file had been opened for writing, so nothing is left under its name.
  if (recorded < (16 << 20)) {
    EXPECT_EQ(dir.Read("bomb.txt"), "old");
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir.Path("bomb.txt")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp0.vorn")));
  EXPECT_FALSE(run->PatchBusy());
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// One value on either side of the 16 MiB line, and the recorded size goes into the test's name,
// such as Recorded16Bytes.
INSTANTIATE_TEST_SUITE_P(PatchRun, VornBombTest, testing::Values(16u, 32u << 20),
                         [](const auto& info) { return "Recorded" + std::to_string(info.param) + "Bytes"; });

TEST_F(PatchRunTest, FileArchiveWritesAndDeletesOnlyInsideTheGameDirectory) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 files.vorn\n", kBase);
  dir.Write("old.txt", "old");
  dir.Write("data.grf", "kept");
  // The first two entries are a plain write and a plain delete. The others aim at the game archive
  // in another case, at the parent directory and at a drive.
  Serve("files.vorn", Vorn({{"folder\\sub\\file.txt", "new"},
                            {"old.txt", ""},
                            {"DATA.GRF", ""},
                            {"..\\escape.txt", "x"},
                            {"c:\\escape.txt", "x"}}));
  Run();
  // Entries that may not be carried out are passed over and do not fail the patch: the rest is
  // applied and its id is stored.
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(dir.Read("folder/sub/file.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("old.txt")));
  EXPECT_EQ(dir.Read("data.grf"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("../escape.txt")));
  EXPECT_EQ(StoredLastId(dir), 1u);
}

// The game directory has neither archive at first, so the run also has to create data.grf and
// other.grf.
TEST_F(PatchRunTest, ArchivePatchesMergeIntoTheirTargets) {
  TempDir build;
  WriteGrf(build.Path("a.gpf"), {{"data\\sprite.spr", std::string(5000, 's')}, {"data\\old.txt", "old"}});
  // Served in upper case, so the extension must pick the kind of patch whatever its case.
  Serve("A.GPF", build.Read("a.gpf"));
  {
    // An empty target name sends the entries to the game archive; c.vorn below names other.grf
    // instead.
    AssWriter writer(build.Path("b.vorn"), 48, kAssIntoGrf, "");
    // This entry came with patch 1, so the result also depends on the patches being merged in the
    // order of their ids.
    writer.AddDelete("data\\old.txt");
    // Deleting an entry that the archive does not hold is no error.
    writer.AddDelete("data\\never-there.txt");
    writer.AddFile("data\\new.txt", "new");
    writer.Finish();
    // A second archive of the same data type, so the two differ in where their entries go.
    AssWriter other(build.Path("c.vorn"), 33, kAssIntoGrf, "other.grf");
    other.AddFile("x.txt", "in the other archive");
    other.Finish();
  }
  Serve("b.vorn", build.Read("b.vorn"));
  Serve("c.vorn", build.Read("c.vorn"));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 A.GPF\n2 b.vorn\n3 c.vorn\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  std::map<std::string, std::string> expected{{"data\\sprite.spr", std::string(5000, 's')},
                                              {"data\\new.txt", "new"}};
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), expected);
  EXPECT_EQ(GrfEntries(dir.Path("other.grf")),
            (std::map<std::string, std::string>{{"x.txt", "in the other archive"}}));
  EXPECT_EQ(StoredLastId(dir), 3u);
}

// A journal beside the game archive is rolled into it when it opens, so no patch may write one, and one
// found there that was not written for the archive is dropped, with a word on the status line.
TEST_F(PatchRunTest, PatchesNeverPlantTheArchiveJournal) {
  const std::string planted = JournalFile(10, "", {{0, "0123456789"}});
  TempDir build;
  WriteGrf(dir.Path("data.grf"), {{"data\\kept.txt", "kept"}});
  // This journal lies beside the archive before the run and is the one expected to be dropped with
  // a message.
  dir.Write("data.grf.journal", planted);
  {
    RgzWriter bundle(build.Path("plant.rgz"));
    bundle.AddFile("data.grf.journal", planted);
    // Windows drops a dot at the end of a file name and ignores case, so there this is the same
    // file as the plain name.
    bundle.AddFile("Data.Grf.Journal.", planted);
    bundle.AddFile("applied.txt", "applied");
    bundle.Finish();
  }
  WriteGrf(build.Path("more.gpf"), {{"data\\more.txt", "more"}});
  Serve("plant.rgz", build.Read("plant.rgz"));
  // The same name behind ".\\", and an order to delete the journal in upper case. Neither may
  // reach the file.
  Serve("plant.vorn", Vorn({{".\\data.grf.journal", planted}, {"DATA.GRF.JOURNAL", ""}}));
  Serve("more.gpf", build.Read("more.gpf"));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  // more.gpf stands at both ends on purpose. The first time it makes the run open data.grf and
  // drop the journal found there; the second time it opens the archive again after two patches
  // tried to write one, so a journal that got through would show in the entries checked below.
  Serve("plist.txt", "1 more.gpf\n2 plant.rgz\n3 plant.vorn\n4 more.gpf\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(dir.Read("applied.txt"), "applied");
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")),
            (std::map<std::string, std::string>{{"data\\kept.txt", "kept"}, {"data\\more.txt", "more"}}));
  // The search leaves out the first letter, so names with "Journal" and "journal" are both found.
  for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
    EXPECT_EQ(entry.path().filename().string().find("ournal"), std::string::npos) << entry.path();
  // Exactly once: the journal found at the start is reported, and no later opening of the archive
  // comes upon another.
  EXPECT_EQ(std::count(view.statuses.begin(), view.statuses.end(),
                       "data.grf.journal was not written for data.grf and was dropped."),
            1);
  EXPECT_EQ(StoredLastId(dir), 4u);
}

// A patch archive whose file table cannot be read ends the run with its name, as the game archive does.
class DamagedPatchTest : public RunFixture, public testing::WithParamInterface<int> {};

TEST_P(DamagedPatchTest, EndsTheRunWithItsName) {
  FixtureArchive archive;
  archive.entries = {{"data\\a.txt", "hello"}};
  std::string patch = archive.Build();
  // The value stored at byte 30 counts from byte 46, so the sum is where the file table begins in
  // the patch.
  const uint32_t directory = GetLE32(patch, 30) + 46;
  if (GetParam() == kGrfDirectoryTruncated) {
    // The first four bytes of the table now read 65535 in little-endian order, far more than this
    // small archive holds, so the table appears to be cut off.
    patch.replace(directory, 4, std::string("\xFF\xFF\x00\x00", 4));
  } else {
    patch[directory + 4] ^= 1;  // the inflated length differs from the recorded one
  }
  {
    // Opens a copy first to make sure that the change causes the very result code under test and
    // not some other damage. The inner block closes that copy before the run starts.
    TGrf check(false);
    ASSERT_EQ(check.Open(dir.Write("check.gpf", patch)), GetParam());
  }
  Serve("damaged.gpf", patch);
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 damaged.gpf\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(false, dir.root() + "/tmp0.gpf is damaged."));
  EXPECT_FALSE(run->PatchBusy());
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// The parameter is the result code itself: it picks the damage to do and is also the code that the
// opened copy must give.
INSTANTIATE_TEST_SUITE_P(PatchRun, DamagedPatchTest,
                         testing::Values(kGrfDirectoryTruncated, kGrfDirectoryDamaged), [](const auto& info) {
                           return info.param == kGrfDirectoryTruncated ? "DirectoryTruncated"
                                                                       : "DirectoryDamaged";
                         });

// Archive files damaged past what a result code says: a file table that does not inflate, a header cut
// short, an entry whose data lies outside the file.
struct DamagedArchiveCase {
  const char* name;
  std::string (*damage)(std::string archive);
};

const DamagedArchiveCase kDamagedArchives[] = {
    {"TableDoesNotInflate",
     [](std::string archive) {
       const uint32_t directory = GetLE32(archive, 30) + 46;
       // Filling starts 8 bytes in, after the two lengths at the head of the table, so these still
       // agree with the file and only the packed data is ruined.
       std::fill(archive.begin() + directory + 8, archive.end(), '\x11');
       return archive;
     }},
    {"HeaderCutShort", [](std::string archive) { return archive.substr(0, 40); }},
    {"EntryOutsideTheFile",
     [](std::string) {
       // The table stays readable here; the entry merely claims data at 1 MiB, past the end of the
       // file. The archive passed in is not used, as this one needs a second entry.
       FixtureEntry far{"data\\far.txt", "far"};
       far.position = 1u << 20;
       FixtureArchive archive;
       archive.entries = {{"data\\a.txt", "hello"}, far};
       return archive.Build();
     }},
};

// GoogleTest calls this to print a parameter, so a failure shows the case by name and not as raw
// bytes.
void PrintTo(const DamagedArchiveCase& c, std::ostream* out) {
  *out << c.name;
}

std::string OneEntryArchive() {
  FixtureArchive archive;
  archive.entries = {{"data\\a.txt", "hello"}};
  return archive.Build();
}

class DamagedArchiveTest : public RunFixture, public testing::WithParamInterface<DamagedArchiveCase> {};

// For a patch all three kinds of damage count alike: even one entry outside the file makes the
// whole patch damaged, so nothing is recorded. The test after this one shows that the game archive
// is treated differently.
TEST_P(DamagedArchiveTest, PatchIsDamaged) {
  Serve("damaged.gpf", GetParam().damage(OneEntryArchive()));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 damaged.gpf\n", kBase);
  Run();
  EXPECT_EQ(End(), std::make_pair(false, dir.root() + "/tmp0.gpf is damaged."));
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// The game archive is left as it is, and so is the patch downloaded for it: only the archive is at fault.
TEST_P(DamagedArchiveTest, GameArchiveEndsTheRunAndKeepsTheDownload) {
  // The damaged bytes are kept to compare the archive with afterwards.
  const std::string archive = GetParam().damage(OneEntryArchive());
  dir.Write("data.grf", archive);
  ServeGpf("one.gpf");
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 one.gpf\n", kBase);
  Run();
  if (std::string(GetParam().name) == "EntryOutsideTheFile") {
    // A damaged entry is no damaged archive: the patch goes in beside it.
    EXPECT_TRUE(End().first);
    EXPECT_EQ(StoredLastId(dir), 1u);
    const std::map<std::string, std::string> entries = GrfEntries(dir.Path("data.grf"));
    EXPECT_EQ(entries.at("data\\one.gpf.txt"), "from one.gpf");
    EXPECT_EQ(entries.at("data\\a.txt"), "hello");
    // GrfEntries gives this text for an entry it cannot read. The bad entry is still listed after
    // the merge and does not harm those beside it.
    EXPECT_EQ(entries.at("data\\far.txt"), "<damaged>");
    return;
  }
  EXPECT_EQ(End(), std::make_pair(false, std::string("data.grf has a damaged file table.")));
  // Compared byte for byte: an archive whose table cannot be read must not be written to.
  EXPECT_EQ(dir.Read("data.grf"), archive);
  // Elsewhere a refused or applied download is removed. This one is good and may be used once the
  // archive has been put right.
  EXPECT_TRUE(std::filesystem::exists(dir.Path("tmp0.gpf")));
  EXPECT_EQ(StoredLastId(dir), 0u);
}

INSTANTIATE_TEST_SUITE_P(PatchRun, DamagedArchiveTest, testing::ValuesIn(kDamagedArchives),
                         [](const auto& info) { return std::string(info.param.name); });

// The game archive's fragmentation after `big` has been deleted from it and it was saved.
uint8_t FragmentationAfterDelete(const std::string& path) {
  // Does by hand what the run will do to its own copy, so the limit can be set from a measured
  // figure and not a fixed one that would change with the compression.
  TGrf grf(true);
  EXPECT_EQ(grf.Open(path), 0);
  grf.DeleteEntry("big");
  grf.Save();
  return grf.Fragmentation();
}

// One question to expect or not. If the fragmentation measured is 40, an offset of 0 sets the
// limit to 40 and the question comes; an offset of 1 sets it to 41 and it does not.
struct DefragCase {
  int limit_offset;  // FragmentLimit relative to the fragmentation the run will measure
  bool answer;
  // How many questions the view must have been asked.
  size_t questions;
};

// A game archive, and a patch that deletes its larger entry: the archive is then as fragmented as
// FragmentLimit=fragmentation() + `limit_offset` allows for.
class DefragFixture : public RunFixture {
 protected:
  // Call this before the run starts: it writes data.grf and publishes everything the run reads,
  // and it sets `fragmentation`, which the checks afterwards use.
  void PublishFragmentingPatch(int limit_offset) {
    std::map<std::string, std::string> entries{{"big", std::string(30000, 'b')}, {"small", "s"}};
    TempDir measure;
    // Two archives with the same entries: one is spent on measuring, the other is left for the
    // run.
    WriteGrf(measure.Path("data.grf"), entries);
    WriteGrf(dir.Path("data.grf"), entries);
    fragmentation = FragmentationAfterDelete(measure.Path("data.grf"));
    // The deletion must leave a gap worth measuring, and below 100 the limit with an offset of 1
    // is still at most 100 percent.
    ASSERT_GE(fragmentation, 20);
    ASSERT_LT(fragmentation, 100);
    {
      AssWriter writer(measure.Path("d.vorn"), 48, kAssIntoGrf, "");
      writer.AddDelete("big");
      writer.Finish();
    }
    Serve("d.vorn", measure.Read("d.vorn"));
    ServeCore("[Patch]\nPatchList=plist.txt\n[Misc]\nFragmentLimit=" +
              std::to_string(fragmentation + limit_offset) + "\n");
    Serve("plist.txt", "1 d.vorn\n", kBase);
  }

  // The archive holds the patched entries, with the fragmentation `expected`, and no copy was left.
  void ExpectPatchedArchive(uint8_t expected) {
    {
      // The inner block closes the archive before GrfEntries reads it again.
      TGrf after(true);
      ASSERT_EQ(after.Open(dir.Path("data.grf")), 0);
      EXPECT_EQ(after.Fragmentation(), expected);
    }
    EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (std::map<std::string, std::string>{{"small", "s"}}));
    // The name under which a defragment writes its copy.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp_defrag.dat")));
  }

  // In percent, as measured by PublishFragmentingPatch; 0 until that has been called.
  uint8_t fragmentation = 0;
};

class DefragQuestionTest : public DefragFixture, public testing::WithParamInterface<DefragCase> {};

TEST_P(DefragQuestionTest, AskedFromTheLimitOn) {
  PublishFragmentingPatch(GetParam().limit_offset);
  // Set before the run, because the worker gets its answer from the view as soon as it asks.
  view.answer = GetParam().answer;
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  // Stops the test here if the number is wrong, since the first question is read next.
  ASSERT_EQ(view.questions.size(), GetParam().questions);
  if (GetParam().questions) {
    EXPECT_EQ(view.questions[0], "Vorn Patcher - KVT: Data fragment reached " +
                                     std::to_string(fragmentation) + "%, would you like to defrag now?");
  }
  // A defragmented archive has no gaps left, so 0 is expected after a Yes. After a No, or without
  // a question, the gap of the deleted entry remains.
  bool defragmented = GetParam().questions && GetParam().answer;
  ExpectPatchedArchive(defragmented ? 0 : fragmentation);
}

// The window answers questions on its own thread and never waits for the worker when closing. A close
// that comes while the worker waits for the defragment answer, or just before the question, ends the run
// without defragmenting, even when the answer is Yes, and saves the patched archive.
class QuestionDuringCloseTest : public DefragFixture {
 protected:
  // Questions wait for the test, which plays the window's thread.
  class WindowView : public RecordingView {
   public:
    // Runs on the worker's thread. It reports that the question has come and then blocks until the
    // test answers. The result is Yes each time, so an archive left fragmented shows that the
    // close decided and not the answer.
    bool AskYesNo(const std::string& caption, const std::string& text) override {
      RecordingView::AskYesNo(caption, text);
      std::unique_lock<std::mutex> lock(mutex);
      asked = true;
      changed.notify_all();
      // The condition is looked at before waiting, so an answer given in advance lets the question
      // through at once.
      changed.wait(lock, [this] { return answered; });
      return true;
    }
    void SetStatusText(const std::string& text) override {
      RecordingView::SetStatusText(text);
      // Closes from inside the status call, on the thread that sets the status, which puts the
      // close at an exact point of the run. Without on_close nothing happens here.
      if (text == close_on_status && on_close) on_close();
    }
    void Answer() {
      std::lock_guard<std::mutex> lock(mutex);
      answered = true;
      changed.notify_all();
    }

    std::condition_variable changed;
    // Both flags are read and written under the view's mutex, and each change is followed by a
    // notification.
    bool asked = false, answered = false;
    std::string close_on_status;
    std::function<void()> on_close;
  };

  // Builds the run by hand because it needs the blocking window as its view. It returns while the
  // run is still going, so the test can act in the middle of it.
  void StartRun() {
    options = std::make_unique<TOptions>(Config(), dir.root() + "/");
    run = std::make_unique<TPatchRun>(*options, window, server.Connections(),
                                      RunSetup{dir.Path("patcher.exe"), true, NoPause});
    dir.Write("patcher.exe", "the patcher");
    // The text is taken from the options in use, so it matches what the run will show.
    // `close_on_status` therefore has to be set before StartRun.
    window.close_on_status = close_on_status ? options.get()->*close_on_status : "";
    run->FormShow();
  }

  void Close() {
    // BeginClose is expected to return at once and to call back when the run has ended. The flag
    // is set under the mutex that ExpectClosed waits with, so the notification cannot be missed.
    run->BeginClose([this] {
      std::lock_guard<std::mutex> lock(window.mutex);
      closed = true;
      window.changed.notify_all();
    });
  }

  // The run closed within a generous time: no thread waited on another.
  void ExpectClosed() {
    std::unique_lock<std::mutex> lock(window.mutex);
    // Waiting releases the mutex, which the callback needs. The time limit turns a deadlock into a
    // failed test and not one that hangs.
    EXPECT_TRUE(window.changed.wait_for(lock, std::chrono::seconds(30), [this] { return closed; }))
        << "the close never finished";
  }

  WindowView window;
  // A pointer to a member of TOptions, so a test names the setting and StartRun looks up its text.
  std::string TOptions::*close_on_status = nullptr;  // the status text at which the test closes, if any
  bool closed = false;
};

TEST_F(QuestionDuringCloseTest, CloseWhileTheQuestionWaits) {
  // An offset of 0 puts the limit exactly at the fragmentation reached, so the question is certain
  // to come.
  PublishFragmentingPatch(0);
  StartRun();
  {
    std::unique_lock<std::mutex> lock(window.mutex);
    // The worker is now blocked inside AskYesNo, which is the state that the close has to meet.
    ASSERT_TRUE(window.changed.wait_for(lock, std::chrono::seconds(30), [this] { return window.asked; }));
  }
  // Before the answer on purpose: if BeginClose waited for the worker, this thread would never
  // reach Answer and both would stand still.
  Close();
  window.Answer();
  ExpectClosed();
  // The deleted entry is gone and its gap is still there: the patch was saved, but the archive was
  // not defragmented in spite of the Yes.
  ExpectPatchedArchive(fragmentation);
  EXPECT_EQ(StoredLastId(dir), 1u);
}

TEST_F(QuestionDuringCloseTest, CloseJustBeforeTheQuestion) {
  PublishFragmentingPatch(0);
  // Answered ahead of time, so a question that came after all would be met with Yes and not block.
  // The archive would then be defragmented and the check below would fail.
  window.Answer();
  // The run shows this text just before it asks, so the close falls between the two.
  close_on_status = &TOptions::confirmation;
  window.on_close = [this] { Close(); };
  StartRun();
  ExpectClosed();
  ExpectPatchedArchive(fragmentation);
  EXPECT_EQ(StoredLastId(dir), 1u);
}

INSTANTIATE_TEST_SUITE_P(PatchRun, DefragQuestionTest,
                         testing::Values(DefragCase{0, false, 1}, DefragCase{0, true, 1},
                                         DefragCase{1, true, 0}),
                         [](const auto& info) {
                           if (info.param.questions == 0) return std::string("BelowTheLimit");
                           return std::string(info.param.answer ? "AtTheLimitAnsweredYes"
                                                                : "AtTheLimitAnsweredNo");
                         });

// How a patch name from the list and the configured file address become the address that is
// requested.
struct AddressCase {
  const char* name;
  std::string file_url;
  std::string patch;
  std::string url;
  // User and password with a colon between them; a lone colon means that no login is sent.
  std::string login;
};

class AddressTest : public RunFixture, public testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, PatchNamesBecomeAddresses) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 " + GetParam().patch + "\n", kBase);
  // Set before Run, which takes it into the configuration. The patch is not served, as nothing but
  // the last request matters here.
  file_url = GetParam().file_url;
  Run();
  ASSERT_FALSE(server.requests.empty());
  EXPECT_EQ(server.requests.back(), GetParam().url);
  EXPECT_EQ(server.users.back(), GetParam().login);
  bool connecting = std::count(view.statuses.begin(), view.statuses.end(), "Establishing connection...") > 0;
  EXPECT_EQ(connecting, GetParam().url.rfind("ftp://", 0) == 0);
}

// A name from the list is escaped as one piece, so "sub/x~y.gpf" becomes "sub%2Fx%7Ey.gpf", slash
// included. A full http or https address is sent unchanged whatever the case of its scheme, also
// when the file address is FTP. For FTP the login moves out of the address, %2F makes the path
// start at the server's root, and a missing port becomes 21, with Anonymous as the user.
INSTANTIATE_TEST_SUITE_P(
    PatchRun, AddressTest,
    testing::Values(
        AddressCase{"Escaped", kFiles, "a+b.gpf", std::string(kFiles) + "a%2Bb.gpf", ":"},
        AddressCase{"FullHttpAddress", kFiles, "HTTP://other.test/a.gpf", "HTTP://other.test/a.gpf", ":"},
        AddressCase{"FullHttpsAddress", kFiles, "hTTps://other.test/a.gpf", "hTTps://other.test/a.gpf", ":"},
        AddressCase{"SlashAndTildeEscaped", kFiles, "sub/x~y.gpf", std::string(kFiles) + "sub%2Fx%7Ey.gpf",
                    ":"},
        AddressCase{"FtpWithLogin", "ftp://bob:pw@ftp.test:2121/patch/data/", "a+b.gpf",
                    "ftp://ftp.test:2121/%2Fpatch/data/a%2Bb.gpf", "bob:pw"},
        AddressCase{"FullAddressBesideFtp", "ftp://ftp.test/", "https://other.test/x.gpf",
                    "https://other.test/x.gpf", ":"},
        AddressCase{"FtpAnonymous", "ftp://ftp.test/", "x.gpf", "ftp://ftp.test:21/%2F/x.gpf", "Anonymous:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PatchRunTest, SelfUpdateHandsOverToTheNewPatcher) {
  std::string patcher = "the new patcher";
  // The space in PatcherURL is sent as %20, so the file is served under that name below.
  ServeCore("[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum(patcher) + "\nPatcherURL=new patcher.exe\n");
  Serve("plist.txt", "1 a.rgz\n", kBase);
  Serve("new%20patcher.exe", patcher);
  Run();
  EXPECT_TRUE(view.close_requested);
  EXPECT_TRUE(view.ends.empty()) << "the window closes instead of ending the run";
  EXPECT_EQ(dir.Read("tmp.exe"), patcher);
  // The new patcher is to do the patching, so the old one must not ask for a patch once it has the
  // update.
  EXPECT_EQ(server.Count(std::string(kFiles) + "a.rgz"), 0u);
}

// The program updates a run keeps and the files patches write are on the disk once the run has them; a
// patch, deleted when it has been applied, need never reach it.
enum class Download { kClient, kPatcher, kPatch, kRgzFile, kVornFile };

std::string DownloadName(Download download) {
  // Indexed by the value of the enum, so the names must stay in the order of its members;
  // kPatchLists in the test below relies on the same order.
  const char* const kNames[] = {"ClientUpdate", "PatcherUpdate", "Patch", "FileOfAnRgzPatch",
                                "FileOfAVornPatch"};
  return kNames[static_cast<int>(download)];
}
void PrintTo(Download download, std::ostream* out) {
  *out << DownloadName(download);
}

class DownloadOnDiskTest : public PatchRunTest, public testing::WithParamInterface<Download> {
 protected:
  // Random bytes do not shrink when packed, so the archives stay as large as their 256 KiB of
  // content. The fixed seed gives the same bytes, and so the same sums, in each run.
  static std::string Incompressible() {
    std::mt19937 random(3);
    std::string bytes(256 << 10, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
};

TEST_P(DownloadOnDiskTest, OnlyWhatOutlivesTheRunIsFlushed) {
  const std::string bytes = Incompressible();
  // The file that must be there after the run, relative to the game directory. It stays empty for
  // the GPF patch, whose content goes into data.grf.
  std::string kept;
  switch (GetParam()) {
    case Download::kClient:
      ServeCore("[Patch]\nPatchList=plist.txt\nClientSum=" + Sum(bytes) + "\nClientURL=game.exe\n");
      Serve("game.exe", bytes);
      kept = "game.exe";
      break;
    case Download::kPatcher:
      ServeCore("[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum(bytes) + "\nPatcherURL=p.exe\n");
      Serve("p.exe", bytes);
      kept = "tmp.exe";
      break;
    case Download::kPatch: {
      ServeCore("[Patch]\nPatchList=plist.txt\n");
      TempDir build;
      WriteGrf(build.Path("big.gpf"), {{"data\\big.bin", bytes}});
      Serve("big.gpf", build.Read("big.gpf"));
      break;
    }
    case Download::kRgzFile: {
      ServeCore("[Patch]\nPatchList=plist.txt\n");
      TempDir build;
      RgzWriter writer(build.Path("big.rgz"));
      writer.AddFile("data\\big.bin", bytes);
      writer.Finish();
      Serve("big.rgz", build.Read("big.rgz"));
      kept = "data/big.bin";
      break;
    }
    case Download::kVornFile:
      ServeCore("[Patch]\nPatchList=plist.txt\n");
      Serve("big.vorn", Vorn({{"data\\big.bin", bytes}}));
      kept = "data/big.bin";
      break;
  }
  const char* const kPatchLists[] = {"", "", "1 big.gpf\n", "1 big.rgz\n", "1 big.vorn\n"};
  Serve("plist.txt", kPatchLists[static_cast<int>(GetParam())], kBase);
  RecordingStorage recording;
  // Set before the run, so that its file operations go through the recorder.
  storage = &recording;
  Run();
  if (GetParam() == Download::kPatcher)
    EXPECT_TRUE(view.close_requested) << "the new patcher takes over";
  else
    EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  if (!kept.empty()) EXPECT_EQ(dir.Read(kept), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp0.gpf")));

  // What the run flushed: the status file and, per case, the archive or the file that outlives the run,
  // before the status file records the patch. The patch downloads (and the bundle an RGZ patch unpacks
  // into) are deleted unflushed; a program update is flushed under its part name, then renamed on the disk.
  const std::set<std::string> status = {"vorn.ace.new", "vorn.ace"};
  // The status file is flushed in each case, first under its .new name and then under its own.
  // Each case adds what else must be on the disk.
  std::set<std::string> expected = status;
  std::string flushed_first, renamed;
  switch (GetParam()) {
    case Download::kClient:
    case Download::kPatcher:
      flushed_first = kept + ".part";
      // The flush has to come under the part name, so the finished name appears only once the
      // bytes are on the disk.
      renamed = "rename " + kept + ".part " + kept;
      break;
    case Download::kPatch:
      expected.insert({"data.grf.new", "data.grf"});
      break;
    case Download::kRgzFile:
    case Download::kVornFile:
      // The recorder notes file names without their folders, hence "big.bin" and not
      // "data/big.bin".
      flushed_first = "big.bin";
      break;
  }
  if (!flushed_first.empty()) expected.insert(flushed_first);
  const std::vector<std::string> events = recording.Events();
  std::set<std::string> flushed;
  // events.size() means "no such flush yet". If the file is never flushed, the value stays larger
  // than any index and the order check below fails, as it should.
  size_t first_flush = events.size(), last_status_flush = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i].starts_with("flush ")) continue;
    const std::string name = events[i].substr(6);
    flushed.insert(name);
    // Takes the first flush of the file and the last one of the status file, so a patch recorded
    // before its file is on the disk does not pass.
    if (name == flushed_first && first_flush == events.size()) first_flush = i;
    if (name == "vorn.ace") last_status_flush = i;
  }
  // The sets must be equal, so a needless flush, such as one of the patch download, fails the test
  // just as a missing one does.
  EXPECT_EQ(flushed, expected);
  if (!flushed_first.empty()) EXPECT_LT(first_flush, last_status_flush) << flushed_first;
  if (!renamed.empty()) EXPECT_NE(std::find(events.begin(), events.end(), renamed), events.end()) << renamed;
}

INSTANTIATE_TEST_SUITE_P(PatchRun, DownloadOnDiskTest,
                         testing::Values(Download::kClient, Download::kPatcher, Download::kPatch,
                                         Download::kRgzFile, Download::kVornFile),
                         [](const auto& info) { return DownloadName(info.param); });

TEST_F(PatchRunTest, PatcherWithTheWrongSumIsRemoved) {
  // The sum is that of other bytes than those served, so the download is refused: it is removed
  // from tmp.exe and the window does not close for it.
  ServeCore("[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum("expected") + "\nPatcherURL=p.exe\n");
  Serve("plist.txt", "", kBase);
  Serve("p.exe", "something else");
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Update Failed")));
  EXPECT_FALSE(view.close_requested);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp.exe")));
}

// A headless run given the patcher file treats it as the window treats itself: a published update is
// checked against PatcherSum and, when good, takes the file's place unstarted; the run then goes on.
struct HeadlessUpdateCase {
  const char* name;
  std::string core;  // [Patch] lines besides PatchList; "@" stands for Sum(new patcher)
  // An empty served_name puts no update on the server. The word "vorn" as content stands for an
  // archive that holds the new patcher.
  std::string served_name, served;
  // Whether patcher.exe must hold the new content after the run.
  bool replaced;
  std::pair<bool, std::string> end;
};

class HeadlessPatcherUpdateTest : public PatchRunTest,
                                  public testing::WithParamInterface<HeadlessUpdateCase> {};

TEST_P(HeadlessPatcherUpdateTest, ReplacesTheGivenPatcherOrFailsAsTheWindow) {
  const std::string patcher = "the new patcher";
  std::string core = GetParam().core;
  // The sum is filled in here, because the new patcher's content is known to the test and not to
  // the cases.
  if (size_t at = core.find('@'); at != std::string::npos) core.replace(at, 1, Sum(patcher));
  ServeCore("[Patch]\nPatchList=plist.txt\n" + core);
  Serve("plist.txt", "1 a.rgz\n", kBase);
  ServeRgz("a.rgz");
  if (!GetParam().served_name.empty())
    Serve(GetParam().served_name,
          GetParam().served == "vorn" ? Vorn({{"VornPatcher.exe", patcher}}) : GetParam().served);
  // The second argument makes the run headless; the window's runs pass true.
  Run("", false);
  EXPECT_EQ(End(), GetParam().end);
  EXPECT_FALSE(view.close_requested) << "the front end is not the patcher: nothing closes";
  EXPECT_EQ(dir.Read("patcher.exe"), GetParam().replaced ? patcher : "the patcher");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp.exe")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp.vorn")));
  // The patch must have been applied exactly when the run succeeded: after a good update the run
  // goes on, after a bad one it stops before the patches.
  EXPECT_EQ(dir.Read("a.rgz.txt").empty(), !GetParam().end.first);
}

// The update comes as a plain file or inside a VORN archive, each with a good and a wrong sum. In
// the last case the sum is that of the patcher already there, so nothing is fetched although
// PatcherURL is set.
INSTANTIATE_TEST_SUITE_P(
    PatchRun, HeadlessPatcherUpdateTest,
    testing::Values(HeadlessUpdateCase{"PlainFile",
                                       "PatcherSum=@\nPatcherURL=p.exe\n",
                                       "p.exe",
                                       "the new patcher",
                                       true,
                                       {true, "Patching complete"}},
                    HeadlessUpdateCase{"FromAnArchive",
                                       "PatcherSum=@\nPatcherPath=p.vorn\n",
                                       "p.vorn",
                                       "vorn",
                                       true,
                                       {true, "Patching complete"}},
                    HeadlessUpdateCase{"WrongSum",
                                       "PatcherSum=@\nPatcherURL=p.exe\n",
                                       "p.exe",
                                       "something else",
                                       false,
                                       {false, "Update Failed"}},
                    HeadlessUpdateCase{"WrongSumInAnArchive",
                                       "PatcherSum=" + Sum("other") + "\nPatcherPath=p.vorn\n",
                                       "p.vorn",
                                       "vorn",
                                       false,
                                       {false, "Update Failed"}},
                    HeadlessUpdateCase{"Current",
                                       "PatcherSum=" + Sum("the patcher") + "\nPatcherURL=p.exe\n",
                                       "",
                                       "",
                                       false,
                                       {true, "Patching complete"}}),
    [](const auto& info) { return info.param.name; });

// With a sum that differs and nothing published, the window skips the client and star checks and patches;
// so does a headless run given the patcher. Without one there is no patcher to check.
TEST_F(PatchRunTest, HeadlessRunWithoutAPublishedPatcherSkipsTheClientChecksAsTheWindow) {
  const std::string client = "new game";
  // The sum differs from that of patcher.exe, and neither PatcherURL nor PatcherPath is given: an
  // update is due but cannot be fetched.
  ServeCore("[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum("newer") + "\nClientSum=" + Sum(client) +
            "\nClientURL=game.exe\n");
  Serve("plist.txt", "1 a.rgz\n", kBase);
  ServeRgz("a.rgz");
  Serve("game.exe", client);
  Run("", false);
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  // The client is served and its sum is set, so without the skipped check it would have been asked
  // for.
  EXPECT_EQ(server.Count(std::string(kFiles) + "game.exe"), 0u);
  EXPECT_EQ(dir.Read("a.rgz.txt"), "from a.rgz");
  EXPECT_EQ(dir.Read("patcher.exe"), "the patcher");
}

TEST_F(PatchRunTest, HeadlessRunWithoutAPatcherFileChecksNoPatcher) {
  // The same settings would lead to an update if the run had been given a patcher file.
  ServeCore("[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum("newer") + "\nPatcherURL=p.exe\n");
  Serve("plist.txt", "1 a.rgz\n", kBase);
  ServeRgz("a.rgz");
  Serve("p.exe", "newer");
  options = std::make_unique<TOptions>(Config(), dir.root() + "/");
  options->LangPatchingComplete = "Patching complete";
  run = std::make_unique<TPatchRun>(*options, view, server.Connections(),
                                    RunSetup{"", false, NoPause, dir.root() + "/"});
  run->FormShow();
  run->WaitIdle();
  // The run must have closed before its results are read.
  ASSERT_TRUE(run->FormCloseQuery());
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(server.Count(std::string(kFiles) + "p.exe"), 0u);
  EXPECT_EQ(dir.Read("a.rgz.txt"), "from a.rgz");
}

// Only names from the server are guarded: the operator's grf_file, here with "..", takes VORN patches
// without a target name as it takes GRF patches.
TEST_F(PatchRunTest, OperatorsGrfFileIsNotGuarded) {
  TempDir build;
  {
    AssWriter writer(build.Path("v.vorn"), 48, kAssIntoGrf, "");
    writer.AddFile("data\\from-vorn.txt", "vorn");
    writer.Finish();
  }
  WriteGrf(build.Path("g.gpf"), {{"data\\from-gpf.txt", "gpf"}});
  Serve("v.vorn", build.Read("v.vorn"));
  Serve("g.gpf", build.Read("g.gpf"));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 v.vorn\n2 g.gpf\n", kBase);
  // The folder has to exist, because a system that resolves a path step by step must be able to
  // enter sub before it goes back up.
  std::filesystem::create_directories(dir.Path("sub"));
  auto settings = std::make_unique<TOptions>(Config(), dir.root() + "/");
  // Set on the options directly, as the operator would, and leading back into the game directory.
  // The same ".." in a name from the server would be refused.
  settings->grf_file = "sub\\..\\shared.grf";
  Run("", true, std::move(settings));
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(
      GrfEntries(dir.Path("shared.grf")),
      (std::map<std::string, std::string>{{"data\\from-vorn.txt", "vorn"}, {"data\\from-gpf.txt", "gpf"}}));
}

TEST_F(PatchRunTest, ArchiveNamingATargetOutsideTheGameDirectoryIsRefused) {
  TempDir build;
  {
    // The target comes from inside the archive, so it counts as a name from the server.
    AssWriter writer(build.Path("t.vorn"), 33, kAssIntoGrf, "..\\outside.grf");
    writer.AddFile("x.txt", "x");
    writer.Finish();
  }
  Serve("t.vorn", build.Read("t.vorn"));
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 t.vorn\n", kBase);
  Run();
  // A bad target fails the whole patch, whereas a single bad entry in a file archive is passed
  // over: here no entry has a place to go.
  EXPECT_FALSE(End().first);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("../outside.grf")));
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// A download is of no use once the run has applied it, refused it or failed while applying it: it is
// gone when the run has closed.
struct LeftoverCase {
  const char* name;
  const char* patch;
  std::string body;  // empty: an RGZ patch that applies
  bool success;
};

class DownloadLeftoverTest : public PatchRunTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(DownloadLeftoverTest, NoneAfterTheRun) {
  const LeftoverCase& c = GetParam();
  if (c.body.empty()) {
    ServeRgz(c.patch);
  } else {
    Serve(c.patch, c.body);
  }
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", std::string("1 ") + c.patch + "\n", kBase);
  Run();
  EXPECT_EQ(End().first, c.success);
  // Checks the prefix and not one name, so a leftover part or info file is found as well.
  for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tmp")) << entry.path();
}

// The three ways in which a patch can be done with: applied to the end, turned down when opened,
// and broken off because the data does not inflate.
INSTANTIATE_TEST_SUITE_P(PatchRun, DownloadLeftoverTest,
                         testing::Values(LeftoverCase{"Applied", "p.rgz", "", true},
                                         LeftoverCase{"Refused", "p.gpf", "not an archive at all", false},
                                         LeftoverCase{"FailedWhileApplied", "p.rgz", "no gzip data", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PatchRunTest, DamagedPatchEndsTheRunAsAnInternalError) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Serve("plist.txt", "1 broken.rgz\n", kBase);
  // A damaged RGZ patch shows only when it is unpacked. It ends with the general error message,
  // unlike a GPF or VORN patch, which is reported by name as damaged.
  Serve("broken.rgz", "this is not gzip data");
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Internal Error [Possible bug]")));
  EXPECT_FALSE(run->PatchBusy());
  EXPECT_EQ(StoredLastId(dir), 0u);
}

// A defragment cut short leaves its copy beside the archive, which is whole: the next run removes it, also
// when the kill came while the copy was being created.
TEST_F(PatchRunTest, CopyOfACutDefragmentIsRemoved) {
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  // Without a patch to apply, the removal has to come from the start of the run itself and not
  // from a new defragment.
  Serve("plist.txt", "# nothing to do\n", kBase);
  // The copy and the two files that can lie beside it while it is being written or created.
  const char* const kLeftOver[] = {"tmp_defrag.dat", "tmp_defrag.dat.journal", "tmp_defrag.dat.new"};
  for (const char* name : kLeftOver) dir.Write(name, "left by a killed defragment");
  Run();
  EXPECT_TRUE(End().first);
  for (const char* name : kLeftOver) EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name;
}

TEST_F(PatchRunTest, StatusFileProblemsEndTheRunBeforeAnyDownload) {
  // The last applied id cannot be read from this, and without it the run would not know which
  // patches are due. It ends before asking even for the core file.
  dir.Write("vorn.ace", "not a status file at all, but long enough to be read as one");
  ServeCore("[Patch]\nPatchList=plist.txt\n");
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("vorn.ace is an invalid ACE file.")));
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(PatchRunTest, StatusFileThatCannotBeCreatedEndsTheRun) {
  options = std::make_unique<TOptions>(Config(), dir.root() + "/");
  // The folder is missing, so the file cannot be created. The options are made by hand because
  // this setting has to differ.
  options->status_file = "no such folder/vorn.ace";
  run = std::make_unique<TPatchRun>(*options, view, server.Connections(),
                                    RunSetup{dir.Path("patcher.exe"), true});
  run->FormShow();
  run->WaitIdle();
  auto [success, message] = End();
  EXPECT_FALSE(success);
  // Compares the beginning only, since the reason that follows is the system's own text.
  EXPECT_EQ(message.rfind("Cannot write " + dir.root() + "/no such folder/vorn.ace", 0), 0u) << message;
  EXPECT_TRUE(server.requests.empty());
  EXPECT_TRUE(run->FormCloseQuery());
}

// The patcher's own messages read their texts from the language settings, as the texts of the window do.
TEST_F(PatchRunTest, OwnMessagesUseTheirLanguageTexts) {
  ServeCore(
      "[Patch]\nPatchList=plist.txt\n[Stars]\nclients=1\nclient1_sum=12345678\nclient1_Name=..\\evil.exe\n"
      "client1_Path=evil.vorn\n");
  Serve("plist.txt", "", kBase);
  // Replaces the text of the message about skipped stars; %s takes the star's name as the core
  // file gives it.
  Run("[Language]\nclient_file_skipped=%s übersprungen\n");
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), "..\\evil.exe übersprungen"),
            view.statuses.end())
      << testing::PrintToString(view.statuses);

  // The second half has its own view and server, so the messages of the first run cannot be
  // mistaken for those of this one. This text has two places: the file, then the reason.
  options = std::make_unique<TOptions>(Config("[Language]\ncannot_write=%s nicht schreibbar (%s)\n"),
                                       dir.root() + "/");
  options->status_file = "no such folder/vorn.ace";
  RecordingView second;
  FakeServer nothing;
  TPatchRun failing(*options, second, nothing.Connections(), RunSetup{dir.Path("patcher.exe"), true});
  failing.FormShow();
  failing.WaitIdle();
  ASSERT_EQ(second.ends.size(), 1u);
  // The reason depends on the system, so the comparison stops at the opening bracket.
  EXPECT_EQ(second.ends[0].second.rfind(dir.root() + "/no such folder/vorn.ace.new nicht schreibbar (", 0),
            0u)
      << second.ends[0].second;
  EXPECT_TRUE(failing.FormCloseQuery());
}

// Closing is never refused: while a patch is written it stops the work between two entries (see the
// stop tests), and no patch starts afterwards.
TEST_F(PatchRunTest, CloseWhileAPatchIsWrittenStopsTheRun) {
  options = std::make_unique<TOptions>(Config(), dir.root() + "/");
  run = std::make_unique<TPatchRun>(*options, view, server.Connections(),
                                    RunSetup{dir.Path("patcher.exe"), true, NoPause});
  // The test plays the worker here: it claims the patch work itself, and no run has been started
  // with FormShow. The second call is refused because the first still holds the claim.
  ASSERT_TRUE(run->BeginPatchWork());
  EXPECT_FALSE(run->BeginPatchWork());
  EXPECT_TRUE(run->FormCloseQuery());
  EXPECT_TRUE(run->AbortRequested());
  // The work has ended, so a refusal on the next line can only come from the accepted close.
  run->SetPatchBusy(false);
  EXPECT_FALSE(run->BeginPatchWork()) << "no patch starts once closing was accepted";
}

TEST_F(PatchRunTest, EndPatchRunSetsTheEndState) {
  options = std::make_unique<TOptions>(Config(), dir.root() + "/");
  run = std::make_unique<TPatchRun>(*options, view, server.Connections(),
                                    RunSetup{dir.Path("patcher.exe"), true});
  run->SetPatchBusy(true);
  // Called directly, without a run, to look at the end state alone. The busy mark set above must
  // be cleared by it.
  run->EndPatchRun(true, "");
  EXPECT_TRUE(run->ReadyToStart());
  EXPECT_FALSE(run->PatchBusy());
  // A later end replaces an earlier one: the game could be started before and cannot any more.
  run->EndPatchRun(false, "later failure");
  EXPECT_FALSE(run->ReadyToStart());
  // After a failure these buttons stay in view but cannot be used, while Exit still can.
  for (RunButton button : {RunButton::kStart, RunButton::kStarClone, RunButton::kLaunch})
    EXPECT_EQ(view.buttons[button], std::make_pair(true, false));
  EXPECT_EQ(view.buttons[RunButton::kExit], std::make_pair(true, true));
  EXPECT_FALSE(view.progress_visible);
  EXPECT_EQ(view.statuses.back(), "later failure");
  // One flash for each of the two ends.
  EXPECT_EQ(view.flashes, 2);
}

TEST(ProgressTest, PositionNeverPassesTheMaximum) {
  RecordingView view;
  TOptions options("", "/tmp/");
  FakeServer nothing;
  TPatchRun run(options, view, nothing.Connections(), RunSetup{"/tmp/x.exe", true});
  run.SetProgressMax(10);
  // 25 is past the maximum of 10, so both the run and the view must hold 10.
  run.SetProgressPos(25);
  EXPECT_EQ(run.ProgressPos(), 10u);
  EXPECT_EQ(view.last_position, 10u);
  // Lowering the maximum pulls the position down with it, from 10 to 0.
  run.SetProgressMax(0);
  EXPECT_EQ(view.last_position, 0u);
}

// A patch is downloaded under its list position and the extension of its name, which picks how it is
// applied. An extension that would make that name a path, a drive or a stream is not taken.
TEST(PatchDownloadNameTest, TakesOnlyAnExtensionThatStaysAName) {
  struct Case {
    const char* source;
    const char* name;
  };
  for (const Case& c : {Case{"a.gpf", "tmp7.gpf"}, Case{"http://h/x/a.RGZ", "tmp7.RGZ"}, Case{"none", "tmp7"},
                        Case{"http://h.test/patch", "tmp7"}, Case{"dir.d\\a", "tmp7"},
                        Case{"dir.d/a", "tmp7"}, Case{"a.gpf:stream", "tmp7"}, Case{"a.:gpf", "tmp7"}})
    EXPECT_EQ(PatchDownloadName(c.source, 7), c.name) << c.source;
}

struct ListCase {
  std::string text;
  // The id of the last patch applied before the list is read; ids up to and including it are done.
  uint32_t last_id;
  std::vector<std::string> order;  // names in the order they would be applied
};

TEST(PListParserTest, OrderOfApplication) {
  // Ids are unsigned 32-bit numbers, so -1 is 4294967295 and comes after every other. "$10" is
  // hexadecimal for 16, which is above 15. A second line with an id already applied is passed
  // over. A lone carriage return does not end a line, and a zero byte ends the text, which is why
  // that case states its length of 8. The byte-order mark is a literal of its own, since "\\xBF1"
  // would be read as one escape.
  const ListCase cases[] = {
      {"3 c\n1 a\n2 b\n", 0, {"a", "b", "c"}},
      {"10 a\n20 b\n15 c\n", 0, {"a", "b"}},
      {"1 first\n1 second\n2 next\n", 0, {"first", "next"}},
      {"1 a\r\n2  b // comment\r\n# 3 c\n\t4\td\n", 0, {"a", "b"}},
      {"\xEF\xBB\xBF"
       "1 a\n2 b\n",
       0,
       {"a", "b"}},
      {"1 a\r2 b\r", 0, {"a\r2"}},
      {"-1 neg\n5 five\n", 4, {"five", "neg"}},
      {"$10 hex\n", 15, {"hex"}},
      {std::string("1 a\0"
                   "2 b\n",
                   8),
       0,
       {"a"}},
      {"5 a\n6 b\n", 6, {}},
      {"0 zero\n-1 last\n", 0, {"last"}},  // nothing comes after the last id there is
  };
  for (const ListCase& c : cases) {
    TPListParser parser;
    parser.Parse(c.text);
    std::vector<std::string> order;
    uint32_t last = c.last_id;
    // A negative index means that no patch is left. The limit of 10 makes the test fail, and not
    // run for ever, if the search stops moving forward.
    for (int index; (index = parser.FindNext(last)) >= 0 && order.size() < 10;) {
      order.push_back(parser.Names[index]);
      last = parser.Ids.Get(index);
    }
    EXPECT_EQ(order, c.order) << c.text;
  }
}

TEST(PListParserTest, LinesThatNameNoPatchAreReportedCommentsAreNot) {
  TPListParser parser;
  parser.Parse(
      "# id name\n"
      "// old\n"
      "1\ta.gpf\n"
      "2,b.gpf\n"
      "3, c.gpf\n"
      "d.gpf\n"
      "4\n"
      "\n"
      "5 e.gpf // kept\n");
  std::vector<std::pair<int, std::string>> skipped;
  for (const TSkippedLine& line : parser.Skipped) skipped.emplace_back(line.Number, line.Text);
  EXPECT_EQ(skipped, (std::vector<std::pair<int, std::string>>{
                         {3, "1\ta.gpf"}, {4, "2,b.gpf"}, {5, "3, c.gpf"}, {6, "d.gpf"}, {7, "4"}}));
  // Stops the test before the first name is read if the list gave none.
  ASSERT_EQ(parser.Count(), 1);
  EXPECT_EQ(parser.Names[0], "e.gpf");
  EXPECT_EQ(parser.LineNumbers[0], 9);
}

// A list of many lines that name no patch keeps the first of them for reports and counts the rest, so its
// memory stays a small multiple of its size.
TEST(PListParserTest, SkippedLinesKeptAreBounded) {
  std::string list;
  // Each line is a single word without an id, from x0 to x1499, so the text of a kept line tells
  // its place.
  for (int i = 0; i < 1500; ++i) list += "x" + std::to_string(i) + "\n";
  list += "7 last.gpf\n";
  TPListParser parser;
  parser.Parse(list);
  EXPECT_EQ(parser.SkippedCount, 1500);
  ASSERT_EQ(parser.Skipped.size(), TPListParser::kSkippedKept);
  // The first line kept is x0, so ending at x999 means 1000 lines kept, while the count above
  // still covers all 1500.
  EXPECT_EQ(parser.Skipped.back().Text, "x999");
  ASSERT_EQ(parser.Count(), 1);
  EXPECT_EQ(parser.Names[0], "last.gpf");
  // Reading goes on past the bound: the patch after the 1500 skipped lines is found and has its
  // true line number.
  EXPECT_EQ(parser.LineNumbers[0], 1501);
}

}  // namespace
}  // namespace vorn
