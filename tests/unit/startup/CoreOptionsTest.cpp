/*
 * Checks how the text of the core settings becomes a TCoreOptions and what that does to the local
 * TOptions passed along with it. A TOptions is built first in each test, because the TCoreOptions
 * constructor may overwrite its file_url. The tests cover absent settings, a full text, an empty
 * file_url, and numbers outside their range.
 */
#include "startup/CoreOptions.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Builds the local settings from a one-key [URL] section. The second argument, the program
// directory, can stay empty because no music is configured here.
TOptions LocalWithFileUrl(const std::string& file_url) {
  return TOptions("[URL]\nfile_url=" + file_url + "\n", "");
}

TEST(CoreOptionsTest, EmptyCoreFileAllowsPatchingAndChecksNothing) {
  // Three ways to supply no setting: no text at all, a line outside a section, and sections
  // without keys. They must give the same defaults.
  for (const char* text : {"", "not an ini text at all\n", "[Main]\n[Patch]\n[Stars]\n[Misc]\n"}) {
    TOptions local = LocalWithFileUrl("http://files.test/");
    TCoreOptions core(text, local);
    EXPECT_TRUE(core.allow) << text;
    EXPECT_FALSE(core.Force_Start);
    EXPECT_EQ(core.policy_msg, "");
    EXPECT_EQ(core.ClientSum, "");
    EXPECT_EQ(core.PatcherSum, "");
    EXPECT_EQ(core.PatchList, "");
    EXPECT_EQ(core.clients, 0);
    EXPECT_TRUE(core.Stars.empty());
    EXPECT_EQ(core.FragmentLimit, 50);
    EXPECT_EQ(local.file_url, "http://files.test/");
  }
}

TEST(CoreOptionsTest, ReadsEverySection) {
  TOptions local = LocalWithFileUrl("ftp://old.test/");
  TCoreOptions core(
      "[main]\n"
      "Force_Start=1\n"
      "allow=0\n"
      "policy_msg=Server maintenance\n"
      "FILE_URL=http://new.test/files/\n"
      "[Patch]\n"
      "ClientSum=0A1B2C3D\n"
      "PatcherSum=deadbeef\n"
      "ClientURL=game.exe\n"
      "PatcherURL=http://elsewhere.test/patcher.exe\n"
      "ClientPath=client.vorn\n"
      "PatcherPath=patcher.vorn\n"
      "PatchList=patchlist.txt\n"
      "[Stars]\n"
      "clients=3\n"
      "client1_sum=11111111\nclient1_Name=a.dll\nclient1_Path=a.gpf\n"
      "client2_sum=22222222\nclient2_Path=b.gpf\n"
      "client3_NAME=c.dll\n"
      "client4_Name=beyond the count\n"
      "[Misc]\n"
      "FragmentLimit=75\n",
      local);
  EXPECT_TRUE(core.Force_Start);
  EXPECT_FALSE(core.allow);
  EXPECT_EQ(core.policy_msg, "Server maintenance");
  EXPECT_EQ(local.file_url, "http://new.test/files/");
  EXPECT_TRUE(local.IsFtp);  // the protocol stays that of the local value
  EXPECT_EQ(core.ClientSum, "0A1B2C3D");
  EXPECT_EQ(core.PatcherSum, "deadbeef");
  EXPECT_EQ(core.ClientURL, "game.exe");
  EXPECT_EQ(core.PatcherURL, "http://elsewhere.test/patcher.exe");
  EXPECT_EQ(core.ClientPath, "client.vorn");
  EXPECT_EQ(core.PatcherPath, "patcher.vorn");
  EXPECT_EQ(core.PatchList, "patchlist.txt");
  EXPECT_EQ(core.clients, 3);
  // Stops the test here on a wrong size, since the lines below index into Stars. With clients=3
  // the client4_Name line is not read.
  ASSERT_EQ(core.Stars.size(), 3u);
  EXPECT_EQ(core.Stars[0].Sum, "11111111");
  EXPECT_EQ(core.Stars[0].Name, "a.dll");
  EXPECT_EQ(core.Stars[0].Path, "a.gpf");
  EXPECT_EQ(core.Stars[1].Sum, "22222222");
  // client2 has no Name line, so its record keeps an empty Name instead of being dropped or
  // shifting the later ones.
  EXPECT_EQ(core.Stars[1].Name, "");
  EXPECT_EQ(core.Stars[1].Path, "b.gpf");
  EXPECT_EQ(core.Stars[2].Sum, "");
  EXPECT_EQ(core.Stars[2].Name, "c.dll");
  EXPECT_EQ(core.FragmentLimit, 75);
}

TEST(CoreOptionsTest, EmptyFileUrlKeepsTheLocalOne) {
  TOptions local = LocalWithFileUrl("http://files.test/");
  TCoreOptions core("[Main]\nfile_url=\nallow=false\n", local);
  EXPECT_EQ(local.file_url, "http://files.test/");
  EXPECT_FALSE(core.allow);
  EXPECT_EQ(core.policy_msg, "");
}

TEST(CoreOptionsTest, ClampsCountsAndLimits) {
  struct Case {
    const char* line;
    size_t stars;
    uint8_t fragment_limit;
  };
  // FragmentLimit is held within 20 to 100, so 10 becomes 20 and 150 becomes 100, while the
  // unreadable "half" gives the default 50. The client count is held within 0 to 255, and 0x2 is
  // read as hexadecimal.
  const Case cases[] = {
      {"[Misc]\nFragmentLimit=10", 0, 20},   {"[Misc]\nFragmentLimit=0", 0, 20},
      {"[Misc]\nFragmentLimit=150", 0, 100}, {"[Misc]\nFragmentLimit=half", 0, 50},
      {"[Stars]\nclients=300", 255, 50},     {"[Stars]\nclients=-3", 0, 50},
      {"[Stars]\nclients=0x2", 2, 50},
  };
  for (const Case& c : cases) {
    TOptions local("", "");
    TCoreOptions core(c.line, local);
    EXPECT_EQ(core.Stars.size(), c.stars) << c.line;
    EXPECT_EQ(core.clients, c.stars) << c.line;
    EXPECT_EQ(core.FragmentLimit, c.fragment_limit) << c.line;
  }
}

}  // namespace
}  // namespace vorn
