#include "startup/ProgramBody.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Runs the program body from `dir` (its loose files stand in for a packed block) and reports whether the
// window would have been created, and with which settings.
class ProgramBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_directory_ = CurrentDirectory(); }
  void TearDown() override { ChangeDirectory(saved_directory_); }

  bool Run(std::vector<std::string> arguments) {
    ChangeDirectory(dir_.root());
    window_created_ = false;
    EXPECT_EQ(RunProgramBody(dir_.Write("VornPatcher.exe", "no block here"), arguments,
                             [&](TProgram& program) {
                               window_created_ = true;
                               title_ = program.AppTitle;
                               getting_file_ = program.Options->getting_file;
                             }),
              0);
    return window_created_;
  }

  TempDir dir_;
  std::string saved_directory_, title_, getting_file_;
  bool window_created_ = false;
};

TEST_F(ProgramBodyTest, WithoutConfigurationNoWindowIsCreated) {
  EXPECT_FALSE(Run({}));
}

TEST_F(ProgramBodyTest, LooseFilesConfigureTitleAndTexts) {
  dir_.Write("config.ini", "[Misc]\nTitle=My Server\n");
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(title_, "My Server");
  std::string built_in = getting_file_;
  dir_.Write("language.ini", "[Language]\ngetting_file=Fetching %s\n");
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(getting_file_, "Fetching %s");
  EXPECT_NE(built_in, getting_file_);
}

TEST_F(ProgramBodyTest, SwitchesAreExactAndNeedATarget) {
  dir_.Write("config.ini", "[Misc]\nTitle=T\n");
  EXPECT_TRUE(Run({"@idunno"}));
  EXPECT_TRUE(Run({"@idunno", ""}));
  EXPECT_TRUE(Run({"@IDUNNO", "Old.exe"}));
  EXPECT_FALSE(FileExists(dir_.Path("Old.exe")));
  // The new copy puts itself in place of the named program and opens no window.
  dir_.Write("Old.exe", "old");
  EXPECT_FALSE(Run({"@idunno", "Old.exe"}));
  EXPECT_EQ(dir_.Read("Old.exe"), "no block here");
}

}  // namespace
}  // namespace vorn
