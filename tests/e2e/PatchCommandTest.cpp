// Complete patch runs of `vorn patch` against nginx and vsftpd on 127.0.0.1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "GameChecks.h"
#include "VornCommand.h"
#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "harness/ChildProcess.h"
#include "harness/FaultyHttpServer.h"
#include "harness/FtpServer.h"
#include "harness/ServerSupport.h"
#include "harness/WebServer.h"
#include "platform/File.h"
#include "process/Ace.h"
#include "process/TextHelpers.h"
#include "support/GrfEntries.h"
#include "support/PlainGrf.h"
#include "support/TempDir.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

using e2e::RunVorn;
using e2e::StatusId;
using e2e::Sum;
using Outcome = e2e::VornOutcome;

// Builds patch files in a folder that local servers hand out, runs the command on a game folder,
// and checks the exit code, the output, the resulting files, the id in the status file and the
// requests the servers counted. A test needs Core for the server's side and Config for the
// player's side before it calls Patch. The game folder and the request counts last for the whole
// test, so a second run starts from what the first left unless the test empties the folder.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // The first term repeats after 251 bytes; the second grows by one each 1000 bytes, so distant
  // stretches differ. Byte 0 is 0, while byte 1004, four periods later, is 0 + 1 = 1.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 % 251 + i / 1000);
  return text;
}

class PatchCommand : public testing::Test {
 protected:
  PatchCommand() : web(site.root()) {}

  // Replaces the whole file. The extra text follows client_file inside [Local], so settings for
  // another section must open that section themselves, as the callers do with [Misc] and
  // [Language].
  void Config(const std::string& file_url, const std::string& extra = "") {
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + file_url +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n"
                                 "client_file=game.exe\n" +
                                 extra);
  }
  // The first argument continues the [Patch] section, so it can start with keys such as ClientSum
  // and then open further sections such as [Stars] or [Misc]. Both files are replaced, which lets
  // a test publish a new list between two runs.
  void Core(const std::string& patch_section, const std::string& list) {
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n" + patch_section);
    site.Write("plist.txt", list);
  }
  Outcome Patch(const std::string& extra = "") { return RunVorn("patch --dir " + game.root() + " " + extra); }

  std::string Rgz(const std::string& name, const std::string& file, const std::string& content) {
    RgzWriter writer(site.Path(name));
    writer.AddFile(file, content);
    writer.Finish();
    return name;
  }
  // A VORN archive of client files; an empty content makes a delete entry.
  void Vorn(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    AssWriter writer(site.Path(name), 48, kAssClientFiles, "");
    for (const auto& [entry, content] : entries) {
      // Because of this rule the helper can't pack an empty file.
      if (content.empty()) {
        writer.AddDelete(entry);
      } else {
        writer.AddFile(entry, content);
      }
    }
    writer.Finish();
  }

  // The order matters: members are built as declared, and the constructor hands site's path to
  // web. On the way out the server goes before the folders it uses.
  TempDir site, game;
  e2e::WebServer web;
};

TEST_F(PatchCommand, EveryPatchKindOverHttpAndFtp) {
  std::string texture = Pattern(150000);
  {
    TGrf gpf(false);
    ASSERT_EQ(gpf.Open(site.Path("one.gpf")), 0);
    gpf.AddData("data\\texture.bmp", texture);
    gpf.AddData("data\\readme.txt", "read me");
    ASSERT_EQ(gpf.Save(), 0);
    AssWriter into_grf(site.Path("two.vorn"), 48, kAssIntoGrf, "");
    into_grf.AddDelete("data\\readme.txt");
    into_grf.AddFile("data\\sprite.spr", "sprite");
    into_grf.Finish();
  }
  Vorn("three.vorn", {{"bin\\three.dll", "third"}, {"docs\\four.txt", ""}});
  Rgz("four.rgz", "docs\\four.txt", "written by four");
  // Applied as 1, 2, 3, 4, then 20; 15 comes after 20 in the list and is never fetched.
  Core("", "3 three.vorn\n1 one.gpf\n2 two.vorn\n4 four.rgz\n20 twenty.rgz\n15 fifteen.rgz\n");
  Rgz("twenty.rgz", "twenty.txt", "20");
  e2e::FtpServer ftp(site.root());
  // It takes the run's own login and one more: the other connections of the downloads ahead give way.
  e2e::FtpServer two_logins(site.root(), 0, 2);
  // The status file holds the id of the last patch, as a status file written by the patcher itself.
  TempDir reference;
  {
    TAce ace;
    ASSERT_EQ(ace.Open(reference.Path("vorn.ace")), TAce::kOpened);
    ace.SaveLastId(20);
  }
  setenv("VORN_CA_FILE", web.CaFile().c_str(), 1);
  for (const std::string& file_url :
       {web.HttpUrl(), web.HttpsUrl(), ftp.Url(), ftp.UserSiteUrl(), two_logins.Url()}) {
    std::filesystem::remove_all(game.root());
    std::filesystem::create_directories(game.root());
    Config(file_url);
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("\n5 patches applied, "), std::string::npos) << outcome.output;
    EXPECT_EQ(
        GrfEntries(game.Path("data.grf")),
        (std::map<std::string, std::string>{{"data\\texture.bmp", texture}, {"data\\sprite.spr", "sprite"}}))
        << file_url;
    EXPECT_EQ(game.Read("bin/three.dll"), "third");
    EXPECT_EQ(game.Read("docs/four.txt"), "written by four") << "the delete of patch 3 came before patch 4";
    EXPECT_EQ(game.Read("twenty.txt"), "20");
    EXPECT_EQ(game.Read("vorn.ace"), reference.Read("vorn.ace"));
    for (const auto& entry : std::filesystem::directory_iterator(game.root()))
      EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << "left over: " << entry.path();
  }
  std::vector<std::string> commands = ftp.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR two.vorn"), commands.end());
  EXPECT_EQ(web.CountRequests("/fifteen.rgz"), 0);
}

// An operator's settings saved in Windows-1252 or in UTF-8 print the same UTF-8 texts and name the same
// files.
TEST_F(PatchCommand, SettingsInEitherEncodingPrintAndNameFilesInUtf8) {
  {
    TGrf gpf(false);
    ASSERT_EQ(gpf.Open(site.Path("data.gpf")), 0);
    gpf.AddData("data\\readme.txt", "read me");
    ASSERT_EQ(gpf.Save(), 0);
  }
  Core("", "1 data.gpf\n");
  for (bool ansi : {true, false}) {
    std::filesystem::remove_all(game.root());
    std::filesystem::create_directories(game.root());
    // The same letters in both encodings: E9 or C3 A9 for e acute, F6 or C3 B6 for o umlaut. One
    // goes into a printed text, the other into the name of the archive.
    std::string e_acute = ansi ? "\xE9" : "\xC3\xA9", o_umlaut = ansi ? "\xF6" : "\xC3\xB6";
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=Ragnar" +
                                 o_umlaut + "k.grf\n");
    game.Write("language.ini", "[Language]\ngetting_file=R" + e_acute + "cup" + e_acute +
                                   "ration de %s\nLangPatchingComplete=Pr" + (ansi ? "\xEAt" : "\xC3\xAAt") +
                                   "\n");
    Outcome outcome = Patch();
    SCOPED_TRACE(ansi ? "windows-1252" : "utf-8");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    // The literal is split after \xA9 because the c that follows is a hex digit and would be taken
    // into the escape.
    EXPECT_NE(outcome.output.find("R\xC3\xA9"
                                  "cup\xC3\xA9ration de data.gpf"),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("Pr\xC3\xAAt"), std::string::npos) << outcome.output;
    // The name on disk is UTF-8 in both rounds, whichever bytes the configuration held.
    EXPECT_EQ(GrfEntries(game.Path("Ragnar\xC3\xB6k.grf")),
              (std::map<std::string, std::string>{{"data\\readme.txt", "read me"}}));
  }
}

// The game archive holds a large entry that the patch deletes: its bytes are dead space from then on.
TEST_F(PatchCommand, DefragmentAnswerFromTheCommandLine) {
  {
    AssWriter remove(site.Path("remove.vorn"), 48, kAssIntoGrf, "");
    remove.AddDelete("big.bin");
    remove.Finish();
  }
  Core("[Misc]\nFragmentLimit=20\n", "1 remove.vorn\n");
  for (const char* answer : {"no", "yes"}) {
    std::filesystem::remove_all(game.root());
    std::filesystem::create_directories(game.root());
    {
      TGrf archive(true);
      ASSERT_EQ(archive.Open(game.Path("data.grf")), 0);
      archive.AddData("big.bin", Pattern(100000));
      archive.AddData("small.txt", "small");
      ASSERT_EQ(archive.Save(), 0);
    }
    Config(web.HttpUrl());
    Outcome outcome = Patch(std::string("--defrag ") + answer);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("would you like to defrag now?"), std::string::npos) << outcome.output;
    TGrf archive(true);
    ASSERT_EQ(archive.Open(game.Path("data.grf")), 0);
    EXPECT_EQ(archive.Fragmentation() == 0, answer == std::string("yes")) << answer;
    EXPECT_EQ(archive.FileCount(), 1);
  }
}

// Game archives written by other tools keep entries behind a directory in the middle of the file. Patches
// that append nothing to them (a replacement that fits, a delete) keep every other entry.
TEST_F(PatchCommand, ArchivesOfOtherToolsKeepEveryEntry) {
  const FixtureArchive archive = DirectoryInTheMiddle();
  game.Write("data.grf", archive.Build());
  // Only entries flagged as files are expected, since the comparison is with the files found in
  // the patched archive.
  std::map<std::string, std::string> expected;
  for (const FixtureEntry& entry : archive.entries)
    if (entry.flags & GrfFileEntry) expected[entry.name] = entry.content;
  {
    TGrf gpf(false);
    ASSERT_EQ(gpf.Open(site.Path("smaller.gpf")), 0);
    gpf.AddData("data\\behind.txt", "smaller");
    ASSERT_EQ(gpf.Save(), 0);
    AssWriter remove(site.Path("remove.vorn"), 48, kAssIntoGrf, "");
    remove.AddDelete("data\\front.spr");
    remove.Finish();
  }
  // The expected map gets the same two changes as the patches make, so the comparison also catches
  // an entry that was lost or altered on the way.
  expected["data\\behind.txt"] = "smaller";
  expected.erase("data\\front.spr");
  Core("", "1 smaller.gpf\n2 remove.vorn\n");
  Config(web.HttpUrl());
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_TRUE(GrfEntries(game.Path("data.grf")) == expected);
  EXPECT_EQ(StatusId(game), 2u);
}

// A game archive with every layout of other tools, patched by a GPF that holds a name twice and a VORN
// that replaces one of two entries sharing data, then defragmented: every intact entry survives, the later
// of the GPF's two records is the one merged, and the entry the defragmenting leaves out is named.
TEST_F(PatchCommand, ArchivesOfOtherToolsLayoutsArePatchedAndDefragmented) {
  const FixtureArchive layout = OtherToolsLayout();
  game.Write("data.grf", layout.Build());
  std::map<std::string, std::string> expected = ReadPlainGrf(game.Path("data.grf"))->Contents();
  FixtureArchive gpf;
  gpf.entries = {
      {"data\\from-gpf.txt", "earlier"}, {"data\\other.txt", "other"}, {"data\\from-gpf.txt", "later"}};
  site.Write("twice.gpf", gpf.Build());
  {
    AssWriter replace(site.Path("replace.vorn"), 48, kAssIntoGrf, "");
    replace.AddFile("data\\original.txt", "replaced");
    replace.Finish();
  }
  Core("[Misc]\nFragmentLimit=1\n", "1 twice.gpf\n2 replace.vorn\n");
  Config(web.HttpUrl());
  Outcome outcome = Patch("--defrag yes");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("Defragmenting left out 1 damaged entries of data.grf: data\\far.txt"),
            std::string::npos)
      << outcome.output;
  expected["data\\from-gpf.txt"] = "later";
  expected["data\\other.txt"] = "other";
  expected["data\\original.txt"] = "replaced";
  expected.erase("data\\far.txt");
  expected["data\\wrong.txt"] = layout.entries[6].content;  // its stream inflates whole: kept as it is
  std::optional<PlainGrf> patched = ReadPlainGrf(game.Path("data.grf"));
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->Contents(), expected);
  EXPECT_EQ(patched->header_count, static_cast<int64_t>(patched->records.size()));
  EXPECT_EQ(StatusId(game), 2u);
}

// The README's way: the packed patcher lies outside the game folder, and --dir names the folder that is
// patched. A language text that is empty still applies, as in the window: the configuration's
// LangPatchingComplete gives way to an empty text.
TEST_F(PatchCommand, ExeOutsideTheGameFolderAndAnEmptyLanguageText) {
  Rgz("one.rgz", "one.txt", "1");
  Core("", "1 one.rgz\n");
  Config(web.HttpUrl(), "[Language]\nLangPatchingComplete=Done, says the configuration\n");
  TempDir tools;
  tools.Write("config.ini", game.Read("config.ini"));
  std::filesystem::remove(game.Path("config.ini"));
  tools.Write("VornPatcher.exe", std::string("MZ\x90\0program body\xff\xfe\0\0\0\0", 20));
  tools.Write("empty.ini", "");
  ASSERT_EQ(RunVorn("pack --exe " + tools.Path("VornPatcher.exe") + " --out " + tools.Path("Packed.exe") +
                    " --conf " + tools.Path("config.ini"))
                .exit_code,
            0);

  Outcome outcome = Patch("--exe " + tools.Path("Packed.exe"));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(game.Read("one.txt"), "1");
  EXPECT_EQ(StatusId(game), 1u);
  EXPECT_FALSE(std::filesystem::exists(tools.Path("one.txt")));
  EXPECT_FALSE(std::filesystem::exists(tools.Path("vorn.ace")));
  EXPECT_NE(outcome.output.find("Done, says the configuration"), std::string::npos) << outcome.output;

  Core("", "1 one.rgz\n2 two.rgz\n");
  Rgz("two.rgz", "two.txt", "2");
  Outcome empty_text = Patch("--exe " + tools.Path("Packed.exe") + " --lang " + tools.Path("empty.ini"));
  EXPECT_EQ(empty_text.exit_code, 0) << empty_text.output;
  EXPECT_EQ(game.Read("two.txt"), "2");
  EXPECT_EQ(empty_text.output.find("Done, says the configuration"), std::string::npos) << empty_text.output;
}

struct FailureCase {
  const char* name;
  std::string patch;  // the patch list entry; "@" stands for the web server's address
  std::string message;
  const char* uri;  // requests the server must have seen
  int requests;
  // The one case that waits out the growing pauses between its attempts; the others take no pause
  // (VORN_RETRY_PAUSE_MS=0), which costs nothing of what they check.
  bool real_pauses = false;
};

// Each case gets a fixture of its own, so request counts and status files don't mix between cases.
class PatchFailure : public PatchCommand, public testing::WithParamInterface<FailureCase> {};

TEST_P(PatchFailure, EndsTheRunWithItsMessage) {
  const FailureCase& c = GetParam();
  std::string patch = c.patch;
  if (patch[0] == '@') patch = web.HttpUrl() + patch.substr(1);
  Core("", "1 " + patch + "\n");
  Config(web.HttpUrl());
  // Earlier tests of this program may have set it.
  if (c.real_pauses)
    unsetenv("VORN_RETRY_PAUSE_MS");
  else
    setenv("VORN_RETRY_PAUSE_MS", "0", 1);
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
  EXPECT_EQ(web.CountRequests(c.uri), c.requests);
  EXPECT_EQ(StatusId(game), 0u);
  // Ten pauses of 0.5, 1, 2, then 4 s, each at least 85% of that.
  if (c.real_pauses) EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(26500));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, PatchFailure,
    testing::Values(FailureCase{"NotFound", "missing.gpf", "Failed to get missing.gpf", "/missing.gpf", 1},
                    FailureCase{"BadGateway", "@status/502", "Failed to get 502", "/status/502", 11, true},
                    // Neither a success nor a redirect that can be followed: no file arrived.
                    FailureCase{"ChoicesWithoutLocation", "@status/300", "Failed to get 300", "/status/300",
                                11}),
    [](const auto& info) { return info.param.name; });

TEST_F(PatchCommand, RefusedConnectionAndContinueOnConnectionFail) {
  Rgz("one.rgz", "one.txt", "1");
  Core("", "1 one.rgz\n");
  // Nothing listens on this port, so connections are refused. Only file_url points there: core.ini
  // and the list still come from the web server, and the failure is that of the patch itself.
  std::string dead = "http://127.0.0.1:" + std::to_string(e2e::FreeLocalPort()) + "/";
  Config(dead);
  Outcome failed = Patch();
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.output.find("Failed to get one.rgz"), std::string::npos) << failed.output;

  // With this setting the same failure ends in exit code 0, so success here doesn't mean the patch
  // was applied, as the check for one.txt shows.
  Config(dead, "[Misc]\nContinue On Connection Fail=true\n");
  Outcome continued = Patch();
  EXPECT_EQ(continued.exit_code, 0) << continued.output;
  EXPECT_FALSE(std::filesystem::exists(game.Path("one.txt")));
}

// The window's one text for many faults gets a line under it that tells the operator which one it was.
TEST_F(PatchCommand, FailuresSayWhyUnderTheirText) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(e2e::FreeLocalPort()) + "/";
  const std::string local = "[Local]\nstatus_file=vorn.ace\n";
  const std::string url = "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl();
  // The reason stands on its own line, indented by two spaces, under the text the window shows.
  const std::string failed = "Failed to communicate with server\n  ";
  struct Case {
    const char* name;
    std::string config, core;
    std::string expected;  // the status text and the reason under it
  };
  // Each case breaks one step: the address, the connection, the core file, the patch list, then
  // the status file setting. For the server that is down the expected text stops after the colon,
  // so the wording of the connection error is left open.
  for (const Case& c : {
           Case{"no server setting", "[URL]\ncore_file=core.ini\n" + local, "",
                failed + "core.ini: no server address: set base_url and file_url in [URL]\n"},
           Case{"server down", "[URL]\nbase_url=" + dead + "\ncore_file=core.ini\n" + local, "",
                failed + dead + "core.ini: "},
           Case{"core file missing", url + "\ncore_file=nothing.ini\n" + local, "",
                failed + web.HttpUrl() + "nothing.ini: the server answered 404"},
           Case{"patch list missing", url + "\ncore_file=core.ini\n" + local,
                "[Patch]\nPatchList=nolist.txt\n",
                failed + web.HttpUrl() + "nolist.txt: the server answered 404"},
           Case{"no status file", url + "\ncore_file=core.ini\n", "",
                ".\n  the configuration sets no status_file in [Local]\n"},
       }) {
    SCOPED_TRACE(c.name);
    game.Write("config.ini", c.config);
    // Written anew for each case so that the core file of an earlier case doesn't carry over.
    site.Write("core.ini", c.core);
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(c.expected), std::string::npos) << outcome.output;
  }
}

TEST_F(PatchCommand, DamagedPatchIsNamedAndItsDownloadRemoved) {
  // The download itself succeeds; the fault shows only when the bundle is opened, so the message
  // differs from that of a failed fetch.
  site.Write("bad.rgz", "not a gzip stream");
  Core("", "1 bad.rgz\n");
  Config(web.HttpUrl());
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Internal Error [Possible bug]\n  bad.rgz: "), std::string::npos)
      << outcome.output;
  // tmp0.rgz is the name the download has in the game folder until it is applied; a failed patch
  // must not leave it there.
  EXPECT_FALSE(std::filesystem::exists(game.Path("tmp0.rgz")));
  EXPECT_EQ(StatusId(game), 0u);
}

TEST_F(PatchCommand, CutOffTransferIsRetriedAndNeverApplied) {
  TempDir build;
  {
    RgzWriter writer(build.Path("big.rgz"));
    writer.AddFile("big.bin", Pattern(200000));
    writer.Finish();
  }
  std::string bundle = build.Read("big.rgz");
  e2e::FaultyHttpServer cutting(bundle.size(), bundle.substr(0, bundle.size() / 2),
                                e2e::FaultyHttpServer::After::kClose);
  Core("", "1 big.rgz\n");
  Config(cutting.Url());
  setenv("VORN_RETRY_PAUSE_MS", "0", 1);
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Failed to get big.rgz"), std::string::npos) << outcome.output;
  EXPECT_EQ(cutting.RequestCount(), 11);
  EXPECT_FALSE(std::filesystem::exists(game.Path("big.bin")));
  EXPECT_FALSE(std::filesystem::exists(game.Path("tmp0.rgz")));
  EXPECT_EQ(StatusId(game), 0u);
}

TEST_F(PatchCommand, ForcedStartAndRefusal) {
  struct Case {
    std::string main;
    int exit_code;
    const char* message;
  };
  // Both cases set allow=false. Force_Start outweighs it and the run succeeds; without it the run
  // fails and prints policy_msg.
  for (const Case& c :
       {Case{"Force_Start=true\nallow=false\n", 0, ""},
        Case{"allow=false\npolicy_msg=Closed for maintenance\n", 1, "Closed for maintenance"}}) {
    site.Write("core.ini", "[Main]\n" + c.main + "[Patch]\nPatchList=plist.txt\n");
    Config(web.HttpUrl());
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
  }
  // The count covers both runs: core.ini names the list, yet neither the forced start nor the
  // refusal fetches it.
  EXPECT_EQ(web.CountRequests("/plist.txt"), 0);
}

TEST_F(PatchCommand, ClientAndStarUpdatesFromArchives) {
  std::string client = "new game client", star = "star tool";
  Vorn("client.vorn", {{"game.exe", client}});
  Vorn("star.vorn", {{"star.exe", star}});
  // The sums are those of the files inside the archives, not of the archives, because they are
  // compared with what lies in the game folder. game.exe is there with other contents and star.exe
  // is absent; both lead to a download.
  Core("ClientSum=" + Sum(client) + "\nClientPath=client.vorn\n[Stars]\nclients=1\nclient1_sum=" + Sum(star) +
           "\nclient1_Name=star.exe\nclient1_Path=star.vorn\n",
       "");
  game.Write("game.exe", "old client");
  Config(web.HttpUrl());
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(game.Read("game.exe"), client);
  EXPECT_EQ(game.Read("star.exe"), star);
  EXPECT_FALSE(std::filesystem::exists(game.Path("game.exe.tmp")));

  // A second run finds both current and fetches nothing.
  Outcome again = Patch();
  EXPECT_EQ(again.exit_code, 0) << again.output;
  // The server has counted since the start of the test, so one request in total means the second
  // run made none.
  EXPECT_EQ(web.CountRequests("/client.vorn"), 1);
  EXPECT_EQ(web.CountRequests("/star.vorn"), 1);
}

TEST_F(PatchCommand, StatusFileInUseOrInvalid) {
  Core("", "");
  Config(web.HttpUrl());
  // The file has the right length of 39 bytes but the wrong contents, so a check of the length
  // alone would let it through.
  game.Write("vorn.ace", std::string(39, 'z'));
  Outcome invalid = Patch();
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_NE(invalid.output.find("vorn.ace is an invalid ACE file."), std::string::npos) << invalid.output;

  std::filesystem::remove(game.Path("vorn.ace"));
  ASSERT_EQ(Patch().exit_code, 0);
  std::string before = game.Read("vorn.ace");
  {
    // The test keeps the file open while the command runs in another process, and the end of the
    // block releases it before its bytes are compared.
    std::unique_ptr<File> held = File::Open(game.Path("vorn.ace"), FileMode::kReadWrite);
    ASSERT_TRUE(held);
    Outcome in_use = Patch();
    EXPECT_EQ(in_use.exit_code, 1);
    EXPECT_NE(in_use.output.find("Status file is in use."), std::string::npos) << in_use.output;
  }
  EXPECT_EQ(game.Read("vorn.ace"), before);
  // Of the three runs only the one in the middle, which had a usable status file, got as far as
  // core.ini.
  EXPECT_EQ(web.CountRequests("/core.ini"), 1) << "no download without the status file";
}

// A patcher packed from `conf_file` of `tools` with the title `title`, written to `out`.
void PackPatcher(const TempDir& tools, const std::string& conf_file, const std::string& out) {
  ASSERT_EQ(RunVorn("pack --exe " + tools.Path("VornPatcher.exe") + " --out " + out + " --conf " +
                    tools.Path(conf_file))
                .exit_code,
            0);
}

// The patcher given with --exe is checked as the window checks itself: a good update published by the
// core file replaces it (its packed settings are the new ones), a wrong one ends the run as the window's.
TEST_F(PatchCommand, PatcherGivenWithExeIsUpdatedAsTheWindowUpdatesItself) {
  TempDir tools;
  tools.Write("VornPatcher.exe", std::string("MZ\x90\0program body\xff\xfe\0\0\0\0", 20));
  Config(web.HttpUrl(), "[Misc]\nTitle=Old\n");
  tools.Write("old.ini", game.Read("config.ini"));
  Config(web.HttpUrl(), "[Misc]\nTitle=New\n");
  tools.Write("new.ini", game.Read("config.ini"));
  std::filesystem::remove(game.Path("config.ini"));
  PackPatcher(tools, "old.ini", game.Path("Patcher.exe"));
  PackPatcher(tools, "new.ini", site.Path("Patcher.exe"));
  const std::string published = site.Read("Patcher.exe");
  Rgz("one.rgz", "one.txt", "1");

  // A sum that the published patcher does not have: the run fails and the patcher stays as it was.
  const std::string old_patcher = game.Read("Patcher.exe");
  Core("PatcherSum=" + Sum("something else") + "\nPatcherURL=Patcher.exe\n", "1 one.rgz\n");
  Outcome failed = Patch("--exe " + game.Path("Patcher.exe"));
  EXPECT_EQ(failed.exit_code, 1) << failed.output;
  EXPECT_NE(failed.output.find("Update Failed"), std::string::npos) << failed.output;
  EXPECT_EQ(game.Read("Patcher.exe"), old_patcher);
  EXPECT_FALSE(std::filesystem::exists(game.Path("tmp.exe")));
  EXPECT_FALSE(std::filesystem::exists(game.Path("one.txt")));

  Core("PatcherSum=" + Sum(published) + "\nPatcherURL=Patcher.exe\n", "1 one.rgz\n");
  Outcome updated = Patch("--exe " + game.Path("Patcher.exe"));
  EXPECT_EQ(updated.exit_code, 0) << updated.output;
  EXPECT_NE(updated.output.find("Updating Patcher..."), std::string::npos) << updated.output;
  EXPECT_EQ(game.Read("Patcher.exe"), published);
  EXPECT_EQ(game.Read("one.txt"), "1");
  EXPECT_FALSE(std::filesystem::exists(game.Path("tmp.exe")));

  // The next run finds the patcher current and fetches it no more.
  Outcome again = Patch("--exe " + game.Path("Patcher.exe"));
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(web.CountRequests("/Patcher.exe"), 2);
}

// `vorn status GAMEFOLDER` and `vorn patch` read the settings of the folder's only packed patcher.
TEST_F(PatchCommand, FolderHoldingOnlyItsPatcher) {
  TempDir tools;
  tools.Write("VornPatcher.exe", std::string("MZ\x90\0program body\xff\xfe\0\0\0\0", 20));
  Config(web.HttpUrl());
  tools.Write("config.ini", game.Read("config.ini"));
  std::filesystem::remove(game.Path("config.ini"));
  PackPatcher(tools, "config.ini", game.Path("MyPatcher.exe"));
  game.Write("game.exe", "not a packed patcher");
  Rgz("one.rgz", "one.txt", "1");
  Core("", "1 one.rgz\n");

  Outcome before = RunVorn("status " + game.root());
  EXPECT_EQ(before.exit_code, 0) << before.output;
  EXPECT_EQ(before.output, "vorn.ace: no status file yet, no patch applied\n");
  EXPECT_EQ(Patch().exit_code, 0);
  Outcome after = RunVorn("status " + game.root());
  EXPECT_EQ(after.output, "vorn.ace: last applied patch 1\n");

  PackPatcher(tools, "config.ini", game.Path("Second.exe"));
  Outcome two = RunVorn("status " + game.root());
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_NE(two.output.find("several packed patchers"), std::string::npos) << two.output;
}

// A dry run fetches the core file and the patch list and says what the run would do; the game folder
// stays as it was, without even a status file.
TEST_F(PatchCommand, DryRunListsWhatTheRunWouldDoAndChangesNothing) {
  {
    TGrf gpf(false);
    ASSERT_EQ(gpf.Open(site.Path("two.gpf")), 0);
    gpf.AddData("data\\a.txt", "a");
    ASSERT_EQ(gpf.Save(), 0);
    AssWriter into_grf(site.Path("three.vorn"), 48, kAssIntoGrf, "other.grf");
    into_grf.AddFile("data\\b.txt", "b");
    into_grf.Finish();
  }
  Vorn("four.vorn", {{"bin\\four.dll", "four"}});
  Rgz("five.rgz", "five.txt", "5");
  Vorn("client.vorn", {{"game.exe", "new client"}});
  Core("ClientSum=" + Sum("new client") + "\nClientPath=client.vorn\n",
       "1 one.rgz\n2 two.gpf\n3 three.vorn\n4 four.vorn\n5 five.rgz\n");
  Config(web.HttpUrl());
  game.Write("game.exe", "old client");
  auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(game.root()))
      names.push_back(entry.path().filename().string() + ":" + game.Read(entry.path().filename().string()));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  Outcome dry = Patch("--dry-run");
  EXPECT_EQ(dry.exit_code, 0) << dry.output;
  EXPECT_EQ(dry.output,
            "update the game program game.exe from client.vorn (VORN)\n"
            "apply patch 1 one.rgz: RGZ patch: files of the game folder\n"
            "apply patch 2 two.gpf: GRF patch into data.grf\n"
            "apply patch 3 three.vorn: VORN patch into other.grf\n"
            "apply patch 4 four.vorn: VORN patch: files of the game folder\n"
            "apply patch 5 five.rgz: RGZ patch: files of the game folder\n"
            "5 patches to apply after id 0; nothing was changed\n");
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(web.CountRequests("/client.vorn"), 0);

  // From the id the status file holds; a site that cannot be reached is a failure, as for the run.
  ASSERT_EQ(Patch().exit_code, 1) << "one.rgz is not published";
  {
    TAce ace;
    ASSERT_EQ(ace.Open(game.Path("vorn.ace")), TAce::kOpened);
    ace.SaveLastId(3);
  }
  Outcome later = Patch("--dry-run");
  EXPECT_EQ(later.exit_code, 0) << later.output;
  EXPECT_NE(later.output.find("apply patch 4 four.vorn"), std::string::npos) << later.output;
  EXPECT_EQ(later.output.find("apply patch 3"), std::string::npos) << later.output;
  EXPECT_NE(later.output.find("2 patches to apply after id 3"), std::string::npos) << later.output;
  game.Write("config.ini",
             "[URL]\nbase_url=http://127.0.0.1:1/\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n");
  Outcome unreachable = Patch("--dry-run");
  EXPECT_EQ(unreachable.exit_code, 1) << unreachable.output;
  EXPECT_NE(unreachable.output.find("Failed to communicate with server"), std::string::npos)
      << unreachable.output;
}

// Random bytes: a patch of them is as large as they are.
std::string Noise(size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Waits until `condition` holds; false after a minute.
bool WaitFor(const std::function<bool()>& condition) {
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1); !condition();) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Body bytes nginx sent for the requests of its log from line `from` on.
uint64_t SentBytes(const std::vector<std::string>& log, size_t from) {
  uint64_t bytes = 0;
  for (size_t i = from; i < log.size(); ++i) {
    std::istringstream fields(log[i]);
    std::string method, uri, status;
    uint64_t sent = 0;
    fields >> method >> uri >> status >> sent;
    bytes += sent;
  }
  return bytes;
}

// From a server throttled to 150 KB/s, a download that a stopped run left half done: the rest comes at
// the server's speed and the summary counts only it; a log gets the rate at most once a second.
TEST_F(PatchCommand, ResumedThrottledDownloadShowsTheNetworkSpeedAndFewLines) {
  Rgz("big.rgz", "big.bin", Noise(1200000));
  const uint64_t size = std::filesystem::file_size(site.Path("big.rgz"));
  Core("", "1 big.rgz\n");
  Config(web.HttpUrl() + "slow/");
  {
    const std::string part = game.Path("tmp0.rgz.part");
    e2e::ChildProcess first({VORN_CLI, "patch", "--dir", game.root()}, site.Path("first.log"));
    ASSERT_TRUE(WaitFor(
        [&] { return std::filesystem::exists(part) && std::filesystem::file_size(part) > size / 4; }));
    first.Signal(SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !first.Running(); }));
  }
  const uint64_t kept = std::filesystem::file_size(game.Path("tmp0.rgz.part"));
  const size_t log_before = web.AccessLog().size();

  const auto started = std::chrono::steady_clock::now();
  Outcome resumed = Patch();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(resumed.exit_code, 0) << resumed.output;
  const uint64_t network = SentBytes(web.AccessLog(), log_before);
  EXPECT_LT(network, size - kept + 1000) << "only the rest was fetched";
  EXPECT_NE(resumed.output.find("1 patch applied, " + FormatDecimalSize(network) + " downloaded"),
            std::string::npos)
      << resumed.output;

  int rate_lines = 0;
  std::istringstream lines(resumed.output);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "Getting file big.rgz [";
    if (line.rfind(prefix, 0) != 0) continue;
    ++rate_lines;
    // Whole seconds of the attempt measure it, so it may read up to twice the server's rate, never the
    // rate of the kept bytes read from the disk.
    const double rate = std::stod(line.substr(prefix.size()));
    EXPECT_NE(line.find(" KB/S]"), std::string::npos) << line;
    EXPECT_LE(rate, 320) << line;
  }
  EXPECT_LE(rate_lines, static_cast<int>(seconds) + 1) << resumed.output;
}

// On a terminal the bar is cleared before the closing lines: the stop's message starts a line of its own.
TEST_F(PatchCommand, StopMessageStartsALineOfItsOwnAfterTheBar) {
  Rgz("big.rgz", "big.bin", Noise(700000));
  Core("", "1 big.rgz\n");
  Config(web.HttpUrl() + "slow/");
  const std::string pid_file = site.Path("vorn.pid"), log = site.Path("terminal.log");
  const std::string command =
      "echo $$ >'" + pid_file + "'; exec '" VORN_CLI "' patch --dir '" + game.root() + "'";
  e2e::ChildProcess terminal({"/usr/bin/script", "-qefc", command, "/dev/null"}, log);
  const std::string part = game.Path("tmp0.rgz.part");
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::exists(part) && std::filesystem::file_size(part) > 200000 &&
           e2e::ReadTextFile(log).find("] ") != std::string::npos;
  })) << e2e::ReadTextFile(log);
  kill(std::stoi(e2e::ReadTextFile(pid_file)), SIGINT);
  ASSERT_TRUE(WaitFor([&] { return !terminal.Running(); }));
  const std::string output = e2e::ReadTextFile(log);
  const size_t message = output.find("vorn: interrupted (Ctrl-C)");
  ASSERT_NE(message, std::string::npos) << output;
  ASSERT_GT(message, 0u);
  EXPECT_TRUE(output[message - 1] == '\r' || output[message - 1] == '\n') << output;
  const size_t bar = output.rfind(" / ", message);
  ASSERT_NE(bar, std::string::npos) << "the bar was drawn: " << output;
  EXPECT_NE(output.find(" KB / ", output.rfind('[', message)), std::string::npos) << output;
}

TEST_F(PatchCommand, UsageErrors) {
  EXPECT_EQ(RunVorn("patch --dir " + game.Path("missing")).exit_code, 2);
  Outcome version = RunVorn("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("vorn 1.", 0), 0u) << version.output;
  for (const char* unknown : {"help", "-V", "bogus", "grf bogus"}) {
    Outcome outcome = RunVorn(unknown);
    EXPECT_EQ(outcome.exit_code, 2) << unknown;
    const std::string word = std::string(unknown).substr(std::string(unknown).rfind(' ') + 1);
    EXPECT_NE(outcome.output.find(" " + word + " (see vorn"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("--help)"), std::string::npos) << outcome.output;
  }
  EXPECT_EQ(Patch().exit_code, 2) << "no configuration";
  Config(web.HttpUrl());
  EXPECT_EQ(Patch("--defrag maybe").exit_code, 2);
}

}  // namespace
}  // namespace vorn
