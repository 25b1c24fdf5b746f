// Patch runs of `vorn patch` against a site the operator signed with `vorn sign`: with the operator's key
// only signed files are used, and a file that is not signed ends the run before anything of it is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "GameChecks.h"
#include "VornCommand.h"
#include "archives/RgzWriter.h"
#include "harness/FtpServer.h"
#include "harness/WebServer.h"
#include "process/Ace.h"
#include "process/Crc32.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using e2e::RunVorn;
using e2e::StatusId;
using Outcome = e2e::VornOutcome;

// Every file under `root` with its bytes, by relative path.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.root()))
    if (entry.is_regular_file()) {
      std::string name = std::filesystem::relative(entry.path(), dir.root()).string();
      files[name] = dir.Read(name);
    }
  return files;
}

class SignedSite : public testing::Test {
 protected:
  SignedSite() : web(site.root()) {
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
    site.Write("plist.txt", "1 one.rgz\n2 two.rgz\n3 three.rgz\n");
    for (const char* name : {"one", "two", "three"})
      Rgz(std::string(name) + ".rgz", std::string(name) + ".txt");
    Expect(RunVorn("key new " + keys.Path("site.key")), 0);
    Expect(RunVorn("key new " + keys.Path("other.key")), 0);
    Expect(RunVorn("sign --key " + keys.Path("site.key") + " " + site.root()), 0);
  }

  void Rgz(const std::string& name, const std::string& file) {
    RgzWriter writer(site.Path(name));
    writer.AddFile(file, "from " + name);
    writer.Finish();
  }
  void Config(const std::string& file_url) {
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + file_url +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
  }
  Outcome Patch(const std::string& key = "site.key") {
    return RunVorn("patch --dir " + game.root() + " --public-key " + keys.Path(key + ".pub"));
  }
  // A game folder patched before: its archive and the status file at patch 1.
  void PatchedBefore() {
    game.Write("data.grf", "left alone");
    TAce ace;
    ASSERT_EQ(ace.Open(game.Path("vorn.ace")), TAce::kOpened);
    ace.SaveLastId(1);
  }
  static void Expect(const Outcome& outcome, int exit_code) {
    ASSERT_EQ(outcome.exit_code, exit_code) << outcome.output;
  }

  TempDir site, game, keys;
  e2e::WebServer web;
};

TEST_F(SignedSite, GoodSiteIsAppliedOverHttpAndFtp) {
  e2e::FtpServer ftp(site.root());
  for (const std::string& file_url : {web.HttpUrl(), ftp.Url()}) {
    SCOPED_TRACE(file_url);
    std::filesystem::remove_all(game.root());
    std::filesystem::create_directories(game.root());
    Config(file_url);
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(game.Read("one.txt"), "from one.rgz");
    EXPECT_EQ(game.Read("three.txt"), "from three.rgz");
    EXPECT_EQ(StatusId(game), 3u);
  }
  EXPECT_EQ(web.CountRequests("/core.ini.sig"), 2);
  EXPECT_EQ(web.CountRequests("/two.rgz.sig"), 1) << "over HTTP; the FTP run fetched it from the FTP server";
  std::vector<std::string> commands = ftp.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR two.rgz.sig"), commands.end());
}

TEST_F(SignedSite, TamperedPatchLeavesTheEarlierPatchesAndTheLastGoodId) {
  Rgz("two.rgz", "evil.txt");  // replaced after signing
  Config(web.HttpUrl());
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("two.rgz is not signed by this server's key."), std::string::npos)
      << outcome.output;
  EXPECT_EQ(Snapshot(game), (std::map<std::string, std::string>{{"config.ini", game.Read("config.ini")},
                                                                {"one.txt", "from one.rgz"},
                                                                {"vorn.ace", game.Read("vorn.ace")}}))
      << "nothing of patch 2 or after it (fetched beside it), not even their downloads";
  EXPECT_EQ(StatusId(game), 1u);
}

// A mirror stands in for a server whose copy of a patch was tampered with: the run gets it from there.
TEST_F(SignedSite, TamperedPatchIsFetchedFromTheMirror) {
  TempDir tampered;
  for (const char* name : {"one.rgz", "one.rgz.sig", "two.rgz.sig", "three.rgz", "three.rgz.sig"})
    tampered.Write(name, site.Read(name));
  {
    RgzWriter writer(tampered.Path("two.rgz"));
    writer.AddFile("evil.txt", "from two.rgz");
    writer.Finish();
  }
  e2e::WebServer tampering(tampered.root());
  game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + tampering.HttpUrl() +
                               "\nfile_url2=" + web.HttpUrl() +
                               "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
  Expect(Patch(), 0);
  EXPECT_EQ(game.Read("two.txt"), "from two.rgz");
  EXPECT_FALSE(std::filesystem::exists(game.Path("evil.txt")));
  EXPECT_EQ(StatusId(game), 3u);
  EXPECT_EQ(tampering.CountRequests("/two.rgz"), 1);
  EXPECT_EQ(web.CountRequests("/two.rgz"), 1);
  EXPECT_EQ(web.CountRequests("/one.rgz"), 0);
}

// Without a good signature of the core file or of the patch list, the game folder stays as it was.
TEST_F(SignedSite, UnsignedCoreFileOrPatchListChangesNothing) {
  struct Case {
    const char* signature;  // removed from the site
    const char* message;
  };
  for (const Case& c : {Case{"core.ini.sig", "core.ini is not signed by this server's key."},
                        Case{"plist.txt.sig", "plist.txt is not signed by this server's key."}}) {
    SCOPED_TRACE(c.signature);
    Expect(RunVorn("sign --key " + keys.Path("site.key") + " " + site.root()), 0);
    std::filesystem::remove(site.Path(c.signature));
    std::filesystem::remove_all(game.root());
    std::filesystem::create_directories(game.root());
    Config(web.HttpUrl());
    PatchedBefore();
    const std::map<std::string, std::string> before = Snapshot(game);
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_EQ(Snapshot(game), before);
  }
}

TEST_F(SignedSite, AnotherKeysSignaturesAreRefused) {
  Config(web.HttpUrl());
  PatchedBefore();
  const std::map<std::string, std::string> before = Snapshot(game);
  Outcome outcome = Patch("other.key");
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("core.ini is not signed by this server's key."), std::string::npos)
      << outcome.output;
  EXPECT_EQ(Snapshot(game), before);
  EXPECT_EQ(web.CountRequests("/plist.txt"), 0);
}

// The key packed into a patcher is the one `vorn patch --exe` checks with; a damaged one stops the run.
TEST_F(SignedSite, KeyPackedIntoThePatcher) {
  Config(web.HttpUrl());
  keys.Write("VornPatcher.exe", std::string("MZ\x90\0program\0\0\0\0", 14));
  for (const char* key : {"site.key", "other.key"}) {
    Expect(RunVorn("pack --exe " + keys.Path("VornPatcher.exe") + " --out " + keys.Path(key) +
                   ".exe --conf " + game.Path("config.ini") + " --public-key " + keys.Path(key) + ".pub"),
           0);
  }
  Outcome refused = RunVorn("patch --dir " + game.root() + " --exe " + keys.Path("other.key.exe"));
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find("core.ini is not signed by this server's key."), std::string::npos);
  Outcome applied = RunVorn("patch --dir " + game.root() + " --exe " + keys.Path("site.key.exe"));
  EXPECT_EQ(applied.exit_code, 0) << applied.output;
  EXPECT_EQ(StatusId(game), 3u);

  // Key files that are no keys are bad input for every command that takes one.
  keys.Write("damaged.pub", keys.Read("site.key.pub").substr(0, 40));
  for (const std::string& command :
       {"patch --dir " + game.root() + " --public-key " + keys.Path("damaged.pub"),
        "patch --dir " + game.root() + " --public-key " + keys.Path("missing.pub"),
        "pack --exe " + keys.Path("VornPatcher.exe") + " --out " + keys.Path("x.exe") + " --conf " +
            game.Path("config.ini") + " --public-key " + keys.Path("damaged.pub"),
        "verify --public-key " + keys.Path("site.key") + " " + site.root(),
        "sign --key " + keys.Path("site.key.pub") + " " + site.root()}) {
    Outcome outcome = RunVorn(command);
    EXPECT_EQ(outcome.exit_code, 2) << command << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.rfind("vorn: ", 0), 0u) << outcome.output;
  }
}

TEST(SignCommand, SignsFoldersReplacesSignaturesAndVerifies) {
  TempDir dir;
  dir.Write("site/a.txt", "a");
  dir.Write("site/data/b.bin", "b");
  dir.Write("site/data/b.bin.sig", "old signature");
  ASSERT_EQ(RunVorn("key new " + dir.Path("k")).exit_code, 0);
  EXPECT_EQ(std::filesystem::status(dir.Path("k")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(dir.Read("k.pub").find('\n'), dir.Read("k.pub").size() - 1) << "one line";
  EXPECT_EQ(RunVorn("key new " + dir.Path("k")).exit_code, 2) << "an existing key is never replaced";

  ASSERT_EQ(RunVorn("sign --key " + dir.Path("k") + " " + dir.Path("site")).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("site/data/b.bin.sig.sig")));
  Outcome good = RunVorn("verify --public-key " + dir.Path("k.pub") + " " + dir.Path("site"));
  EXPECT_EQ(good.exit_code, 0) << good.output;

  dir.Write("site/data/b.bin", "B");
  Outcome bad = RunVorn("verify --public-key " + dir.Path("k.pub") + " " + dir.Path("site"));
  EXPECT_EQ(bad.exit_code, 1) << bad.output;
  EXPECT_NE(bad.output.find("b.bin: not signed by this key"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("a.txt: good"), std::string::npos) << bad.output;

  // A folder named with its trailing "/" names its files with one "/".
  Outcome slashed = RunVorn("verify --public-key " + dir.Path("k.pub") + " " + dir.Path("site") + "/");
  EXPECT_NE(slashed.output.find(dir.Path("site") + "/a.txt: good"), std::string::npos) << slashed.output;
  EXPECT_EQ(slashed.output.find("//"), std::string::npos) << slashed.output;
}

// `vorn site check --public-key` reads the site as a patcher holding the key: every file it would fetch
// needs a good signature, or the players' runs stop there.
TEST_F(SignedSite, SiteCheckFindsEveryUnsignedOrWronglySignedFile) {
  auto check = [this](const std::string& key) {
    return RunVorn("site check " + site.root() + " --public-key " + keys.Path(key));
  };
  Outcome signed_site = check("site.key.pub");
  EXPECT_EQ(signed_site.exit_code, 0) << signed_site.output;
  EXPECT_EQ(signed_site.output, "0 error(s), 0 warning(s)\n");
  EXPECT_EQ(RunVorn("site check " + site.root()).exit_code, 0) << "without a key signatures are not read";

  Outcome other_key = check("other.key.pub");
  EXPECT_EQ(other_key.exit_code, 1) << other_key.output;
  for (const char* file : {"core.ini", "plist.txt", "one.rgz", "two.rgz", "three.rgz"})
    EXPECT_NE(other_key.output.find(std::string(file) + " is not signed by this server's key"),
              std::string::npos)
        << other_key.output;

  // One patch changed after signing, one published without a signature, a program update unsigned.
  Rgz("two.rgz", "changed.txt");
  Rgz("four.rgz", "four.txt");
  site.Write("plist.txt", "1 one.rgz\n2 two.rgz\n3 three.rgz\n4 four.rgz\n");
  site.Write("game.exe", "game");
  site.Write("core.ini", "[Patch]\nPatchList=plist.txt\nClientSum=" +
                             FormatCrc32(FileCrc32(site.Path("game.exe"))) + "\nClientURL=game.exe\n");
  Expect(RunVorn("sign --key " + keys.Path("site.key") + " " + site.Path("core.ini") + " " +
                 site.Path("plist.txt")),
         0);
  Outcome broken = check("site.key.pub");
  EXPECT_EQ(broken.exit_code, 1) << broken.output;
  EXPECT_NE(broken.output.find("plist.txt:2: error: two.rgz is not signed by this server's key"),
            std::string::npos)
      << broken.output;
  EXPECT_NE(broken.output.find("plist.txt:4: error: four.rgz is not signed: missing"), std::string::npos)
      << broken.output;
  EXPECT_NE(broken.output.find("core.ini:4: error: game.exe is not signed"), std::string::npos)
      << broken.output;
  EXPECT_EQ(broken.output.find("one.rgz is not"), std::string::npos) << broken.output;
  EXPECT_EQ(check("missing.pub").exit_code, 2);
}

}  // namespace
}  // namespace vorn
