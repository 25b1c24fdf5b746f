/*
 * Runs names taken from archives and patches through the path checks that decide whether they may
 * touch the client directory. A table feeds each name to both NameLeavesDirectory and PathInside,
 * which must give matching verdicts. PatchEntryPath is then held to PathInside's result except for
 * a list of kept files, and DeleteClientFile is run on real files in a temporary directory, where
 * what survives shows what was refused.
 */
#include "archives/PathGuard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archives/ClientFile.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

struct NameCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and hold only
  // letters, digits or underscores.
  const char* what;
  // A std::string, so that a name can carry a zero byte past its first character.
  std::string name;
  bool leaves;
};

class NameGuard : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameGuard, RefusesNamesThatLeaveTheDirectory) {
  EXPECT_EQ(NameLeavesDirectory(GetParam().name), GetParam().leaves) << GetParam().name;
  EXPECT_EQ(PathInside("/game", GetParam().name).has_value(), !GetParam().leaves) << GetParam().name;
}

// A ".." between separators is refused even where the path would end up inside, as in "a/..",
// while dots that are part of a longer name pass. The zero byte case passes its length of 10,
// since without it the string would end at "a" and count as harmless.
INSTANTIATE_TEST_SUITE_P(
    Table, NameGuard,
    ::testing::Values(NameCase{"NestedBackslashes", "data\\texture\\a.bmp", false},
                      NameCase{"Slash", "a/b.txt", false}, NameCase{"DotsInsideNames", "..x\\y..", false},
                      NameCase{"TrailingDot", "x.", false}, NameCase{"ThreeDots", "...", false},
                      NameCase{"ParentWithBackslash", "..\\x.txt", true},
                      NameCase{"ParentWithSlash", "../x.txt", true},
                      NameCase{"ParentsInTheMiddle", "a\\..\\..\\x", true},
                      NameCase{"ParentAtTheEnd", "a/..", true}, NameCase{"ParentAlone", "..", true},
                      NameCase{"LeadingBackslash", "\\x.txt", true},
                      NameCase{"AbsolutePath", "/etc/passwd", true}, NameCase{"Drive", "c:\\x.txt", true},
                      NameCase{"DriveRelative", "C:x.txt", true}, NameCase{"Stream", "file.txt:stream", true},
                      NameCase{"ZeroByte", std::string("a\0/../../x", 10), true}),
    [](const auto& info) { return std::string(info.param.what); });

// The name's own backslash is left as it is. An empty directory adds no separator, because "/a"
// would point at the root.
TEST(PathInside, JoinsWithOrWithoutTrailingSeparator) {
  EXPECT_EQ(*PathInside("/game/", "a\\b"), "/game/a\\b");
  EXPECT_EQ(*PathInside("/game", "a"), "/game/a");
  EXPECT_EQ(*PathInside("", "a"), "a");
}

// A patch entry never reaches a file the patcher keeps for itself, however the name spells it on Windows.
TEST(PatchEntryPath, RefusesEverySpellingOfAKeptFile) {
  const std::vector<std::string> kept = {"data.grf.journal", "sub\\other.grf.journal"};
  // The last two names match no kept entry; they are refused for leaving the directory.
  for (const char* name :
       {"data.grf.journal", "DATA.GRF.Journal", "data.grf.journal.", "data.grf.journal . ",
        ".\\data.grf.journal", "./data.grf.journal", "sub\\other.grf.journal", "SUB//other.grf.journal",
        "sub\\.\\other.grf.journal", "sub.\\other.grf.journal", "..\\data.grf.journal", "\\data.grf.journal"})
    EXPECT_FALSE(PatchEntryPath("/game", name, kept).has_value()) << name;
  // Near misses stay allowed: one character more or less, the right name in the wrong folder, or a
  // kept name used as a folder.
  for (const char* name : {"data.grf", "data.grf.journal2", "data.grf.journa", "sub\\data.grf.journal",
                           "other.grf.journal", "data.grf.journal\\x"})
    EXPECT_EQ(PatchEntryPath("/game", name, kept), PathInside("/game", name)) << name;
}

TEST(DeleteClientFile, DeletesOnlyUnprotectedNamesInside) {
  TempDir dir;
  std::string game = dir.Path("game");
  // Windows drops trailing dots and blanks, so those names stand for the protected files too.
  const char* protected_names[] = {"DATA.GRF", "sdata.grf", "Setup.exe",    "sakray.exe",
                                   ".hidden",  "data.grf.", "SDATA.GRF ..", "setup.exe. "};
  // Each file is created under the exact spelling later passed for deletion, so its survival can't
  // come from the name being absent.
  for (const char* name : protected_names) dir.Write(std::string("game/") + name, "x");
  dir.Write("game/keep.txt", "x");
  dir.Write("game/sub/old.txt", "x");
  dir.Write("outside.txt", "x");

  for (const char* name : protected_names) DeleteClientFile(game, name);
  dir.Write("game/data.grf.journal", "x");
  DeleteClientFile(game, "Data.grf.journal", {"data.grf.journal"});
  EXPECT_TRUE(std::filesystem::exists(dir.Path("game/data.grf.journal"))) << "a kept file";
  // Names that lead outside, a missing file and an empty name must all return without throwing.
  for (const char* name :
       {"..\\outside.txt", "../outside.txt", "sub\\..\\..\\outside.txt", "missing.txt", ""})
    DeleteClientFile(game, name);
  // The backslash has to find the file written above with a slash.
  DeleteClientFile(game, "sub\\old.txt");
  DeleteClientFile(game + "/", "keep.txt");

  for (const char* name : protected_names)
    EXPECT_TRUE(std::filesystem::exists(dir.Path(std::string("game/") + name))) << name;
  EXPECT_TRUE(std::filesystem::exists(dir.Path("outside.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("game/keep.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("game/sub/old.txt")));
}

}  // namespace
}  // namespace vorn
