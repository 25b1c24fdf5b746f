// Patch runs of `vorn patch` against sites the operator signed with `vorn sign`: with the operator's key the
// run fetches the signed manifest first and uses no file it does not list with exactly that length and
// digest, refuses a manifest older than the one the game folder accepted last or one that has expired, and
// applies nothing of what it refuses. The attacker here can only serve files the operator once signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "GameChecks.h"
#include "VornCommand.h"
#include "archives/RgzWriter.h"
#include "harness/FtpServer.h"
#include "harness/WebServer.h"
#include "process/Crc32.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using e2e::RunVorn;
using e2e::StatusId;
using Outcome = e2e::VornOutcome;

// Every file under `root` with its bytes, by relative path.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.root()))
    if (entry.is_regular_file()) {
      std::string name = fs::relative(entry.path(), dir.root()).string();
      files[name] = dir.Read(name);
    }
  return files;
}

void Expect(const Outcome& outcome, int exit_code) {
  ASSERT_EQ(outcome.exit_code, exit_code) << outcome.output;
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// Three releases of one site, each signed in its own folder: 1 (the game program, a star and patches 1-2),
// 2 (closed for maintenance: allow=false) and 3 (a new patcher, game program and star, patch 3). Players run
// the patcher packed with the operator's key (`vorn patch --exe`).
class SignedReleases : public testing::Test {
 protected:
  SignedReleases() : web(served.root()) {
    Expect(RunVorn("key new " + keys.Path("site.key")), 0);
    Expect(RunVorn("key new " + keys.Path("other.key")), 0);
    keys.Write("body.exe", std::string("MZ\x90\0program\0\0\0\0", 14));
    for (int release : {1, 3}) Patcher(release, keys.Path("patcher" + std::to_string(release) + ".exe"));

    TempDir& r1 = releases[1];
    r1.Write("game.exe", "game 1");
    Star(r1, "star 1");
    Rgz(r1, "one.rgz", "one.txt");
    Rgz(r1, "two.rgz", "two.txt");
    r1.Write("patcher.exe", keys.Read("patcher1.exe"));
    r1.Write("plist.txt", "1 one.rgz\n2 two.rgz\n");
    r1.Write("core.ini", "[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum(r1, "patcher.exe") +
                             "\nPatcherURL=patcher.exe\nClientSum=" + Sum(r1, "game.exe") +
                             "\nClientURL=game.exe\n" + StarKeys("star 1"));
    Sign(1);

    CopyTree(r1.root(), releases[2].root());
    releases[2].Write("core.ini", "[Main]\nallow=false\npolicy_msg=Closed for maintenance\n");
    Sign(2);

    TempDir& r3 = releases[3];
    CopyTree(releases[2].root(), r3.root());
    Star(r3, "star 3");
    Rgz(r3, "three.rgz", "three.txt");
    r3.Write("patcher.exe", keys.Read("patcher3.exe"));
    r3.Write("game.exe", "game 3");
    r3.Write("plist.txt", "1 one.rgz\n2 two.rgz\n3 three.rgz\n");
    r3.Write("core.ini", "[Patch]\nPatchList=plist.txt\nPatcherSum=" + Sum(r3, "patcher.exe") +
                             "\nPatcherURL=patcher.exe\nClientSum=" + Sum(r3, "game.exe") +
                             "\nClientURL=game.exe\n" + StarKeys("star 3"));
    Sign(3);
  }

  // A patcher with the settings of this site and the key `key`, told apart by its title.
  void Patcher(int release, const std::string& out, const std::string& key = "site.key") {
    keys.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n"
                                 "client_file=game.exe\n[Misc]\nTitle=Release " +
                                 std::to_string(release) + "\n");
    Expect(RunVorn("pack --exe " + keys.Path("body.exe") + " --out " + out + " --conf " +
                   keys.Path("config.ini") + " --public-key " + keys.Path(key + ".pub")),
           0);
  }
  static std::string Sum(const TempDir& dir, const std::string& name) {
    return FormatCrc32(FileCrc32(dir.Path(name)));
  }
  static std::string StarKeys(const std::string& content) {
    return "[Stars]\nclients=1\nclient1_Name=star.txt\nclient1_Path=star.vorn\nclient1_sum=" +
           FormatCrc32(Crc32Of(content)) + "\n";
  }
  static uint32_t Crc32Of(const std::string& bytes) {
    TempDir scratch;
    scratch.Write("f", bytes);
    return FileCrc32(scratch.Path("f"));
  }
  void Star(TempDir& release, const std::string& content) {
    TempDir source;
    source.Write("star.txt", content);
    Expect(RunVorn("mkpatch vorn --files --out " + release.Path("star.vorn") + " " + source.root()), 0);
  }
  static void Rgz(TempDir& release, const std::string& name, const std::string& file) {
    RgzWriter writer(release.Path(name));
    writer.AddFile(file, "from " + name);
    writer.Finish();
  }
  void Sign(int release) {
    Expect(RunVorn("sign --key " + keys.Path("site.key") + " " + releases[release].root()), 0);
    if (release == 3) release_signed = std::max<uint64_t>(release_signed + 1, 3);
  }
  void Serve(int release) { CopyTree(releases[release].root(), served.root()); }
  Outcome Patch() { return RunVorn("patch --dir " + game.root() + " --exe " + game.Path("patcher.exe")); }

  // A player who ran the patcher of release 3 against release 3 as last signed: current.
  void CurrentPlayer() {
    ResetGame("patcher3.exe");
    Serve(3);
    Expect(Patch(), 0);
    ASSERT_GE(StatusId(game), 3u);
    ASSERT_EQ(game.Read("vorn.ace.release"), std::to_string(release_signed) + "\n");
  }
  // A player new to the site, with the patcher of release `patcher`.
  void NewPlayer(const std::string& patcher) { ResetGame(patcher); }
  void ResetGame(const std::string& patcher) {
    fs::remove_all(game.root());
    fs::create_directories(game.root());
    game.Write("patcher.exe", keys.Read(patcher));
  }

  TempDir keys, served, game;
  std::map<int, TempDir> releases;
  uint64_t release_signed = 0;  // the version release 3 was signed as last
  e2e::WebServer web;
};

struct Attack {
  const char* name;
  bool current_player;  // else a new player with the patcher of release 3
  int release;          // the release served
  // What the attacker serves instead of the release's own file `file` (from release `from`, file
  // `from_file`); empty `file`: the release as it is.
  const char* file;
  int from;
  const char* from_file;
  const char* message;
};

// Each attack is refused with its message, and the game folder ends as it would had the attacked file not
// been there at all: nothing of it, nor of anything after it, is applied.
TEST_F(SignedReleases, EveryAttackIsRefusedWithNothingOfItApplied) {
  const Attack attacks[] = {
      {"patch 1's bytes served as patch 3", false, 3, "three.rgz", 3, "one.rgz",
       "three.rgz is not signed by this server's key."},
      {"a patch served as a star", false, 3, "star.vorn", 3, "two.rgz",
       "star.vorn is not signed by this server's key."},
      {"the core file served as the patch list", false, 3, "plist.txt", 3, "core.ini",
       "plist.txt is not signed by this server's key."},
      {"rollback of the whole site: core file, list, client, star and patcher", true, 1, "", 0, "",
       "The server offers release 1, older than release 3 that this game has."},
      {"rollback of the core file", true, 3, "core.ini", 1, "core.ini",
       "core.ini is not signed by this server's key."},
      {"rollback of the patch list", false, 3, "plist.txt", 1, "plist.txt",
       "plist.txt is not signed by this server's key."},
      {"rollback of the client", false, 3, "game.exe", 1, "game.exe",
       "game.exe is not signed by this server's key."},
      {"rollback of the star", false, 3, "star.vorn", 1, "star.vorn",
       "star.vorn is not signed by this server's key."},
      {"rollback of the patcher", false, 3, "patcher.exe", 1, "patcher.exe",
       "patcher.exe is not signed by this server's key."},
      {"a replayed allow=false release", true, 2, "", 0, "",
       "The server offers release 2, older than release 3 that this game has."},
      {"a replayed allow=false core file", true, 3, "core.ini", 2, "core.ini",
       "core.ini is not signed by this server's key."},
      {"a patch longer than listed", false, 3, "three.rgz", 3, "three.rgz+",
       "three.rgz is not signed by this server's key."},
      {"the manifest of another key", true, 3, "vorn.manifest", 0, "other",
       "vorn.manifest is not signed by this server's key."},
  };
  TempDir other;
  CopyTree(releases[3].root(), other.root());
  Expect(RunVorn("sign --key " + keys.Path("other.key") + " " + other.root()), 0);
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    auto prepare = [&] {
      if (attack.current_player) {
        CurrentPlayer();
      } else {
        NewPlayer("patcher1.exe");
      }
      Serve(attack.release);
    };
    // What the run leaves when the attacked file is missing (for the whole site: its manifest).
    prepare();
    const std::string attacked = *attack.file ? attack.file : "vorn.manifest";
    fs::remove(served.Path(attacked));
    Outcome reference = Patch();
    ASSERT_EQ(reference.exit_code, 1) << reference.output;
    const std::map<std::string, std::string> expected = Snapshot(game);

    prepare();
    if (std::string(attack.from_file) == "three.rgz+") {
      served.Write("three.rgz", releases[3].Read("three.rgz") + std::string(4096, 'x'));
    } else if (std::string(attack.from_file) == "other") {
      served.Write(attack.file, other.Read("vorn.manifest"));
    } else if (*attack.file) {
      served.Write(attack.file, releases[attack.from].Read(attack.from_file));
    }
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(attack.message), std::string::npos) << outcome.output;
    EXPECT_EQ(Snapshot(game), expected);
  }
}

// A new player is brought to release 3 over HTTP, HTTPS and FTP, and nothing is fetched twice: the manifest
// is the only request beyond those of an unsigned run.
TEST_F(SignedReleases, HonestSiteIsAppliedOverHttpHttpsAndFtp) {
  Serve(3);
  e2e::FtpServer ftp(served.root());
  setenv("VORN_CA_FILE", web.CaFile().c_str(), 1);
  for (const std::string& file_url : {web.HttpUrl(), web.HttpsUrl(), ftp.Url()}) {
    SCOPED_TRACE(file_url);
    NewPlayer("patcher1.exe");
    game.Write(
        "config.ini",
        "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + file_url +
            "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n");
    Outcome outcome = RunVorn("patch --dir " + game.root() + " --public-key " + keys.Path("site.key.pub"));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(game.Read("star.txt"), "star 3");
    EXPECT_EQ(game.Read("three.txt"), "from three.rgz");
    EXPECT_EQ(StatusId(game), 3u);
    EXPECT_EQ(game.Read("vorn.ace.release"), "3\n");
  }
  EXPECT_EQ(web.CountRequests("/vorn.manifest"), 3);
  EXPECT_EQ(web.CountRequests("/three.rgz"), 2) << "over HTTP and HTTPS; the FTP run fetched it over FTP";
  EXPECT_EQ(web.CountRequests("/three.rgz.sig"), 0);
}

// Over FTP as over HTTP: a patch served under another patch's name, or longer than listed, is refused with
// the patches before it applied and nothing of it kept.
TEST_F(SignedReleases, SwappedOrLongerPatchIsRefusedOverFtp) {
  e2e::FtpServer ftp(served.root());
  for (const char* attack : {"swapped", "longer"}) {
    SCOPED_TRACE(attack);
    Serve(3);
    served.Write("three.rgz", std::string(attack) == "swapped" ? releases[3].Read("one.rgz")
                                                               : releases[3].Read("three.rgz") + "more");
    NewPlayer("patcher3.exe");
    game.Write(
        "config.ini",
        "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + ftp.Url() +
            "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n");
    Outcome outcome = RunVorn("patch --dir " + game.root() + " --public-key " + keys.Path("site.key.pub"));
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("three.rgz is not signed by this server's key."), std::string::npos)
        << outcome.output;
    EXPECT_EQ(StatusId(game), 2u);
    EXPECT_EQ(game.Read("two.txt"), "from two.rgz");
    for (const auto& [name, bytes] : Snapshot(game)) EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
  }
}

// A mirror stands in for a server whose copy of a patch was tampered with: the run gets it from there.
TEST_F(SignedReleases, TamperedPatchIsFetchedFromTheMirror) {
  Serve(3);
  TempDir tampered;
  CopyTree(served.root(), tampered.root());
  Rgz(tampered, "two.rgz", "evil.txt");
  e2e::WebServer tampering(tampered.root());
  NewPlayer("patcher3.exe");
  game.Write(
      "config.ini",
      "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + tampering.HttpUrl() +
          "\nfile_url2=" + web.HttpUrl() +
          "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n");
  Expect(RunVorn("patch --dir " + game.root() + " --public-key " + keys.Path("site.key.pub")), 0);
  EXPECT_EQ(game.Read("two.txt"), "from two.rgz");
  EXPECT_FALSE(fs::exists(game.Path("evil.txt")));
  EXPECT_EQ(StatusId(game), 3u);
  EXPECT_EQ(tampering.CountRequests("/two.rgz"), 1);
  EXPECT_EQ(web.CountRequests("/two.rgz"), 1);
  EXPECT_EQ(web.CountRequests("/one.rgz"), 0);
}

// The operator signs the site, players patch, the operator adds patches and signs again: the player at the
// first version is brought to the second, and keeps it.
TEST_F(SignedReleases, HonestSiteSignedTwicePatchesAPlayerToTheSecondVersion) {
  TempDir site;
  site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
  Rgz(site, "one.rgz", "one.txt");
  site.Write("plist.txt", "1 one.rgz\n");
  site.Write("one.rgz.sig", "vorn-ed25519-signature 00\n");  // of the old scheme: removed
  Outcome first = RunVorn("sign --key " + keys.Path("site.key") + " " + site.root());
  Expect(first, 0);
  EXPECT_NE(first.output.find("version 1, 3 files"), std::string::npos) << first.output;
  EXPECT_FALSE(fs::exists(site.Path("one.rgz.sig")));
  CopyTree(site.root(), served.root());
  NewPlayer("patcher3.exe");
  game.Write(
      "config.ini",
      "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
          "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n");
  const std::string patch = "patch --dir " + game.root() + " --public-key " + keys.Path("site.key.pub");
  Expect(RunVorn(patch), 0);
  EXPECT_EQ(game.Read("vorn.ace.release"), "1\n");

  Rgz(site, "two.rgz", "two.txt");
  site.Write("plist.txt", "1 one.rgz\n2 two.rgz\n");
  Outcome second = RunVorn("sign --key " + keys.Path("site.key") + " " + site.root());
  Expect(second, 0);
  EXPECT_NE(second.output.find("version 2, 4 files"), std::string::npos) << second.output;
  CopyTree(site.root(), served.root());
  Outcome outcome = RunVorn(patch);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(game.Read("two.txt"), "from two.rgz");
  EXPECT_EQ(StatusId(game), 2u);
  EXPECT_EQ(game.Read("vorn.ace.release"), "2\n");

  // A version given must be above the folder's; an expiry may be set in days or as a date.
  EXPECT_EQ(RunVorn("sign --key " + keys.Path("site.key") + " --version 2 " + site.root()).exit_code, 2);
  Outcome dated =
      RunVorn("sign --key " + keys.Path("site.key") + " --version 9 --expires 2099-01-31 " + site.root());
  Expect(dated, 0);
  EXPECT_NE(dated.output.find("version 9, 4 files, expires 2099-01-31T00:00:00Z"), std::string::npos)
      << dated.output;
}

// A manifest signed with an expiry in the past is refused by every player, however new it is.
TEST_F(SignedReleases, ExpiredManifestIsRefused) {
  CurrentPlayer();
  const std::map<std::string, std::string> before = Snapshot(game);
  Outcome signed_late = RunVorn("sign --key " + keys.Path("site.key") + " --expires 2020-02-29T12:00:00Z " +
                                releases[3].root());
  Expect(signed_late, 0);
  EXPECT_NE(signed_late.output.find("warning: the manifest has expired already"), std::string::npos);
  Serve(3);
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("The server's signed release ran out on 2020-02-29T12:00:00Z."),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(Snapshot(game), before) << "not even the newer version is kept";
  Outcome dry = RunVorn("patch --dir " + game.root() + " --exe " + game.Path("patcher.exe") + " --dry-run");
  EXPECT_EQ(dry.exit_code, 1) << dry.output;
  EXPECT_NE(dry.output.find(
                "the run would end with \"The server's signed release ran out on 2020-02-29T12:00:00Z.\""),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(web.CountRequests("/core.ini"), 1) << "only the current player's first run fetched it";
}

// A full address on the site's own server is listed by its path there; one on another server cannot be
// covered and is refused before it is fetched.
TEST_F(SignedReleases, FullAddressesMapToTheSiteOrAreRefusedUnfetched) {
  TempDir elsewhere;
  e2e::WebServer other_server(elsewhere.root());
  Rgz(elsewhere, "far.rgz", "far.txt");
  TempDir& r3 = releases[3];
  Rgz(r3, "four.rgz", "four.txt");
  r3.Write("plist.txt", "1 one.rgz\n2 two.rgz\n3 three.rgz\n4 " + web.HttpUrl() + "four.rgz\n");
  Sign(3);
  CurrentPlayer();
  EXPECT_EQ(game.Read("four.txt"), "from four.rgz");
  EXPECT_EQ(StatusId(game), 4u);
  r3.Write("plist.txt", r3.Read("plist.txt") + "5 " + other_server.HttpUrl() + "far.rgz\n");
  Sign(3);
  Serve(3);
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(
      outcome.output.find(other_server.HttpUrl() + "far.rgz is not part of the server's signed release."),
      std::string::npos)
      << outcome.output;
  EXPECT_EQ(other_server.CountRequests("/far.rgz"), 0);
  EXPECT_EQ(StatusId(game), 4u);
}

TEST(KeyCommand, MakesAKeyOnceReadableByItsOwnerOnly) {
  TempDir dir;
  ASSERT_EQ(RunVorn("key new " + dir.Path("k")).exit_code, 0);
  EXPECT_EQ(fs::status(dir.Path("k")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.Read("k.pub").find('\n'), dir.Read("k.pub").size() - 1) << "one line";
  EXPECT_EQ(RunVorn("key new " + dir.Path("k")).exit_code, 2) << "an existing key is never replaced";
}

// The key packed into a patcher is the one `vorn patch --exe` checks with; key files that are no keys are
// bad input for every command that takes one.
TEST_F(SignedReleases, KeyPackedIntoThePatcherAndDamagedKeys) {
  Serve(3);
  ResetGame("patcher3.exe");
  Patcher(3, game.Path("patcher.exe"), "other.key");
  Outcome refused = Patch();
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find("vorn.manifest is not signed by this server's key."), std::string::npos);
  EXPECT_EQ(web.CountRequests("/core.ini"), 0);

  keys.Write("damaged.pub", keys.Read("site.key.pub").substr(0, 40));
  for (const std::string& command :
       {"patch --dir " + game.root() + " --public-key " + keys.Path("damaged.pub"),
        "patch --dir " + game.root() + " --public-key " + keys.Path("missing.pub"),
        "pack --exe " + keys.Path("body.exe") + " --out " + keys.Path("x.exe") + " --conf " +
            keys.Path("config.ini") + " --public-key " + keys.Path("damaged.pub"),
        "verify --public-key " + keys.Path("site.key") + " " + served.root(),
        "sign --key " + keys.Path("site.key.pub") + " " + served.root()}) {
    Outcome outcome = RunVorn(command);
    EXPECT_EQ(outcome.exit_code, 2) << command << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.rfind("vorn: ", 0), 0u) << outcome.output;
  }
}

TEST_F(SignedReleases, VerifyChecksTheFolderAgainstItsManifest) {
  const std::string verify = "verify --public-key " + keys.Path("site.key.pub") + " " + served.root();
  Serve(3);
  Outcome good = RunVorn(verify);
  EXPECT_EQ(good.exit_code, 0) << good.output;
  EXPECT_NE(good.output.find(served.Path("three.rgz") + ": good"), std::string::npos) << good.output;
  // A folder named with its trailing "/" names its files with one "/".
  Outcome slashed = RunVorn(verify + "/");
  EXPECT_NE(slashed.output.find(served.Path("three.rgz") + ": good"), std::string::npos) << slashed.output;
  EXPECT_EQ(slashed.output.find("//"), std::string::npos) << slashed.output;

  served.Write("three.rgz", "changed");
  served.Write("new.rgz", "unsigned");
  fs::remove(served.Path("one.rgz"));
  Outcome bad = RunVorn(verify);
  EXPECT_EQ(bad.exit_code, 1) << bad.output;
  for (const std::string& line : {served.Path("three.rgz") + ": changed since signing",
                                  served.Path("new.rgz") + ": not in the manifest",
                                  std::string("one.rgz: listed in the manifest, missing from the folder")})
    EXPECT_NE(bad.output.find(line), std::string::npos) << bad.output;
  Outcome other = RunVorn("verify --public-key " + keys.Path("other.key.pub") + " " + served.root());
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.output.find("vorn.manifest: not signed by this key"), std::string::npos) << other.output;
}

// `vorn site check --public-key` reads the site as a patcher holding the key: the manifest must verify and
// cover every file the patcher would fetch, with the bytes the folder holds.
TEST_F(SignedReleases, SiteCheckListsEveryFileTheManifestDoesNotCover) {
  auto check = [this](const std::string& key) {
    return RunVorn("site check " + served.root() + " --public-key " + keys.Path(key));
  };
  Serve(3);
  Outcome signed_site = check("site.key.pub");
  EXPECT_EQ(signed_site.exit_code, 0) << signed_site.output;
  EXPECT_EQ(signed_site.output, "0 error(s), 0 warning(s)\n");

  Outcome other_key = check("other.key.pub");
  EXPECT_EQ(other_key.exit_code, 1) << other_key.output;
  EXPECT_NE(other_key.output.find("vorn.manifest: error: not signed by this server's key"), std::string::npos)
      << other_key.output;

  // One patch changed after signing, one published unsigned, one on another server.
  Rgz(served, "two.rgz", "changed.txt");
  Rgz(served, "four.rgz", "four.txt");
  served.Write("plist.txt", "1 one.rgz\n2 two.rgz\n3 three.rgz\n4 four.rgz\n5 http://127.0.0.1:1/far.rgz\n");
  Outcome broken = check("site.key.pub");
  EXPECT_EQ(broken.exit_code, 1) << broken.output;
  for (const char* line :
       {"core.ini:2: error: plist.txt changed since signing",
        "plist.txt:2: error: two.rgz changed since signing",
        "plist.txt:4: error: four.rgz is not covered by the signed manifest: the patcher refuses it"})
    EXPECT_NE(broken.output.find(line), std::string::npos) << broken.output;
  EXPECT_EQ(broken.output.find("one.rgz"), std::string::npos) << broken.output;
  EXPECT_EQ(check("missing.pub").exit_code, 2);
}

}  // namespace
}  // namespace vorn
