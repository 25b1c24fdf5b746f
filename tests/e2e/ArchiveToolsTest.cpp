// `vorn mkpatch` and `vorn grf` as an operator runs them: patches built from a folder read back with the
// patcher's own readers, archives inspected and changed, and bad input refused with exit code 2 and
// nothing half-written left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "archives/Ass.h"
#include "archives/Grf.h"
#include "archives/RGZ.h"
#include "support/GrfEntries.h"
#include "support/PlainGrf.h"
#include "support/TempDir.h"
#include "support/ZlibStreams.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Each test runs the command-line program through the shell in the fixture's temporary folder and
// judges it by exit code, output streams and the files it leaves. SetUp writes kSource below src,
// Vorn runs one command line and returns an Outcome, and GrfContent and Outputs turn what is on
// disk into values a test can compare. Within a test the order of commands counts: later ones work
// on the archive that earlier ones left, and a map of expected entries is changed in step with
// them.
struct Outcome {
  // -1 when the shell itself did not exit normally. The tests expect only 0, 1 or 2, so such a run
  // fails any check of the code.
  int exit_code;
  std::string out, err;
};

// The source folder every patch is built from, by entry name.
const std::map<std::string, std::string> kSource = {
    {"data\\texture\\a.bmp", std::string("BM\0\1binary", 10)},
    {"data\\empty.txt", ""},
    {"readme.txt", std::string(100000, 'r')},
};

class ArchiveTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, content] : kSource) {
      std::string path = "src/" + name;
      // Entry names use backslashes, which are ordinary characters in a POSIX file name. Without
      // this step "data\texture\a.bmp" would become one oddly named file instead of
      // src/data/texture/a.bmp.
      std::replace(path.begin(), path.end(), '\\', '/');
      dir_.Write(path, content);
    }
  }

  // The arguments reach the shell as they are, so a test must put its own single quotes around
  // names that hold a backslash. The command runs inside the root, which lets tests use relative
  // paths; the root must not contain a single quote.
  Outcome Vorn(const std::string& arguments) {
    const std::string command = "cd '" + dir_.root() + "' && '" VORN_CLI "' " + arguments + " >'" +
                                dir_.Path(".stdout") + "' 2>'" + dir_.Path(".stderr") + "'";
    int status = std::system(command.c_str());
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir_.Read(".stdout"), dir_.Read(".stderr")};
    // The captured streams are files in the root too. They are removed before returning so that
    // Outputs lists only what the command itself left.
    fs::remove(dir_.Path(".stdout"));
    fs::remove(dir_.Path(".stderr"));
    return outcome;
  }

  // Reads an archive back as name to content. A leaf that fails to extract is a test failure but
  // does not stop the loop. Two leaves of the same name fall on one key, so this map alone cannot
  // show a doubled entry.
  std::map<std::string, std::string> GrfContent(const std::string& file) {
    TGrf grf(false);
    EXPECT_EQ(grf.Open(dir_.Path(file)), kGrfOk);
    std::map<std::string, std::string> content;
    for (const TLeaf* leaf : grf.Leaves())
      EXPECT_EQ(grf.ExtractData(leaf, content[std::string(leaf->Name)]), kGrfOk);
    return content;
  }

  // Every file below the root other than the source folder.
  std::vector<std::string> Outputs() {
    // Looks at the root's direct children only. The directory iterator gives no fixed order, so a
    // caller that expects several names has to sort them first.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.root()))
      if (entry.path().filename() != "src") names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir dir_;
};

// Versions 33 and 48 are built for a named archive and carry a deletion; 16 and 32 are built for
// loose files and carry none. All four rounds write the same p.vorn, so a later round also has to
// replace the file of the one before.
TEST_F(ArchiveTools, MkpatchVornEveryVersionReadsBack) {
  for (const char* version : {"16", "32", "33", "48"}) {
    bool deletes = std::string(version) == "33" || std::string(version) == "48";
    Outcome made = Vorn(std::string("mkpatch vorn --out p.vorn ") +
                        (deletes ? "--grf --target other.grf --delete old/gone.txt" : "--files") +
                        " --version " + version + " src");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    TAss ass;
    ASSERT_EQ(ass.Open(dir_.Path("p.vorn")), TAss::kOk);
    ass.Rewind();
    EXPECT_EQ(ass.Version(), std::stoi(version));
    EXPECT_EQ(ass.DataType(), deletes ? 1 : 2);
    EXPECT_EQ(ass.TargetName(), deletes ? "other.grf" : "");
    std::map<std::string, std::string> read;
    std::vector<std::string> deleted;
    // Deletions take a turn of this loop like files do: with three source files and one deletion,
    // four entries are read. A result of any other kind is collected nowhere and shows up as a
    // missing name in the comparisons below.
    for (int i = 0; i < ass.EntryCount(); ++i) {
      std::string name, content;
      int result = ass.NextFile(name, content);
      if (result == TAss::kDeleteEntry) deleted.push_back(name);
      if (result == TAss::kOk) read[name] = content;
    }
    EXPECT_EQ(read, kSource) << version;
    // The command line said old/gone.txt; the patch must hold the name with the archive's
    // backslash.
    EXPECT_EQ(deleted, deletes ? std::vector<std::string>{"old\\gone.txt"} : std::vector<std::string>{});
  }
  EXPECT_EQ(Outputs(), std::vector<std::string>{"p.vorn"});
}

TEST_F(ArchiveTools, MkpatchRgzAndGpfReadBack) {
  ASSERT_EQ(Vorn("mkpatch rgz --out p.rgz src").exit_code, 0);
  fs::create_directories(dir_.Path("game"));
  TRGZ::Extract(dir_.Path("p.rgz"), dir_.Path("game"));
  for (const auto& [name, content] : kSource) {
    std::string path = "game/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(dir_.Read(path), content) << name;
  }
  ASSERT_EQ(Vorn("mkpatch gpf --out p.gpf src").exit_code, 0);
  // The archive reader opens the .gpf like a .grf, so names, the empty file and the binary bytes
  // are all compared at once.
  EXPECT_EQ(GrfContent("p.gpf"), kSource);
}

TEST_F(ArchiveTools, GrfListAddRemoveExtractDefragVerify) {
  ASSERT_EQ(Vorn("mkpatch gpf --out a.grf src").exit_code, 0);
  Outcome listed = Vorn("grf list a.grf");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("readme.txt\t100000\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("data\\empty.txt\t0\t"), std::string::npos) << listed.out;
  // The list has one line per entry and no heading, so three source files give three line ends.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3);

  dir_.Write("new.txt", "new content");
  // Operators may type "/" between folders and any letter case: an entry is replaced, never doubled.
  ASSERT_EQ(Vorn("grf add a.grf 'data/new.txt=new.txt' 'README.txt=new.txt'").exit_code, 0);
  ASSERT_EQ(Vorn("grf rm a.grf 'Data/Empty.TXT'").exit_code, 0);
  std::map<std::string, std::string> expected = kSource;
  expected.erase("data\\empty.txt");
  // The key stays readme.txt although the command said README.txt: a replaced entry keeps the
  // spelling it has in the archive. The map compares names exactly, so a second entry in another
  // case would fail the test.
  expected["data\\new.txt"] = expected["readme.txt"] = "new content";
  EXPECT_EQ(GrfContent("a.grf"), expected);

  // Expects the 0% text to be absent: the changes above must have left unused bytes, or the defrag
  // that follows would have nothing to prove.
  EXPECT_EQ(Vorn("grf info a.grf").out.find("fragmentation  0%"), std::string::npos) << "no dead space";
  ASSERT_EQ(Vorn("grf defrag a.grf").exit_code, 0);
  EXPECT_NE(Vorn("grf info a.grf").out.find("fragmentation  0%\n"), std::string::npos);
  EXPECT_EQ(GrfContent("a.grf"), expected);
  EXPECT_EQ(Vorn("grf verify a.grf").exit_code, 0);

  ASSERT_EQ(Vorn("grf extract a.grf out 'data\\new.txt'").exit_code, 0);
  EXPECT_EQ(dir_.Read("out/data/new.txt"), "new content");
  // With names given, only those entries are written; the call below gives none and gets every
  // entry.
  EXPECT_FALSE(fs::exists(dir_.Path("out/readme.txt")));
  ASSERT_EQ(Vorn("grf extract a.grf all").exit_code, 0);
  for (const auto& [name, content] : expected) {
    std::string path = "all/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(dir_.Read(path), content) << name;
  }
}

// An operator starts a game archive from nothing with `grf new` and fills it with `grf add`; an existing
// file is never replaced.
TEST_F(ArchiveTools, GrfNewWritesAnEmptyArchive) {
  Outcome made = Vorn("grf new data.grf");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(GrfContent("data.grf"), (std::map<std::string, std::string>{}));
  EXPECT_NE(Vorn("grf info data.grf").out.find("version        0x200\nentries        0\n"),
            std::string::npos);
  EXPECT_EQ(Vorn("grf verify data.grf").exit_code, 0);
  dir_.Write("a.txt", "a");
  ASSERT_EQ(Vorn("grf add data.grf 'data\\a.txt=a.txt'").exit_code, 0);
  EXPECT_EQ(GrfContent("data.grf"), (std::map<std::string, std::string>{{"data\\a.txt", "a"}}));

  // The whole file is kept for comparison, so a refusal that rewrote even one byte of the archive
  // would be noticed.
  const std::string before = dir_.Read("data.grf");
  Outcome again = Vorn("grf new data.grf");
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err, "vorn: data.grf exists; remove it first to make a new archive\n");
  EXPECT_EQ(dir_.Read("data.grf"), before);
}

// `vorn sum` prints the CRC-32 the core file publishes for a program: the sum the patcher checks.
TEST_F(ArchiveTools, SumPrintsTheCrcThePatcherChecks) {
  dir_.Write("Patcher.exe", "the new patcher");
  dir_.Write("empty.exe", "");
  Outcome sums = Vorn("sum Patcher.exe empty.exe");
  ASSERT_EQ(sums.exit_code, 0) << sums.err;
  // Eight hexadecimal digits and the terminating null. The sum is padded with zeros, which is why
  // the empty file, whose CRC-32 is 0, is printed as 00000000.
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08lx", crc32(0, reinterpret_cast<const Bytef*>("the new patcher"), 15));
  EXPECT_EQ(sums.out, std::string(sum) + "  Patcher.exe\n00000000  empty.exe\n");
  Outcome missing = Vorn("sum missing.exe");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
}

TEST_F(ArchiveTools, GrfVerifyReportsBrokenEntriesAndExtractKeepsNamesInside) {
  FixtureArchive archive;
  archive.entries = {
      {"good.txt", "fine"}, {"bad.txt", "x"}, {"..\\escape.txt", "evil"}, {"c:\\drive.txt", "evil"}};
  // Replaces the stored bytes of bad.txt only. Its directory record stays, so the entry is still
  // found and fails when it is inflated.
  archive.entries[1].packed_override = "not a zlib stream";
  dir_.Write("a.grf", archive.Build());

  Outcome verified = Vorn("grf verify a.grf");
  // Exit code 1 means the command did its work and found broken entries; 2 is kept for input it
  // refuses.
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.out.find("broken\tbad.txt\t"), std::string::npos) << verified.out;
  EXPECT_EQ(verified.out.find("good.txt"), std::string::npos) << verified.out;

  // The target is box/out, one level down, so an entry that climbs out with ".." would land in
  // box, where the count below sees it.
  fs::create_directories(dir_.Path("box"));
  Outcome extracted = Vorn("grf extract a.grf box/out 'good.txt' '..\\escape.txt' 'c:\\drive.txt'");
  EXPECT_EQ(extracted.exit_code, 1) << extracted.err;
  EXPECT_EQ(dir_.Read("box/out/good.txt"), "fine");
  // The two are the folder box/out and the file good.txt in it. Anything written for the other two
  // names would raise the count.
  EXPECT_EQ(
      std::distance(fs::recursive_directory_iterator(dir_.Path("box")), fs::recursive_directory_iterator()),
      2);
}

// Other tools leave entries behind a directory in the middle of the file: removing an entry and replacing
// one in place keep every other entry.
TEST_F(ArchiveTools, GrfRmAndAddKeepTheEntriesBehindTheDirectory) {
  const FixtureArchive archive = DirectoryInTheMiddle();
  dir_.Write("other.grf", archive.Build());
  std::map<std::string, std::string> expected;
  // Records without the file flag are left out of the expected map.
  for (const FixtureEntry& entry : archive.entries)
    if (entry.flags & GrfFileEntry) expected[entry.name] = entry.content;

  ASSERT_EQ(Vorn("grf rm other.grf 'data\\front.spr'").exit_code, 0);
  expected.erase("data\\front.spr");
  // Compares with == inside EXPECT_TRUE, so a failure prints the stage and not the contents of
  // both maps.
  EXPECT_TRUE(GrfEntries(dir_.Path("other.grf")) == expected) << "after grf rm";
  dir_.Write("small.txt", "small");
  ASSERT_EQ(Vorn("grf add other.grf 'data\\behind.txt=small.txt'").exit_code, 0);
  expected["data\\behind.txt"] = "small";
  EXPECT_TRUE(GrfEntries(dir_.Path("other.grf")) == expected) << "after grf add";
  EXPECT_EQ(Vorn("grf verify other.grf").exit_code, 0);
}

// Archives as other tools lay them out: every command keeps every intact entry and names those it cannot
// read; none passes over one in silence or exits 0 after losing one.
TEST_F(ArchiveTools, GrfCommandsOnArchivesOfOtherTools) {
  const FixtureArchive layout = OtherToolsLayout();
  const std::string original = layout.Build();
  dir_.Write("other.grf", original);
  const std::map<std::string, std::string> before = ReadPlainGrf(dir_.Path("other.grf"))->Contents();
  // The entries that must survive every command until one changes them on purpose. original.txt
  // and copy.txt have the same content because they share the same stored bytes.
  const std::map<std::string, std::string> intact = {{"data\\original.txt", layout.entries[0].content},
                                                     {"data\\copy.txt", layout.entries[0].content},
                                                     {"data\\twice.txt", layout.entries[5].content},
                                                     {"data\\empty.txt", ""},
                                                     {"data\\last.txt", layout.entries[7].content}};
  for (const auto& [name, content] : intact) EXPECT_EQ(before.at(name), content) << name;
  // The plain reader's judgement of the file after a command, and that it still counts its records.
  auto after = [&](const std::string& command) {
    std::optional<PlainGrf> grf = ReadPlainGrf(dir_.Path("other.grf"));
    // ASSERT macros need a function that returns void, so this lambda records the failure and
    // returns an empty map, which then fails the caller's comparison too.
    if (!grf) {
      ADD_FAILURE() << command << " left no readable archive";
      return std::map<std::string, std::string>{};
    }
    EXPECT_EQ(grf->header_count, static_cast<int64_t>(grf->records.size())) << command;
    // No superseded record may remain after a change. The layout starts with eight records for
    // seven names, so after one entry is added there must be eight records again, not nine.
    EXPECT_EQ(grf->records.size(), grf->live.size()) << command;
    return grf->Contents();
  };

  Outcome info = Vorn("grf info other.grf");
  EXPECT_EQ(info.exit_code, 0) << info.err;
  // Seven names: the five intact ones, far.txt and wrong.txt. The eighth record repeats a name.
  EXPECT_NE(info.out.find("entries        7\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("count field    1, but the directory holds 8 records"), std::string::npos)
      << info.out;
  // One here, where verify names two: the wrong size of wrong.txt shows only once its stream is
  // inflated.
  EXPECT_NE(info.out.find("damaged        1 entries"), std::string::npos) << info.out;

  Outcome listed = Vorn("grf list other.grf");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 7) << listed.out;
  // The list gives the size the directory claims, 800, not the 700 bytes the stream really yields.
  EXPECT_NE(listed.out.find("data\\wrong.txt\t800\t"), std::string::npos) << listed.out;

  Outcome verified = Vorn("grf verify other.grf");
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.out.find("broken\tdata\\far.txt\t"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("broken\tdata\\wrong.txt\t"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("inflates to 700 bytes, not its real size of 800"), std::string::npos)
      << verified.out;
  EXPECT_NE(verified.out.find("count\t"), std::string::npos) << verified.out;
  // Three lines: the two broken entries and the wrong count field. Intact entries are not
  // mentioned.
  EXPECT_EQ(std::count(verified.out.begin(), verified.out.end(), '\n'), 3) << verified.out;

  Outcome extracted = Vorn("grf extract other.grf out");
  EXPECT_EQ(extracted.exit_code, 1);
  for (const auto& [name, content] : intact) {
    std::string path = "out/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(dir_.Read(path), content) << name;
  }
  // A failed entry leaves no file at all, not even the part that could be read.
  EXPECT_FALSE(fs::exists(dir_.Path("out/data/far.txt")));
  EXPECT_FALSE(fs::exists(dir_.Path("out/data/wrong.txt")));
  EXPECT_NE(extracted.err.find("data\\far.txt"), std::string::npos) << extracted.err;
  EXPECT_NE(extracted.err.find("data\\wrong.txt"), std::string::npos) << extracted.err;

  // Starts from everything the plain reader sees, not from the intact entries, so a change must
  // also leave the damaged ones as they were.
  std::map<std::string, std::string> expected = before;
  dir_.Write("new.txt", "new");
  ASSERT_EQ(Vorn("grf add other.grf 'data\\new.txt=new.txt'").exit_code, 0);
  expected["data\\new.txt"] = "new";
  EXPECT_EQ(after("add"), expected);
  // Smaller than its slot, the bytes of which the copy shares.
  ASSERT_EQ(Vorn("grf add other.grf 'data\\original.txt=new.txt'").exit_code, 0);
  // copy.txt keeps its old content in the expected map: writing the new bytes over the shared ones
  // would break it.
  expected["data\\original.txt"] = "new";
  EXPECT_EQ(after("replace"), expected);
  ASSERT_EQ(Vorn("grf rm other.grf 'data\\twice.txt'").exit_code, 0);
  expected.erase("data\\twice.txt");
  EXPECT_EQ(after("rm"), expected);

  Outcome defragmented = Vorn("grf defrag other.grf");
  // Exit code 1 although the archive was rewritten, because an entry was lost on the way.
  EXPECT_EQ(defragmented.exit_code, 1);
  EXPECT_NE(defragmented.out.find("left out\tdata\\far.txt\t"), std::string::npos) << defragmented.out;
  EXPECT_NE(defragmented.err.find("1 damaged entries were left out"), std::string::npos) << defragmented.err;
  expected.erase("data\\far.txt");
  expected["data\\wrong.txt"] = layout.entries[6].content;  // its stream inflates whole: kept as it is
  EXPECT_EQ(after("defrag"), expected);
  // Passes now: far.txt is gone, the count is right, and wrong.txt is recorded with the size its
  // stream inflates to.
  EXPECT_EQ(Vorn("grf verify other.grf").exit_code, 0);
}

// "data/fwd.txt" and "data\fwd.txt" are one path on extraction: the second is named, not written over the
// first.
TEST_F(ArchiveTools, GrfExtractNamesEntriesThatShareAPath) {
  FixtureArchive archive;
  archive.entries = {{"data/fwd.txt", "forward"}, {"data\\fwd.txt", "backward"}};
  dir_.Write("a.grf", archive.Build());
  Outcome extracted = Vorn("grf extract a.grf out");
  EXPECT_EQ(extracted.exit_code, 1);
  // Either entry may be extracted first, so the test reads which one won and expects the other to
  // be named in the error text.
  const std::string content = dir_.Read("out/data/fwd.txt");
  ASSERT_TRUE(content == "forward" || content == "backward") << content;
  const std::string second = content == "forward" ? "data\\fwd.txt" : "data/fwd.txt";
  EXPECT_NE(extracted.err.find("not extracted, " + second + " becomes "), std::string::npos) << extracted.err;
}

// An entry inflates to far more than any buffer: verify and extract stream it.
TEST_F(ArchiveTools, GrfVerifyAndExtractStayInBoundedMemory) {
  constexpr uint64_t kSize = uint64_t{512} << 20;
  FixtureEntry big{"big.bin", ""};
  // The size is passed in MiB here: 536870912 shifted right by 20 is 512.
  big.packed_override = DeflatedZeros(kSize >> 20);
  big.real_size = static_cast<uint32_t>(kSize);
  FixtureArchive archive;
  archive.entries = {big};
  dir_.Write("big.grf", archive.Build());
  EXPECT_EQ(Vorn("grf verify big.grf").exit_code, 0);
  EXPECT_EQ(Vorn("grf extract big.grf out").exit_code, 0);
  // Asks for the size only; reading the file back would pull 512 MiB into the test process.
  EXPECT_EQ(fs::file_size(dir_.Path("out/big.bin")), kSize);
  struct rusage children = {};
  getrusage(RUSAGE_CHILDREN, &children);
  // On Linux ru_maxrss is in KiB and holds the peak of the largest child waited for so far, so
  // commands run earlier in the same process count as well. The limit is 64 MiB, an eighth of the
  // inflated entry.
  EXPECT_LT(children.ru_maxrss, 64 * 1024) << "peak of the commands in KiB";
}

TEST_F(ArchiveTools, OldVersionsAreReadButNotChanged) {
  FixtureArchive archive;
  archive.version = 0x103;
  archive.entries = {{"data\\old.txt", "old"}};
  std::string bytes = archive.Build();
  dir_.Write("old.grf", bytes);
  dir_.Write("x.txt", "x");
  // The columns are name, real size, packed size and flags; the packed size is computed because it
  // depends on the compressor.
  EXPECT_EQ(Vorn("grf list old.grf").out, "data\\old.txt\t3\t" + std::to_string(Compress("old").size()) +
                                              "\t0x03\n");  // a file, coded the old way
  // This name has no shell quotes, so it is escaped twice: four backslashes in the source are two
  // on the command line, and the shell hands one to the program.
  for (const char* change :
       {"grf add old.grf y=x.txt", "grf rm old.grf data\\\\old.txt", "grf defrag old.grf"}) {
    Outcome refused = Vorn(change);
    EXPECT_EQ(refused.exit_code, 2) << change;
    EXPECT_NE(refused.err.find("vorn: "), std::string::npos) << change;
  }
  EXPECT_EQ(dir_.Read("old.grf"), bytes);
}

TEST_F(ArchiveTools, BadUsageAndUnreadableInputExitWithTwoAndLeaveNothing) {
  ASSERT_EQ(Vorn("mkpatch gpf --out a.grf src").exit_code, 0);
  const std::string archive = dir_.Read("a.grf");
  dir_.Write("x.txt", "x");
  // Some of these are partly valid: "grf rm a.grf readme.txt absent.txt" names one entry that
  // exists, yet the whole command is refused and readme.txt stays. Likewise a deletion is refused
  // for version 32, while 33 and 48 take one.
  for (const char* command :
       {"mkpatch vorn --out p.vorn src", "mkpatch vorn --out p.vorn --files --grf src",
        "mkpatch vorn --out p.vorn --files --version 17 src",
        "mkpatch vorn --out p.vorn --files --version 32 --delete x src",
        "mkpatch vorn --out p.vorn --files --target t.grf src", "mkpatch rgz --out p.rgz missing",
        "mkpatch gpf src", "grf list missing.grf", "grf verify x.txt", "grf rm a.grf readme.txt absent.txt",
        "grf add a.grf nopair", "grf add a.grf y=missing.txt", "grf extract a.grf out absent.txt",
        "grf frobnicate a.grf"}) {
    Outcome refused = Vorn(command);
    EXPECT_EQ(refused.exit_code, 2) << command;
    // rfind with position 0 can match only at the start, so this checks the prefix. Together with
    // the count below, the error is exactly one line.
    EXPECT_EQ(refused.err.rfind("vorn: ", 0), 0u) << command << ": " << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << command << ": " << refused.err;
  }
  std::vector<std::string> outputs = Outputs();
  std::sort(outputs.begin(), outputs.end());
  // Only the two files the test made itself remain; no p.vorn, p.rgz or out folder may appear. The
  // src folder is not listed by Outputs.
  EXPECT_EQ(outputs, (std::vector<std::string>{"a.grf", "x.txt"}));
  EXPECT_EQ(dir_.Read("a.grf"), archive);
}

}  // namespace
}  // namespace vorn
