/*
 * Checks how the local settings text and the program directory become a TOptions: its defaults,
 * its value conversions, its button records and its background music. Most tests construct one
 * object from a short text and compare members. The music tests go further, because AddMusicFile,
 * SeedMusicRandom and PickMusic work on the list the constructor filled. Reading a music folder
 * also changes the current directory of the process, so the fixture at the end saves and restores
 * it.
 */
#include "startup/Options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Ends in a separator, because file names are appended to it directly.
const std::string kExeDir = "G:\\game\\";

TEST(OptionsTest, EmptyConfGivesEveryDefault) {
  // These defaults are what a user gets for any key left out of the settings, so changing one
  // changes existing installations.
  TOptions o("", kExeDir);
  EXPECT_EQ(o.base_url, "");
  EXPECT_EQ(o.file_url, "");
  EXPECT_FALSE(o.IsFtp);
  EXPECT_EQ(o.TimeOut, 0);
  EXPECT_EQ(o.grf_file, "");
  // The switches do not share one default: these two are on, while NewProgressBar, FadeOnDrag and
  // BGMLoop are off.
  EXPECT_TRUE(o.windows_autosize);
  EXPECT_TRUE(o.window_handle_move);
  EXPECT_FALSE(o.NewProgressBar);
  EXPECT_EQ(o.window_style, "");
  EXPECT_EQ(o.window_width, 456);
  EXPECT_EQ(o.window_height, 567);
  EXPECT_EQ(o.progress_bar_left, 23);
  EXPECT_EQ(o.progress_bar_top, 486);
  EXPECT_EQ(o.progress_bar_width, 343);
  EXPECT_EQ(o.progress_bar_height, 10);
  EXPECT_EQ(o.progress_bar_backcolor, 10350319u);
  EXPECT_EQ(o.progress_bar_backcolor_end, 12775921u);
  EXPECT_EQ(o.progress_bar_barcolor, 7263664u);
  EXPECT_EQ(o.progress_bar_barcolor_end, 8445386u);
  EXPECT_EQ(o.status_left, 15);
  EXPECT_EQ(o.status_top, 498);
  EXPECT_EQ(o.status_width, 369);
  EXPECT_EQ(o.status_color, 0u);
  EXPECT_EQ(o.status_alignment, "");
  EXPECT_EQ(o.notice_left, 21);
  EXPECT_EQ(o.notice_top, 217);
  EXPECT_EQ(o.notice_width, 347);
  EXPECT_EQ(o.notice_height, 250);
  EXPECT_EQ(o.start_left, 383);
  EXPECT_EQ(o.start_top, 211);
  EXPECT_EQ(o.exit_left, 383);
  EXPECT_EQ(o.exit_top, 244);
  EXPECT_EQ(o.cancel_left, 383);
  EXPECT_EQ(o.cancel_top, 211);
  EXPECT_TRUE(o.SkinButtons.empty());
  EXPECT_TRUE(o.StarCloneButtons.empty());
  EXPECT_FALSE(o.ContinueOnConnectionFail);
  EXPECT_EQ(o.Title, "Vorn Patcher");
  EXPECT_FALSE(o.FadeOnDrag);
  EXPECT_TRUE(o.MusicList.empty());
  EXPECT_FALSE(o.BGMLoop);
  EXPECT_EQ(o.Volume, 1);
  // With an empty list there is nothing to choose, and the answer is an empty string.
  EXPECT_EQ(o.PickMusic(), "");
}

TEST(OptionsTest, ReadsEveryKindOfSetting) {
  // Section and key names are written in mixed case on purpose, as lookup ignores it. base_url
  // also has blanks around its value, which must be trimmed.
  TOptions o(
      "[url]\n"
      "BASE_URL = http://example.test/ \n"
      "file_url=ftp://files.test/\n"
      "notice_file=news.html\n"
      "core_file=core.ini\n"
      "TimeOut=180\n"
      "[Local]\n"
      "status_file=vorn.ace\n"
      "grf_file=data.grf\n"
      "client_file=game.exe\n"
      "client_parameter=-1 sak\n"
      "[Skin]\n"
      "background_file=skin/bg.png\n"
      "window_style=NONE\n"
      "windows_autosize=0\n"
      "window_handle_move=false\n"
      "NewProgressBar=1\n"
      "ProgressBar_back=back.png\n"
      "status_alignment=Center\n"
      "status_color=#FF0080\n"
      "start_normal=s1.png\n"
      "start_hover=s2.png\n"
      "start_down=s3.png\n"
      "exit_left=0x10\n"
      "cancel_top=12\n"
      "[Misc]\n"
      "Continue On Connection Fail=true\n"
      "Title=My Game\n"
      "FadeOnDrag=1\n"
      "[BGM]\n"
      "BGMLoop=1\n"
      "Volume=50\n",
      kExeDir);
  EXPECT_EQ(o.base_url, "http://example.test/");
  EXPECT_EQ(o.file_url, "ftp://files.test/");
  EXPECT_TRUE(o.IsFtp);
  EXPECT_EQ(o.notice_file, "news.html");
  EXPECT_EQ(o.core_file, "core.ini");
  // The value is multiplied by 1000 on loading: 180 in the text becomes 180000.
  EXPECT_EQ(o.TimeOut, 180000);
  EXPECT_EQ(o.status_file, "vorn.ace");
  EXPECT_EQ(o.grf_file, "data.grf");
  EXPECT_EQ(o.client_file, "game.exe");
  EXPECT_EQ(o.client_parameter, "-1 sak");
  EXPECT_EQ(o.background_file, "skin/bg.png");
  // The window style and the status alignment are turned to lower case, so later comparisons need
  // one spelling. File names and titles keep theirs.
  EXPECT_EQ(o.window_style, "none");
  EXPECT_FALSE(o.windows_autosize);
  EXPECT_FALSE(o.window_handle_move);
  EXPECT_TRUE(o.NewProgressBar);
  EXPECT_EQ(o.ProgressBar_back, "back.png");
  EXPECT_EQ(o.ProgressBar_front, "");
  EXPECT_EQ(o.status_alignment, "center");
  // Red goes into the lowest byte and blue into the third: #FF0080 has red FF, green 00 and blue
  // 80, which gives 0x8000FF.
  EXPECT_EQ(o.status_color, 0x8000FFu);
  EXPECT_EQ(o.start_normal, "s1.png");
  EXPECT_EQ(o.start_hover, "s2.png");
  EXPECT_EQ(o.start_down, "s3.png");
  EXPECT_EQ(o.exit_left, 16);
  EXPECT_EQ(o.exit_top, 244);
  EXPECT_EQ(o.cancel_top, 12);
  // This key contains blanks, so only those at its ends may be trimmed.
  EXPECT_TRUE(o.ContinueOnConnectionFail);
  EXPECT_EQ(o.Title, "My Game");
  EXPECT_TRUE(o.FadeOnDrag);
  EXPECT_TRUE(o.BGMLoop);
  EXPECT_EQ(o.Volume, 50);
}

TEST(OptionsTest, ClampsIntegersAndFallsBackOnUnreadableValues) {
  // Returns a fresh object for one line in one section, so no case affects another.
  auto load = [](const std::string& section, const std::string& line) {
    return TOptions("[" + section + "]\n" + line + "\n", kExeDir);
  };
  // A number out of range moves to the nearest limit, while text that is no number gives the
  // default: 0 becomes 1 and 20000 becomes 10000, but "12px" becomes 456.
  EXPECT_EQ(load("Skin", "window_width=0").window_width, 1);
  EXPECT_EQ(load("Skin", "window_width=20000").window_width, 10000);
  EXPECT_EQ(load("Skin", "window_width=12px").window_width, 456);
  EXPECT_EQ(load("Skin", "progress_bar_left=-5").progress_bar_left, 0);
  EXPECT_EQ(load("Skin", "notice_height=0").notice_height, 1);
  EXPECT_EQ(load("Skin", "windows_autosize=yes").windows_autosize, true);
  EXPECT_EQ(load("Skin", "NewProgressBar=yes").NewProgressBar, false);
  // The limit corresponds to 10000 in the text: 99999 ends as 10000 times 1000.
  EXPECT_EQ(load("URL", "TimeOut=99999").TimeOut, 10000000);
  EXPECT_EQ(load("URL", "TimeOut=-3").TimeOut, 0);
  EXPECT_EQ(load("BGM", "Volume=").Volume, 1);
  // Volume runs from 1 to 100, so 0 does not mean silence but is raised to 1.
  EXPECT_EQ(load("BGM", "Volume=0").Volume, 1);
  EXPECT_EQ(load("BGM", "Volume=loud").Volume, 1);
  EXPECT_EQ(load("BGM", "Volume=500").Volume, 100);
  EXPECT_EQ(load("Misc", "Title=").Title, "Vorn Patcher");
  // A title of blanks is empty after trimming and is treated like a missing one.
  EXPECT_EQ(load("Misc", "Title=   \t ").Title, "Vorn Patcher");
  // The count alone decides the number of records, even when no button keys follow; it is held
  // within 0 to 255.
  EXPECT_EQ(load("Skin", "buttons=300").SkinButtons.size(), 255u);
  EXPECT_EQ(load("Skin", "buttons=-1").SkinButtons.size(), 0u);
  EXPECT_EQ(load("Star Clone", "buttons=300").StarCloneButtons.size(), 255u);
}

TEST(OptionsTest, FirstKeyOfTheLastSectionWins) {
  // Two rules meet here: the second [Local] hides the first, and inside it the earlier of the two
  // equal keys wins, which rules out both old.grf and second.grf.
  TOptions o("[Local]\ngrf_file=old.grf\n[Local]\ngrf_file=first.grf\nGRF_FILE=second.grf\n", kExeDir);
  EXPECT_EQ(o.grf_file, "first.grf");
  EXPECT_EQ(o.status_file, "");
}

TEST(OptionsTest, IsFtpOnlyForLowerCasePrefix) {
  struct Case {
    const char* file_url;
    bool ftp;
  };
  for (Case c : {Case{"ftp://host/", true}, Case{"FTP://host/", false}, Case{"Ftp://host/", false},
                 Case{"http://host/", false}, Case{"ftp:/", false}, Case{"", false}}) {
    EXPECT_EQ(TOptions(std::string("[URL]\nfile_url=") + c.file_url, kExeDir).IsFtp, c.ftp) << c.file_url;
  }
}

TEST(OptionsTest, ParseColor) {
  struct Case {
    const char* text;
    std::optional<uint32_t> color;
  };
  // The "#" is optional and digits after the sixth are ignored, so #4C7D7E99 equals #4C7D7E. Five
  // digits are too few. "-1-2-3" has the right length, and a number parser that accepts signs
  // would take its pairs as -1, -2 and -3, so the digits themselves must be checked.
  const Case cases[] = {
      {"#4C7D7E", 0x7E7D4C},
      {"4C7D7E", 0x7E7D4C},
      {"4c7d7e", 0x7E7D4C},
      {"#4C7D7E99", 0x7E7D4C},
      {"000000", 0},
      {"#FFFFFF", 0xFFFFFF},
      {"#4C7D7", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"4C7DZZ", std::nullopt},
      {"##4C7D7E", std::nullopt},
      {"-1-2-3", std::nullopt},
      {"+1+2+3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text), c.color) << c.text;
}

TEST(OptionsTest, ColourKeysKeepDefaultWhenUnreadable) {
  TOptions o("[Skin]\nprogress_bar_barcolor=#4C7D7E\nprogress_bar_backcolor=red\nstatus_color=#12\n",
             kExeDir);
  // The expected value is spelled out by byte to show the order: red, then green times 256, then
  // blue times 65536.
  EXPECT_EQ(o.progress_bar_barcolor, 0x4Cu + 0x7Du * 256 + 0x7Eu * 65536);
  // "red" is no hexadecimal colour, so the default stays; "#12" below is too short and does the
  // same.
  EXPECT_EQ(o.progress_bar_backcolor, 10350319u);
  EXPECT_EQ(o.status_color, 0u);
}

TEST(OptionsTest, ButtonRecords) {
  // Both sections use the same key names but read different ones: [Skin] takes mode and action and
  // ignores file, [Star Clone] takes file and ignores mode and action. The ignored keys are
  // present here to prove it, as is a button3 beyond the count of 2.
  TOptions o(
      "[Skin]\n"
      "buttons=2\n"
      "button1_normal=n.png\nbutton1_hover=h.png\nbutton1_down=d.png\n"
      "button1_left=10\nbutton1_top=-4\nbutton1_mode=5\nbutton1_action=http://x\nbutton1_parameter=-go\n"
      "button1_file=ignored.exe\n"
      "button2_mode=999\n"
      "button3_normal=beyond the count\n"
      "[Star Clone]\n"
      "buttons=1\n"
      "button1_normal=c.png\nbutton1_left=20000\nbutton1_top=7\nbutton1_file=tool.exe\nbutton1_parameter=/x\n"
      "button1_mode=3\nbutton1_action=ignored\n",
      kExeDir);
  // The references below would point past the end if records were missing, so the test must stop
  // here.
  ASSERT_EQ(o.SkinButtons.size(), 2u);
  const TButton& custom = o.SkinButtons[0];
  EXPECT_EQ(custom.NormalName, "n.png");
  EXPECT_EQ(custom.HoverName, "h.png");
  EXPECT_EQ(custom.DownName, "d.png");
  EXPECT_EQ(custom.Left, 10);
  // Positions are held within 0 to 10000, so -4 becomes 0; the clone's 20000 becomes 10000.
  EXPECT_EQ(custom.Top, 0);
  EXPECT_EQ(custom.Mode, 5);
  EXPECT_EQ(custom.Action, "http://x");
  EXPECT_EQ(custom.Parameter, "-go");
  EXPECT_EQ(custom.FileName, "");
  // A counted button with hardly any keys still gets a record, with empty names and position 0.
  // Its mode 999 is cut to 255.
  const TButton& bare = o.SkinButtons[1];
  EXPECT_EQ(bare.NormalName, "");
  EXPECT_EQ(bare.Left, 0);
  EXPECT_EQ(bare.Mode, 255);

  ASSERT_EQ(o.StarCloneButtons.size(), 1u);
  const TButton& clone = o.StarCloneButtons[0];
  EXPECT_EQ(clone.NormalName, "c.png");
  EXPECT_EQ(clone.Left, 10000);
  EXPECT_EQ(clone.Top, 7);
  EXPECT_EQ(clone.FileName, "tool.exe");
  EXPECT_EQ(clone.Parameter, "/x");
  EXPECT_EQ(clone.Mode, 0);
  EXPECT_EQ(clone.Action, "");
}

TEST(OptionsTest, AddMusicFileNormalisesInsideExeDir) {
  struct Case {
    const char* path;
    std::string expected;
  };
  // Slashes become backslashes, and "." and ".." parts are dropped without climbing:
  // "a/./b/../c.mp3" keeps b and ends as a\b\c.mp3. So a relative path cannot leave the program
  // directory, and a leading backslash is taken as relative too. A path with a drive letter keeps
  // its place. An empty path yields the directory itself.
  const Case cases[] = {
      {"../music/x.mp3", kExeDir + "music\\x.mp3"},
      {"C:/m/x.mp3", "C:\\m\\x.mp3"},
      {"  ./a.mp3 ", kExeDir + "a.mp3"},
      {"\\a.mp3", kExeDir + "a.mp3"},
      {"..\\..\\..\\etc\\x.mp3", kExeDir + "etc\\x.mp3"},
      {"a/./b/../c.mp3", kExeDir + "a\\b\\c.mp3"},
      {"", kExeDir},
  };
  for (const Case& c : cases) {
    // A new object for each case keeps the list at exactly one entry.
    TOptions o("", kExeDir);
    o.AddMusicFile(c.path);
    EXPECT_EQ(o.MusicList, std::vector<std::string>{c.expected}) << c.path;
  }
}

TEST(OptionsTest, PickMusicChoosesUniformlyFromTheList) {
  TOptions o("[BGM]\nbgm=one.mp3\n", kExeDir);
  // The bgm key goes through the same path handling as AddMusicFile and makes the first entry.
  EXPECT_EQ(o.MusicList, std::vector<std::string>{kExeDir + "one.mp3"});
  EXPECT_EQ(o.PickMusic(), kExeDir + "one.mp3");
  o.AddMusicFile("two.mp3");
  o.AddMusicFile("three.mp3");
  // A fixed seed makes the draws repeatable. Sixty draws from three titles miss one of them with a
  // chance far below one in a million.
  o.SeedMusicRandom(42);
  std::vector<std::string> first_run;
  std::set<std::string> seen;
  for (int i = 0; i < 60; ++i) {
    first_run.push_back(o.PickMusic());
    seen.insert(first_run.back());
  }
  EXPECT_EQ(seen, (std::set<std::string>{kExeDir + "one.mp3", kExeDir + "two.mp3", kExeDir + "three.mp3"}));
  // The same seed on the unchanged list must replay the whole sequence.
  o.SeedMusicRandom(42);
  for (const std::string& expected : first_run) EXPECT_EQ(o.PickMusic(), expected);
}

// The music folder scan works relative to the current directory and leaves ExeDir current.
class MusicFolderTest : public testing::Test {
 protected:
  // The starting directory is noted before the change below, or the destructor could not return to
  // it.
  MusicFolderTest() : started_in_(CurrentDirectory()) {
    exe_dir_ = game_.root() + "/";
    // Two files should be found, whatever the case of their extension. The others must not be: a
    // .wav file, a file named just "mp3", and a directory sub.mp3, which is neither listed nor
    // searched.
    for (const char* name : {"BGM/b.mp3", "BGM/A.MP3", "BGM/c.wav", "BGM/mp3", "BGM/sub.mp3/d.mp3"}) {
      game_.Write(name, "x");
    }
    ChangeDirectory(game_.root());
  }
  // Runs before game_ is destroyed, so the process is no longer inside that directory, and the
  // next test starts where this one did.
  ~MusicFolderTest() override { ChangeDirectory(started_in_); }

  TempDir game_;
  std::string exe_dir_;
  std::string started_in_;
};

TEST_F(MusicFolderTest, FolderRelativeToStartDirectoryOverridesBgm) {
  // Started in the game folder, with ExeDir elsewhere: the folder is found from where the patcher was
  // started, the entries are put under ExeDir, and ExeDir is current afterwards.
  TempDir exe;
  TOptions o("[BGM]\nbgm=single.mp3\nBGMDir=BGM/\n", exe.root() + "/");
  // The entries come out as A.MP3 before b.mp3, although b.mp3 was written first. The bgm title is
  // missing because a folder replaces it.
  EXPECT_EQ(o.MusicList, (std::vector<std::string>{exe.root() + "/BGM\\A.MP3", exe.root() + "/BGM\\b.mp3"}));
  EXPECT_EQ(CurrentDirectory(), exe.root());
}

TEST_F(MusicFolderTest, RelativeFolderWithOrWithoutSeparator) {
  for (const char* folder : {"BGM/", "BGM\\", "BGM"}) {
    // The constructor changes the current directory, so each pass sets its own starting point.
    ChangeDirectory(game_.root());
    TOptions o(std::string("[BGM]\nBGMDir=") + folder + "\n", exe_dir_);
    EXPECT_EQ(o.MusicList, (std::vector<std::string>{exe_dir_ + "BGM\\A.MP3", exe_dir_ + "BGM\\b.mp3"}))
        << folder;
  }
}

TEST_F(MusicFolderTest, MissingFolderGivesNoMusicAndExeDirCurrent) {
  TempDir elsewhere;
  // Starting elsewhere gives the last check its meaning: in the game folder it would pass even if
  // the constructor changed nothing.
  ChangeDirectory(elsewhere.root());
  TOptions o("[BGM]\nbgm=single.mp3\nBGMDir=NoSuchFolder/\n", exe_dir_);
  // The mere presence of BGMDir discards single.mp3, even though the folder does not exist.
  EXPECT_TRUE(o.MusicList.empty());
  EXPECT_EQ(o.PickMusic(), "");
  EXPECT_EQ(CurrentDirectory(), game_.root());
}

}  // namespace
}  // namespace vorn
