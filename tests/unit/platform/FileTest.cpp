#include "platform/File.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/ForwardingFile.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Which second open succeeds while a first one is held: the Windows sharing table.
struct ShareCase {
  FileMode held, wanted;
  bool opens;
};

class FileSharing : public ::testing::TestWithParam<ShareCase> {};

std::string ModeName(FileMode mode) {
  switch (mode) {
    case FileMode::kRead:
      return "Read";
    case FileMode::kReadWrite:
      return "ReadWrite";
    case FileMode::kReadWriteExclusive:
      return "ReadWriteExclusive";
    case FileMode::kCreate:
      return "Create";
    case FileMode::kReadWriteOwned:
      return "ReadWriteOwned";
  }
  return "Unknown";
}

TEST_P(FileSharing, FollowsWindowsShareModes) {
  TempDir dir;
  std::string path = dir.Write("f.bin", "data");
  auto first = File::Open(path, GetParam().held);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(File::Open(path, GetParam().wanted) != nullptr, GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(Table, FileSharing,
                         ::testing::Values(ShareCase{FileMode::kRead, FileMode::kRead, true},
                                           ShareCase{FileMode::kRead, FileMode::kReadWrite, false},
                                           ShareCase{FileMode::kReadWrite, FileMode::kRead, false},
                                           ShareCase{FileMode::kReadWrite, FileMode::kReadWrite, false},
                                           ShareCase{FileMode::kReadWriteExclusive, FileMode::kRead, false},
                                           ShareCase{FileMode::kRead, FileMode::kReadWriteExclusive, false},
                                           ShareCase{FileMode::kRead, FileMode::kCreate, false}),
                         [](const auto& info) {
                           return ModeName(info.param.held) + "Held_" + ModeName(info.param.wanted) +
                                  "Wanted";
                         });

TEST(File, LockIsReleasedWhenClosedAndBlockedCreateKeepsContent) {
  TempDir dir;
  std::string path = dir.Write("f.bin", "keep");
  {
    auto held = File::Open(path, FileMode::kReadWrite);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(File::Open(path, FileMode::kCreate), nullptr);
  }
  EXPECT_EQ(dir.Read("f.bin"), "keep");
  EXPECT_NE(File::Open(path, FileMode::kReadWrite), nullptr);
}

// A file the run creates never goes through a link planted under its name: the link goes and what it points
// to stays as it was (also a missing file, which is not created, or a pipe, which is not waited on). A file
// the run opens again as its own refuses a link. A folder the player linked keeps working.
TEST(File, CreatingReplacesAPlantedLinkNotItsTarget) {
  TempDir dir, outside;
  const std::string victim = outside.Write("victim.txt", "outside");
  std::vector<std::string> planted = {"file.new", "dangling.new"};
  try {
    std::filesystem::create_symlink(victim, dir.Path("file.new"));
    std::filesystem::create_symlink(outside.Path("missing.txt"), dir.Path("dangling.new"));
    std::filesystem::create_symlink(victim, dir.Path("kept.part"));
    std::filesystem::create_symlink(victim, dir.Path("renamed.txt"));
    std::filesystem::create_directory_symlink(outside.root(), dir.Path("linked"));
  } catch (const std::filesystem::filesystem_error& error) {
    GTEST_SKIP() << "no links here: " << error.what();
  }
#ifndef _WIN32
  ASSERT_EQ(mkfifo(dir.Path("pipe.new").c_str(), 0600), 0);
  planted.push_back("pipe.new");
#endif
  for (const std::string& name : planted) {
    auto file = File::Open(dir.Path(name), FileMode::kCreate);
    ASSERT_NE(file, nullptr) << name;
    ASSERT_TRUE(file->Write("ours", 4));
    file.reset();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.Path(name)))) << name;
    EXPECT_EQ(dir.Read(name), "ours") << name;
  }
  std::string error;
  EXPECT_EQ(File::Open(dir.Path("kept.part"), FileMode::kReadWriteOwned, &error), nullptr);
  EXPECT_EQ(error, "a link is in its place");
  EXPECT_NE(File::Open(dir.Write("own.part", "own"), FileMode::kReadWriteOwned), nullptr);
  ASSERT_TRUE(RenameOver(dir.Path("file.new"), dir.Path("renamed.txt")));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.Path("renamed.txt"))));
  EXPECT_EQ(outside.Read("victim.txt"), "outside");
  EXPECT_FALSE(std::filesystem::exists(outside.Path("missing.txt")));

  auto through_folder = File::Open(dir.Path("linked/written.txt"), FileMode::kCreate);
  ASSERT_NE(through_folder, nullptr);
  ASSERT_TRUE(through_folder->Write("patch", 5));
  through_folder.reset();
  EXPECT_EQ(outside.Read("written.txt"), "patch");
}

TEST(File, PositionedAndSequentialIo) {
  TempDir dir;
  auto file = File::Open(dir.Path("new.bin"), FileMode::kCreate);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("hello world", 11));
  ASSERT_TRUE(file->WriteAt(6, "W", 1));
  EXPECT_EQ(file->Size(), 11);
  char buffer[11];
  ASSERT_TRUE(file->ReadExactAt(0, buffer, 11));
  EXPECT_EQ(std::string(buffer, 11), "hello World");
  EXPECT_FALSE(file->ReadExactAt(8, buffer, 4));
  ASSERT_TRUE(file->Truncate(5));
  EXPECT_EQ(file->Size(), 5);
  EXPECT_EQ(file->ReadAt(5, buffer, 4), 0);
}

// ext4 writes out on closing any file that a truncation emptied, so creating must never empty a file in
// place: a download deleted right after its use would reach the disk. Whatever had the name is replaced by
// a new, empty file instead, and a second name of the old file keeps its bytes.
TEST(File, CreatingReplacesAFileInsteadOfEmptyingIt) {
  TempDir dir;
  const std::string path = dir.Path("download.bin");
  dir.Write("download.bin", "old content");
  std::error_code error;
  std::filesystem::create_hard_link(path, dir.Path("second name"), error);
  if (error) GTEST_SKIP() << "no second names for a file here: " << error.message();
  auto file = File::Open(path, FileMode::kCreate);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0);
  EXPECT_EQ(dir.Read("second name"), "old content") << "the old file was emptied in place";
  EXPECT_NE(file->Identity(), File::Open(dir.Path("second name"), FileMode::kRead)->Identity());
}

TEST(File, MissingFileAndDirectoriesDoNotOpen) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(File::Open(dir.Path("missing"), FileMode::kRead, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(File::Open(dir.Path(""), FileMode::kRead), nullptr);
}

// Offsets past 4 GiB reach the file unchanged, in a 32-bit process as well. The file is sparse.
TEST(File, OffsetsPast4GiB) {
  TempDir dir;
  auto file = File::Open(dir.Path("large.bin"), FileMode::kCreate);
  ASSERT_NE(file, nullptr);
  const uint64_t far = (uint64_t{1} << 32) + 1;
  ASSERT_TRUE(file->WriteAt(far, "tail", 4));
  EXPECT_EQ(file->Size(), static_cast<int64_t>(far + 4));
  char head[4] = {'x', 'x', 'x', 'x'};
  ASSERT_TRUE(file->ReadExactAt(0, head, 4));
  EXPECT_EQ(std::string(head, 4), std::string(4, '\0')) << "nothing was written at the offset modulo 4 GiB";
  char tail[4] = {};
  ASSERT_TRUE(file->ReadExactAt(far, tail, 4));
  EXPECT_EQ(std::string(tail, 4), "tail");
}

// Copies between files land exactly where asked, leave the rest of the target alone and fail when the
// source ends first, whether the system copies or the bytes pass through the process.
TEST(File, CopiesARangeBetweenFiles) {
  std::string content(3 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    uint64_t source_offset, size, offset;
    bool copies;
  } cases[] = {
      {0, content.size(), 0, true},                       // all of it, in more than one part
      {5, 1000, 3, true},                                 // inside the target's old bytes
      {(1 << 20) + 1, 70000, content.size() + 10, true},  // beyond the target's end
      {content.size() - 10, 11, 0, false},                // one byte more than the source has
  };
  for (bool wrapped : {false, true}) {
    for (const auto& c : cases) {
      TempDir dir;
      std::unique_ptr<File> source = File::Open(dir.Write("source", content), FileMode::kRead);
      auto target = File::Open(dir.Write("target", std::string(100, 't')), FileMode::kReadWrite);
      ASSERT_TRUE(source && target);
      // A file that is not the system's own: the copy goes through reads and writes of this process.
      if (wrapped) source = std::make_unique<ForwardingFile>(std::move(source));
      EXPECT_EQ(target->CopyAt(c.offset, *source, c.source_offset, c.size), c.copies) << c.source_offset;
      if (!c.copies) continue;
      std::string expected(100, 't');
      if (expected.size() < c.offset + c.size) expected.resize(c.offset + c.size, '\0');
      expected.replace(c.offset, c.size, content, c.source_offset, c.size);
      target.reset();
      EXPECT_EQ(dir.Read("target"), expected) << c.source_offset << (wrapped ? ", wrapped" : "");
    }
  }
}

// A whole-file read refuses what no buffer can hold, rather than reading the length modulo 4 GiB.
TEST(File, ReadAllRefusesAFileNoBufferCanHold) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "a 64-bit process can hold a file of 4 GiB";
  TempDir dir;
  auto file = File::Open(dir.Path("large.bin"), FileMode::kCreate);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Truncate((uint64_t{1} << 32) + 4));
  std::string bytes;
  EXPECT_FALSE(file->ReadAll(bytes));
  EXPECT_TRUE(bytes.empty()) << "only the length modulo 4 GiB could have been read";
}

TEST(FileSystem, BackslashPathsCopyReplaceList) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectories(dir.Path("a\\b\\c")));
  EXPECT_TRUE(DirectoryExists(dir.Path("a/b/c")));
  dir.Write("a/b/one.txt", "1");
  ASSERT_TRUE(CopyFileOver(dir.Path("a\\b\\one.txt"), dir.Path("a\\two.txt")));
  EXPECT_EQ(dir.Read("a/two.txt"), "1");
  dir.Write("a/three.txt", "3");
  ASSERT_TRUE(RenameOver(dir.Path("a/three.txt"), dir.Path("a/two.txt")));
  EXPECT_EQ(dir.Read("a/two.txt"), "3");
  EXPECT_FALSE(FileExists(dir.Path("a/three.txt")));
  auto entries = ListDirectory(dir.Path("a"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_TRUE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "two.txt");
  EXPECT_TRUE(RemoveFile(dir.Path("a/two.txt")));
  EXPECT_FALSE(RemoveFile(dir.Path("a/two.txt")));
}

TEST(FileSystem, FileInUseCannotBeDeletedOrReplaced) {
  TempDir dir;
  std::string path = dir.Write("held.bin", "x");
  dir.Write("other.bin", "y");
  {
    auto held = File::Open(path, FileMode::kRead);
    EXPECT_FALSE(RemoveFile(path));
    EXPECT_FALSE(RenameOver(dir.Path("other.bin"), path));
    EXPECT_FALSE(RenameOverLazily(dir.Path("other.bin"), path));
  }
  EXPECT_TRUE(RenameOverLazily(dir.Path("other.bin"), path));
  EXPECT_EQ(dir.Read("held.bin"), "y");
  EXPECT_TRUE(RemoveFile(path));
}

// Replacing a large file (its space is given back in the background) leaves the new file under the name at
// once, free to be opened for writing.
TEST(FileSystem, LargeFileIsReplacedAtOnce) {
  TempDir dir;
  const std::string path = dir.Path("large.grf");
  {
    auto large = File::Open(path, FileMode::kCreate);
    ASSERT_TRUE(large && large->Truncate(uint64_t{64} << 20));
  }
  dir.Write("copy.grf", "new");
  ASSERT_TRUE(RenameOver(dir.Path("copy.grf"), path));
  EXPECT_EQ(dir.Read("large.grf"), "new");
  EXPECT_FALSE(FileExists(dir.Path("copy.grf")));
  EXPECT_TRUE(File::Open(path, FileMode::kReadWrite));
}

TEST(SplitCommandLine, WindowsQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"C:\\Game Dir\\tmp.exe\" @idunno \"Vorn Patcher.exe\"",
       {"C:\\Game Dir\\tmp.exe", "@idunno", "Vorn Patcher.exe"}},
      {"\"\" x", {"", "x"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\b\\", {"a\\b\\"}},
      {"\"a\"\"b\"", {"a\"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace vorn
