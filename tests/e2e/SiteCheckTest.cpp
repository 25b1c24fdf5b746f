// `vorn site check` on small sites: a clean one passes, and each problem that would make a run fail or
// skip a patch is reported with its file and line and exit code 1; what the patcher copes with only warns.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "GameChecks.h"
#include "VornCommand.h"
#include "archives/AssWriter.h"
#include "archives/RgzWriter.h"
#include "harness/WebServer.h"
#include "support/TempDir.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

using e2e::RunVorn;
using e2e::Sum;

// A site of three patches, one of each kind, and a game executable published with its sum.
class SiteCheck : public testing::Test {
 public:
  // Builds the sound site that the tests start from; a test then damages one file of it. The
  // checks in here are EXPECT, since the ASSERT macros return from the function and can't be used
  // in a constructor.
  SiteCheck() {
    sources.Write("gpf/data/a.txt", "into the archive");
    // The patch is made by the program under test, so a broken mkpatch shows here first. Its input
    // lies in a second folder, which keeps the gpf tree out of the checked site.
    EXPECT_EQ(RunVorn("mkpatch gpf --out " + site.Path("1.gpf") + " " + sources.Path("gpf")).exit_code, 0);
    Rgz("2.rgz", "savedata\\options.txt");
    Vorn("3.vorn", kAssClientFiles, "", "System\\iteminfo.lua");
    site.Write("game.exe", "the game");
    // The order of these lines matters: ClientSum is the fourth one, and the sum mismatch case
    // expects its report at core.ini:4.
    site.Write("core.ini", "[Main]\nallow=true\n[Patch]\nClientSum=" + Sum("the game") +
                               "\nClientURL=game.exe\nPatchList=plist.txt\n[Misc]\nFragmentLimit=50\n");
    site.Write("plist.txt", "# id name\n1 1.gpf\n2 2.rgz\n3 3.vorn // files\n");
  }

  // Writes an archive with a single record. Cases call it again with the name of an existing patch
  // to put a bad one in its place, with the list unchanged.
  void Rgz(const std::string& name, const std::string& file) {
    RgzWriter writer(site.Path(name));
    writer.AddFile(file, "content");
    writer.Finish();
  }
  // Like Rgz, but the caller also picks the type and the target archive. With kAssClientFiles the
  // target is left empty; with kAssIntoGrf it names the archive that the entries go into.
  void Vorn(const std::string& name, uint8_t type, const std::string& target, const std::string& file) {
    AssWriter writer(site.Path(name), 48, type, target);
    writer.AddFile(file, "content");
    writer.Finish();
  }
  // An empty argument means the site's own folder; otherwise a folder or an address is passed on
  // as it stands. The text goes unquoted into a shell command, so it must hold no spaces or shell
  // characters.
  e2e::VornOutcome Check(const std::string& where = "") {
    return RunVorn("site check " + (where.empty() ? site.root() : where));
  }

  TempDir site, sources;
};

// Compares the whole output, so one stray warning fails it. This is the baseline for the problem
// cases: what they find reported comes from their own change.
TEST_F(SiteCheck, CleanSitePasses) {
  e2e::VornOutcome outcome = Check();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "0 error(s), 0 warning(s)\n");
}

// One way to spoil the site and what the check must then say. The text in what also becomes the
// test's name, so it must stay unique once its punctuation is replaced.
struct Problem {
  const char* what;
  // Runs after the constructor has built the whole site, so it needs to touch just the file it
  // spoils.
  std::function<void(SiteCheck&)> make;
  // 1 when the report is an error, 0 when it is a warning.
  int exit_code;
  std::string report;  // a line the check prints
};

class SiteProblem : public SiteCheck, public testing::WithParamInterface<Problem> {};

// The report is searched for as a part of the output, so a case may give just the start of a line,
// and other findings beside it don't fail the test.
TEST_P(SiteProblem, IsReportedWithFileAndLine) {
  GetParam().make(*this);
  e2e::VornOutcome outcome = Check();
  EXPECT_EQ(outcome.exit_code, GetParam().exit_code) << outcome.output;
  EXPECT_NE(outcome.output.find(GetParam().report), std::string::npos) << outcome.output;
}

// Kept apart from the text that follows it because a hex escape takes in every hex digit after it:
// written in one literal, "\xBF" and the "1" of "1 1.gpf" would be read as one number.
const std::string kBom = "\xEF\xBB\xBF";

// Line numbers count blank lines too: in the "no id" case the bad line is the third, after an
// empty second one. Ids may leave gaps but not fall: 10, 20, 15 fails at 15.
INSTANTIATE_TEST_SUITE_P(
    Site, SiteProblem,
    testing::Values(
        Problem{"tab", [](SiteCheck& s) { s.site.Write("plist.txt", "1 1.gpf\n2\t2.rgz\n"); }, 1,
                "plist.txt:2: error: names no patch"},
        Problem{"comma", [](SiteCheck& s) { s.site.Write("plist.txt", "1,1.gpf\n"); }, 1,
                "plist.txt:1: error: names no patch"},
        Problem{"no id", [](SiteCheck& s) { s.site.Write("plist.txt", "1 1.gpf\n\n2.rgz\n"); }, 1,
                "plist.txt:3: error: names no patch"},
        Problem{"repeated id",
                [](SiteCheck& s) { s.site.Write("plist.txt", "1 1.gpf\n2 2.rgz\n2 3.vorn\n"); }, 1,
                "plist.txt:3: error: id 2 repeats line 2"},
        Problem{"backwards",
                [](SiteCheck& s) { s.site.Write("plist.txt", "10 1.gpf\n20 2.rgz\n15 3.vorn\n"); }, 1,
                "plist.txt:3: error: id 15 is lower than id 20 on line 2"},
        Problem{"missing patch", [](SiteCheck& s) { s.site.Write("plist.txt", "1 1.gpf\n2 gone.gpf\n"); }, 1,
                "plist.txt:2: error: gone.gpf: missing"},
        Problem{"damaged vorn", [](SiteCheck& s) { s.site.Write("3.vorn", "not an archive"); }, 1,
                "plist.txt:4: error: 3.vorn: not a VORN archive"},
        Problem{"damaged gpf", [](SiteCheck& s) { s.site.Write("1.gpf", std::string(100, 'x')); }, 1,
                "plist.txt:2: error: 1.gpf: not a GRF archive"},
        Problem{"gpf with a damaged entry",
                [](SiteCheck& s) {
                  // The archive itself is well formed, unlike the 100 bytes of "x" above, but this
                  // entry claims position 1048576 while the two files hold 4 bytes together. The
                  // report must therefore name the entry.
                  FixtureEntry far{"data\\far.txt", "far"};
                  far.position = 1u << 20;
                  FixtureArchive archive;
                  archive.entries = {{"data\\a.txt", "a"}, far};
                  s.site.Write("1.gpf", archive.Build());
                },
                1, "plist.txt:2: error: 1.gpf: entry data\\far.txt of"},
        Problem{"damaged rgz", [](SiteCheck& s) { s.site.Write("2.rgz", "\x1f\x8b garbage"); }, 1,
                "plist.txt:3: error: 2.rgz does not open"},
        Problem{"vorn target outside",
                [](SiteCheck& s) { s.Vorn("3.vorn", kAssIntoGrf, "..\\other.grf", "data\\a.txt"); }, 1,
                "plist.txt:4: error: 3.vorn: target archive ..\\other.grf leaves the game folder"},
        Problem{"vorn file outside",
                [](SiteCheck& s) { s.Vorn("3.vorn", kAssClientFiles, "", "..\\evil.dll"); }, 1,
                "plist.txt:4: error: 3.vorn: entry ..\\evil.dll leaves the game folder"},
        Problem{"rgz record outside", [](SiteCheck& s) { s.Rgz("2.rgz", "../evil.dll"); }, 1,
                "plist.txt:3: error: 2.rgz: record ../evil.dll leaves the game folder"},
        Problem{"sum mismatch", [](SiteCheck& s) { s.site.Write("game.exe", "another build"); }, 1,
                "core.ini:4: error: ClientSum"},
        Problem{"no PatchList",
                [](SiteCheck& s) {
                  // A key that merely resembles PatchList doesn't count as one. The report carries
                  // no line number, as there is no line to point at.
                  s.site.Write("core.ini", "[Main]\nallow=true\n[Patch]\nPatchlist2=plist.txt\n");
                },
                1, "core.ini: error: no PatchList in [Patch]"},
        Problem{"missing core file", [](SiteCheck& s) { std::remove(s.site.Path("core.ini").c_str()); }, 1,
                "core.ini: error: missing"},
        Problem{"byte-order mark in the list",
                [](SiteCheck& s) { s.site.Write("plist.txt", kBom + "1 1.gpf\n2 2.rgz\n3 3.vorn\n"); }, 0,
                "plist.txt:1: warning: starts with a UTF-8 byte-order mark"},
        Problem{"byte-order mark in the core file",
                [](SiteCheck& s) { s.site.Write("core.ini", kBom + "[Patch]\nPatchList=plist.txt\n"); }, 0,
                "core.ini:1: warning: starts with a UTF-8 byte-order mark"},
        Problem{"PatcherSum without its source",
                [](SiteCheck& s) {
                  s.site.Write("core.ini", "[Patch]\nPatchList=plist.txt\nPatcherSum=12345678\n");
                },
                0,
                "core.ini:3: warning: PatcherSum without PatcherPath or PatcherURL: a patcher that differs "
                "is not "
                "updated, and its runs skip the ClientSum and [Stars] checks"},
        Problem{"ClientSum without its source",
                [](SiteCheck& s) {
                  s.site.Write("core.ini", "[Patch]\nClientSum=12345678\nPatchList=plist.txt\n");
                },
                0, "core.ini:2: warning: ClientSum without ClientPath or ClientURL"},
        Problem{"star sum without its source",
                [](SiteCheck& s) {
                  // The warning belongs to the line of the sum, the fifth, and not to the name on
                  // the sixth.
                  s.site.Write("core.ini",
                               "[Patch]\nPatchList=plist.txt\n[Stars]\nclients=1\nclient1_sum=12345678\n"
                               "client1_Name=tool.exe\n");
                },
                0, "core.ini:5: warning: client1_sum without client1_Path: the file is never fetched"},
        Problem{
            "mirrors of the files",
            [](SiteCheck& s) {
              // The expected text spans two lines of output, so both warnings must come in file
              // order with nothing between them. The first address ends with a slash and the
              // second doesn't, which selects the different messages.
              s.site.Write("core.ini",
                           "[Main]\nfile_url2=http://127.0.0.1/m/\nfile_url3=http://127.0.0.1/n\n"
                           "[Patch]\nPatchList=plist.txt\n");
            },
            0,
            "core.ini:2: warning: file_url2 is a mirror, whose files are not checked here (check them "
            "with --files http://127.0.0.1/m/)\ncore.ini:3: warning: file_url3 http://127.0.0.1/n does not "
            "end with \"/\": names are appended to it"},
        Problem{
            "unknown key",
            [](SiteCheck& s) { s.site.Write("core.ini", "[Patch]\nPatchList=plist.txt\nPatcherSumm=1\n"); },
            0, "core.ini:3: warning: unknown key PatcherSumm in [Patch]"}),
    [](const testing::TestParamInfo<Problem>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "no id" becomes "no_id".
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Over HTTP the check reads the site as the patcher does and names the answer that failed.
TEST_F(SiteCheck, SiteAtAnAddress) {
  // The server stays up while the list is rewritten below, so the second check has to see the new
  // list through the same address.
  e2e::WebServer web(site.root());
  e2e::VornOutcome clean = Check(web.HttpUrl());
  EXPECT_EQ(clean.exit_code, 0) << clean.output;
  site.Write("plist.txt", "1 1.gpf\n2 gone.gpf\n");
  e2e::VornOutcome missing = Check(web.HttpUrl());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("plist.txt:2: error: gone.gpf: missing: " + web.HttpUrl() +
                                "gone.gpf answered HTTP 404"),
            std::string::npos)
      << missing.output;
}

// The folder is never created. Exit code 2 keeps a site that can't be read apart from one that was
// read and has errors, which gives 1.
TEST_F(SiteCheck, UnreadableSiteIsAUsageError) {
  EXPECT_EQ(Check(site.Path("nowhere")).exit_code, 2);
}

}  // namespace
}  // namespace vorn
