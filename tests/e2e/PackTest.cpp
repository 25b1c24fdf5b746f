// `vorn pack` as an operator runs it: packing a copy of the patcher, listing it, repacking it, and refusing
// bad input without leaving anything half-written behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/FileSystem.h"
#include "startup/ConfStream.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// Runs the vorn executable through the shell in a fresh temporary folder and judges it by its exit
// code, its two output streams and the files it leaves. Each test first writes its input files
// through dir_, then passes an argument string to Vorn() and checks the Outcome that comes back.
// Packed results are also opened with TConfStream directly, so the contents are checked without
// relying on the command's own listing or extraction. Because the command runs inside the folder,
// the arguments can use bare file names.
struct Outcome {
  int exit_code;
  std::string out, err;
};

class PackCommand : public ::testing::Test {
 protected:
  // The arguments go into the shell line unquoted, so the shell splits them at blanks; a value
  // holding a blank or a quote would need quoting by the caller. The folder paths stand in single
  // quotes.
  Outcome Vorn(const std::string& arguments) {
    const std::string command = "cd '" + dir_.root() + "' && '" VORN_CLI "' pack " + arguments + " >'" +
                                dir_.Path(".stdout") + "' 2>'" + dir_.Path(".stderr") + "'";
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A run ended by a signal becomes -1,
    // which matches neither the 0 nor the 2 that the tests expect.
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir_.Read(".stdout"), dir_.Read(".stderr")};
    // The captures lie in the folder under test, so they must be gone before Files() looks at it,
    // and they are deleted only after Outcome has read them.
    RemoveFile(dir_.Path(".stdout"));
    RemoveFile(dir_.Path(".stderr"));
    return outcome;
  }

  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const DirEntry& entry : ListDirectory(dir_.root())) names.push_back(entry.name);
    return names;
  }

  // Uses EXPECT rather than ASSERT because a fatal GoogleTest assertion cannot stand in a function
  // that returns a value. After a failure the test goes on with whatever data holds.
  std::string Extract(const std::string& file, const std::string& name) {
    TConfStream stream;
    EXPECT_TRUE(stream.OpenReadOnly(dir_.Path(file)));
    std::string data;
    EXPECT_TRUE(stream.Extract(name, data)) << name;
    return data;
  }

  TempDir dir_;
  // The keys every run needs, and nothing else.
  const std::string run_keys_ =
      "[URL]\nbase_url=http://127.0.0.1/\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n";
  // A plain executable: it ends in zeros, so it carries no block.
  const std::string exe_ = "MZ\x90\0program body\xff\xfe\0\0\0\0"s;
};

TEST_F(PackCommand, PacksListsAndRepacks) {
  dir_.Write("VornPatcher.exe", exe_);
  // logo.bmp is named here but does not lie in the skin folder; it enters the pack only through
  // --image.
  dir_.Write(
      "config.ini",
      "[URL]\r\nbase_url=http://127.0.0.1/"
      "\r\ncore_file=core.ini\r\n[Local]\r\nstatus_file=vorn.ace\r\n[Skin]\r\nbackground_file=bg.png\r\n"
      "buttons=1\r\nbutton1_normal=logo.bmp\r\n");
  dir_.Write("language.ini", "[Language]\r\ngetting_file=Hole %s\r\n");
  dir_.Write("skin/bg.png", std::string(3000, '\x89'));
  dir_.Write("skin/buttons/start.png", "start");
  dir_.Write("start-override.png", "override");

  // The first --image replaces a picture that --skin also supplies, the second adds one under a
  // new name. Both read the same source file.
  Outcome packed = Vorn(
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --lang language.ini --skin skin "
      "--image buttons/start.png=start-override.png --image logo.bmp=start-override.png");
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(dir_.Read("VornPatcher.exe"), exe_);
  // The executable must stay byte for byte at the front of the result, with the block behind it.
  EXPECT_EQ(dir_.Read("Packed.exe").substr(0, exe_.size()), exe_);
  EXPECT_EQ(Extract("Packed.exe", "conf"), dir_.Read("config.ini"));
  EXPECT_EQ(Extract("Packed.exe", "lang"), dir_.Read("language.ini"));
  EXPECT_EQ(Extract("Packed.exe", "bg.png"), std::string(3000, '\x89'));
  EXPECT_EQ(Extract("Packed.exe", "buttons/start.png"), "override");
  EXPECT_EQ(Extract("Packed.exe", "logo.bmp"), "override");

  Outcome listed = Vorn("--list Packed.exe");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string conf_size = std::to_string(dir_.Read("config.ini").size());
  // The blank before each number keeps a longer one from matching: "13000  bg.png" would not pass
  // for 3000. The 8 is the length of "override"; the folder's own "start" would show 5.
  for (const std::string& line :
       {" 3000  bg.png\n"s, " 8  buttons/start.png\n"s, " " + conf_size + "  conf\n"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  }
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 6);  // a heading and five entries

  // Both rounds write to the same file. The second content, 8 bytes, is shorter than the
  // configuration before it, so leftovers of the first extraction would show.
  for (const char* name : {"conf", "buttons/start.png"}) {
    Outcome extracted = Vorn("--extract Packed.exe "s + name + " extracted");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(dir_.Read("extracted"), Extract("Packed.exe", name));
  }

  // Packing a packed executable replaces its block rather than adding a second one.
  dir_.Write("second.ini", run_keys_);
  Outcome repacked = Vorn("--exe Packed.exe --out Repacked.exe --conf second.ini");
  ASSERT_EQ(repacked.exit_code, 0) << repacked.err;
  TConfStream stream;
  ASSERT_TRUE(stream.OpenReadOnly(dir_.Path("Repacked.exe")));
  ASSERT_EQ(stream.Entries().size(), 1u);
  // The block starts where the plain executable ended, at byte 22, so nothing of the first block
  // is left between them.
  EXPECT_EQ(stream.BlockStart(), exe_.size());
  EXPECT_EQ(Extract("Repacked.exe", "conf"), run_keys_);
}

TEST_F(PackCommand, BadInputIsRefusedAndLeavesNothingBehind) {
  dir_.Write("VornPatcher.exe", exe_);
  // The s suffix keeps the zero bytes, which a plain C string would cut off.
  dir_.Write("Damaged.exe", exe_ + "\x10\0\0\0"s);  // a trailer that describes no block
  dir_.Write("config.ini", run_keys_);
  dir_.Write("image.ini", run_keys_ + "[Skin]\nbackground_file=bg.bmp\nstart_normal=start.png\n");
  // Serves twice: as a picture for --image and as a binary file wrongly given to --conf and
  // --lang.
  dir_.Write("bg.bmp", "BM\x36\0\0\0\0\0"s);
  // A key line without a section above it.
  dir_.Write("notes.txt", "base_url=http://127.0.0.1/\n");
  // Stands in for the result of an earlier run, which a refused pack must not touch.
  dir_.Write("Packed.exe", "an earlier result");
  const std::string long_name(256, 'n');
  const std::vector<std::string> bad = {
      "--exe Missing.exe --out Packed.exe --conf config.ini",
      "--exe Damaged.exe --out Packed.exe --conf config.ini",
      "--exe VornPatcher.exe --out Packed.exe --conf missing.ini",
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --lang missing.ini",
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --skin missing-folder",
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --image " + long_name + "=config.ini",
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --image no-equals-sign",
      "--exe VornPatcher.exe --out Packed.exe",
      "--exe VornPatcher.exe",
      "--list Packed.exe --exe VornPatcher.exe",
      "--exe config.ini --out Packed.exe --conf config.ini",
      "--exe VornPatcher.exe --out Packed.exe --conf bg.bmp",
      "--exe VornPatcher.exe --out Packed.exe --conf notes.txt",
      "--exe VornPatcher.exe --out Packed.exe --conf config.ini --lang bg.bmp",
      // Only the background is packed: the Start picture would be missing.
      "--exe VornPatcher.exe --out Packed.exe --conf image.ini --image bg.bmp=bg.bmp",
      "--extract VornPatcher.exe conf out.ini",
      "--extract Damaged.exe conf out.ini",
      "--list VornPatcher.exe",
      "--list Damaged.exe",
      "--list Missing.exe",
  };
  // Taken after the inputs are written. It holds names only, so the content of Packed.exe is
  // compared separately below; a stray out.ini or temporary file would show up here.
  const std::vector<std::string> before = Files();
  for (const std::string& arguments : bad) {
    SCOPED_TRACE(arguments);
    Outcome outcome = Vorn(arguments);
    EXPECT_EQ(outcome.exit_code, 2);
    // rfind with position 0 matches only at the start of the text. Together with the newline count
    // this demands a single line of error output.
    EXPECT_EQ(outcome.err.rfind("vorn: ", 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(dir_.Read("Packed.exe"), "an earlier result");
  }
}

// A configuration with which every run fails at once is refused, naming each key at fault; the usage
// errors name what is missing.
TEST_F(PackCommand, ConfigurationsThatCannotWorkAreRefusedByKey) {
  dir_.Write("VornPatcher.exe", exe_);
  // Each text in named must occur somewhere in the error output, so further messages may stand
  // beside it. The last case skips from no number to 9 for file_url: a mirror is checked even when
  // the numbers before it are absent.
  const struct {
    std::string conf;
    std::vector<std::string> named;
  } cases[] = {
      {"[URL]\nbase_url=http://127.0.0.1/\ncore_file=core.ini\n[Local]\nstatus_flie=vorn.ace\n",
       {"status_file is not set"}},
      {"[Misc]\nTitle=T\n", {"base_url is not set", "core_file is not set", "status_file is not set"}},
      {"[URL]\nbase_url=http://127.0.0.1:8573\nfile_url=http://127.0.0.1/patches\ncore_file=core.ini\n"
       "[Local]\nstatus_file=vorn.ace\n",
       {"base_url http://127.0.0.1:8573 does not end with \"/\"",
        "file_url http://127.0.0.1/patches does not end with \"/\""}},
      {"[URL]\nbase_url=127.0.0.1/\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n",
       {"base_url 127.0.0.1/ names no server"}},
      {"[URL]\nbase_url=http://127.0.0.1/\nbase_url2=http://127.0.0.2\nfile_url9=127.0.0.3/\n"
       "core_file=core.ini\n[Local]\nstatus_file=vorn.ace\n",
       {"base_url2 http://127.0.0.2 does not end with \"/\"", "file_url9 127.0.0.3/ names no server"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.conf);
    dir_.Write("config.ini", test.conf);
    Outcome outcome = Vorn("--exe VornPatcher.exe --out Packed.exe --conf config.ini");
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_NE(outcome.err.find("vorn: config.ini: "), std::string::npos) << outcome.err;
    for (const std::string& named : test.named)
      EXPECT_NE(outcome.err.find(named), std::string::npos) << outcome.err;
    // The cases share one folder, so a pack that slipped through would also fail the cases after
    // it.
    EXPECT_FALSE(FileExists(dir_.Path("Packed.exe")));
  }
  // An FTP file address and addresses with their "/" pass, mirrors too.
  dir_.Write("config.ini",
             "[URL]\nbase_url=https://127.0.0.1:8573/\nfile_url=ftp://user:pw@127.0.0.1/patches/\n"
             "base_url2=http://127.0.0.2/\nfile_url2=http://127.0.0.2/patches/\n"
             "core_file=core.ini\n[Local]\nstatus_file=vorn.ace\n");
  Outcome passed = Vorn("--exe VornPatcher.exe --out Packed.exe --conf config.ini");
  EXPECT_EQ(passed.exit_code, 0) << passed.err;

  Outcome alone = Vorn("--exe VornPatcher.exe");
  EXPECT_EQ(alone.exit_code, 2);
  // Both missing options are named in one message.
  EXPECT_EQ(alone.err.rfind("vorn: pack is missing --out, --conf ", 0), 0u) << alone.err;
}

// Each exclusion is said once, not on every option it concerns.
TEST_F(PackCommand, HelpSaysTheExclusionsOnce) {
  Outcome help = Vorn("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.find("Excludes"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--list and --extract each stand alone"), std::string::npos) << help.out;
}

// A misspelt key is read by nothing: the pack goes ahead and says where it stands.
TEST_F(PackCommand, UnknownKeysAreWarnedAboutWithTheirLine) {
  dir_.Write("VornPatcher.exe", exe_);
  dir_.Write("config.ini", run_keys_ + "base_ulr=http://127.0.0.1/\n[misc]\ntitle=T\n[Extras]\n");
  dir_.Write("language.ini", "\xEF\xBB\xBF[Language]\nfailed_to_gt=x\nLangPatchingComplete=Done\n");
  Outcome packed = Vorn("--exe VornPatcher.exe --out Packed.exe --conf config.ini --lang language.ini");
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // Compares the whole error output, so an extra warning or a different order fails too.
  EXPECT_EQ(packed.err,
            "vorn: warning: config.ini:6: unknown key base_ulr in [Local]\n"
            "vorn: warning: config.ini:9: unknown section [Extras]\n"
            "vorn: warning: language.ini:2: unknown key failed_to_gt in [Language]\n");
}

}  // namespace
}  // namespace vorn
