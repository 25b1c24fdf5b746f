/*
 * Pins down the exact results of the free functions for splitting, searching, number parsing,
 * URLs, size texts and file paths. Most tests walk a table of inputs and expected results and
 * print the input on failure, so one run shows every row that broke. The tests share no state and
 * can run in any order. Those that touch the disk work in a TempDir of their own.
 */
#include "process/TextHelpers.h"

#include <gtest/gtest.h>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitString, ASeparatorRightAfterAnotherStartsThePiece) {
  struct Case {
    const char* text;
    Pieces pieces;
  };
  // A separator ends the current piece, but the character after it belongs to the next piece even
  // if it is a separator too. In "a   b" the first space ends "a", the second becomes a piece's
  // text and the third ends that piece. A trailing separator leaves an empty last piece, while an
  // empty text gives no pieces.
  const std::vector<Case> cases = {
      {"a b", {"a", "b"}},
      {"a  b", {"a", " b"}},
      {"a   b", {"a", " ", "b"}},
      {"a b ", {"a", "b", ""}},
      {" a", {"", "a"}},
      {"ab", {"ab"}},
      {"", {}},
  };
  for (const Case& test : cases) {
    // The stale entry proves that passing false clears the list first; the call with true below
    // appends instead.
    Pieces list = {"stale"};
    SplitString(' ', test.text, list, false);
    EXPECT_EQ(list, test.pieces) << '"' << test.text << '"';
  }
  Pieces kept = {"x"};
  SplitString('\n', "1 a.gpf\n2 b.gpf", kept, true);
  EXPECT_EQ(kept, (Pieces{"x", "1 a.gpf", "2 b.gpf"}));
}

// Positions count from 1, so 0 is free to mean "not found". An empty needle, an empty text and a
// start of 0 or past the end all give 0 as well.
TEST(PosFrom, OneBasedSearchFromAnOffset) {
  EXPECT_EQ(PosFrom("b", "abcb", 1), 2u);
  EXPECT_EQ(PosFrom("b", "abcb", 3), 4u);
  EXPECT_EQ(PosFrom("cb", "abcb", 3), 3u);
  EXPECT_EQ(PosFrom("b", "abcb", 5), 0u);
  EXPECT_EQ(PosFrom("x", "abcb", 1), 0u);
  EXPECT_EQ(PosFrom("", "abcb", 1), 0u);
  EXPECT_EQ(PosFrom("a", "", 1), 0u);
  EXPECT_EQ(PosFrom("a", "abcb", 0), 0u);
}

TEST(IsInteger, AcceptsTheUsualConversionForms) {
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  };
  // Decimal numbers must fit the signed 32-bit range, but hexadecimal ones may fill all 32 bits
  // and wrap, so $FFFFFFFF is -1 and only a ninth significant digit overflows. Leading spaces are
  // skipped; a leading tab or a trailing space is refused.
  const std::vector<Case> cases = {
      {"42", true, 42},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-15", true, -15},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$1F", true, 31},
      {"x1f", true, 31},
      {"X10", true, 16},
      {"0x10", true, 16},
      {"0X10", true, 16},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$G", false, 0},
      {"1e3", false, 0},
      {"//", false, 0},
      {"#1", false, 0},
      {"\t1", false, 0},
  };
  for (const Case& test : cases) {
    int32_t value = 0;
    EXPECT_EQ(TryStrToInt32(test.text, value), test.valid) << '"' << test.text << '"';
    EXPECT_EQ(IsInteger(test.text), test.valid) << '"' << test.text << '"';
    // The value is compared only after a success; what a failed conversion leaves in it is not
    // pinned down.
    if (test.valid) {
      EXPECT_EQ(value, test.value) << '"' << test.text << '"';
    }
  }
}

TEST(UrlEncode, EncodesAllButUnreservedBytes) {
  EXPECT_EQ(UrlEncode("a b/c~d.gpf"), "a%20b%2Fc%7Ed.gpf");
  EXPECT_EQ(UrlEncode("Az09-._"), "Az09-._");
  EXPECT_EQ(UrlEncode("data\\\xe9+%"), "data%5C%E9%2B%25");
  // The explicit length gets the zero byte into the string; encoding stops there.
  EXPECT_EQ(UrlEncode(std::string("ab\0cd", 5)), "ab");
}

TEST(UrlFileName, TextAfterTheLastSlash) {
  EXPECT_EQ(UrlFileName("http://host/patches/data042.gpf"), "data042.gpf");
  EXPECT_EQ(UrlFileName("data042.gpf"), "data042.gpf");
  EXPECT_EQ(UrlFileName("dir/"), "");
}

TEST(FormatSize, WholeUnitsOfTheLargestFittingSize) {
  struct Case {
    uint32_t bytes;
    const char* text;
  };
  // The next unit is taken only beyond 1024 of the smaller one: 1048576 bytes stay "1024 KB", and
  // 1049600 (1025 KB) become "1 MB". Fractions are dropped, so 0xFFFFFFFF reads "3 GB".
  for (const Case& test : {Case{0, "0 KB"}, Case{512, "0 KB"}, Case{1023, "0 KB"}, Case{1024, "1 KB"},
                           Case{156000, "152 KB"}, Case{1048576, "1024 KB"}, Case{1049600, "1 MB"},
                           Case{1073741824, "1024 MB"}, Case{1074790400, "1 GB"}, Case{0xFFFFFFFF, "3 GB"}}) {
    EXPECT_EQ(FormatSize(test.bytes), test.text) << test.bytes;
  }
}

TEST(FormatDecimalSize, OneDecimalOfTheLargestUnitReached) {
  // The unit is chosen before rounding, so 1048575 reads "1024.0 KB". Rounding is to the nearest
  // tenth: 1075 / 1024 is 1.0498, 1076 / 1024 is 1.0508.
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KB"},    {1075, "1.0 KB"},
               {1076, "1.1 KB"},    {156000, "152.3 KB"},  {3001111, "2.9 MB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {5368709120, "5.0 GB"}};
  for (const auto& test : cases) EXPECT_EQ(FormatDecimalSize(test.bytes), test.text) << test.bytes;
}

// The part that has arrived never reads as the whole file before it is.
TEST(FormatProgressSizes, PartRoundedDownSizeRoundedUp) {
  // Both sizes use the total's unit. 2936012 bytes are just under 2.8 MB: the total rounds up to
  // 2.8, one byte less rounds down to 2.7, and a finished part reads the same as the total.
  const struct {
    uint64_t done, total;
    const char* text;
  } cases[] = {
      {1007616, 3001111, "0.9 MB / 2.9 MB"}, {2220000, 3001111, "2.1 MB / 2.9 MB"},
      {3001110, 3001111, "2.8 MB / 2.9 MB"}, {3001111, 3001111, "2.9 MB / 2.9 MB"},
      {2936012, 2936012, "2.8 MB / 2.8 MB"}, {2936011, 2936012, "2.7 MB / 2.8 MB"},
      {100, 700, "100 B / 700 B"},           {0, 0, "0 B / 0 B"},
      {2000, 2048, "1.9 KB / 2.0 KB"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(FormatProgressSizes(test.done, test.total), test.text) << test.done;
}

TEST(ForceFileDir, CreatesTheFolderPartWithItsParents) {
  TempDir dir;
  // Both kinds of slash separate folders, and the last component is taken as the file's name and
  // not created.
  EXPECT_TRUE(ForceFileDir(dir.root() + "/data\\texture/a.bmp"));
  EXPECT_TRUE(DirectoryExists(dir.Path("data/texture")));
  EXPECT_FALSE(FileExists(dir.Path("data/texture/a.bmp")));
  EXPECT_TRUE(ForceFileDir(dir.root() + "/data/texture/b.bmp"));  // already there
  EXPECT_TRUE(ForceFileDir("plain-name.txt"));                    // no folder part: nothing to do
}

TEST(IsFileLocked, FailsToOpenForWritingAsALock) {
  TempDir dir;
  const std::string path = dir.Write("data.grf", "grf");
  EXPECT_FALSE(IsFileLocked(path));
  {
    // An open reader is enough to make opening for writing fail; the inner scope closes it before
    // the next check.
    auto reader = File::Open(path, FileMode::kRead);
    EXPECT_TRUE(IsFileLocked(path));
  }
  EXPECT_FALSE(IsFileLocked(path));
  // A missing file cannot be opened either, so it counts as locked.
  EXPECT_TRUE(IsFileLocked(dir.Path("missing.grf")));
}

}  // namespace
}  // namespace vorn
