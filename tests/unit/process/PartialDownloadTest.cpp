#include "process/PartialDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/TempDir.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A download checks the disk before its first byte against the length the server states, and while it
// writes: it stops long before the disk is full, names the file and the reason, and keeps no part of it.
TEST(PartialDownload, StopsBeforeTheDiskIsFull) {
  struct Case {
    const char* name;
    uint64_t free_before;  // free on the disk before the download, shrinking as it writes
    uint64_t stated;       // the length the server states; 0: none
    uint64_t sent;
    bool complete;
    const char* reason;
  };
  for (const Case& c : {
           Case{"stated length too large", 100 * kMiB, 40 * kMiB, 0, false, "announces 41943040 bytes"},
           Case{"stated length of 2^63 - 1", 100 * kMiB, INT64_MAX, 0, false, "more than the disk can take"},
           Case{"stated length that fits", 200 * kMiB, 40 * kMiB, 40 * kMiB, true, ""},
           Case{"no stated length, filling the disk", 84 * kMiB, 0, 200 * kMiB, false, "nearly full"},
       }) {
    TempDir dir;
    const std::string target = dir.Path("tmp0.rgz");
    uint64_t written = 0;
    std::vector<std::string> asked;
    TPartialDownload partial(target, "http://h/tmp0.rgz", false, [&](const std::string& directory) {
      asked.push_back(directory);
      return std::optional<uint64_t>(c.free_before - std::min(written, c.free_before));
    });
    TransferRequest request{"http://h/tmp0.rgz"};
    std::string error;
    ASSERT_TRUE(partial.Prepare(request, error)) << error;
    bool accepted = partial.Begin(TransferHead{0, c.stated, "\"v1\""});
    const std::string piece(kMiB, 'x');
    while (accepted && written < c.sent) {
      accepted = partial.Write(piece.data(), piece.size());
      if (accepted) written += piece.size();
    }
    EXPECT_EQ(partial.Finish(accepted, error), c.complete) << c.name;
    if (c.complete) {
      EXPECT_EQ(std::filesystem::file_size(target), c.sent) << c.name;
      continue;
    }
    EXPECT_LT(written, c.free_before - kDiskReserve + kDiskCheckInterval) << c.name;
    EXPECT_NE(partial.WriteError().find("Cannot write " + target + ": "), std::string::npos) << c.name;
    EXPECT_NE(partial.WriteError().find(c.reason), std::string::npos) << partial.WriteError();
    EXPECT_FALSE(std::filesystem::exists(TPartialDownload::PartName(target))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(TPartialDownload::InfoName(target))) << c.name;
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), dir.root() + "/") << c.name;
  }
}

// Kept parts that no later download asks for go; those left stay within the bound, the parts asked for
// last going first. Files that are not kept parts of ours stay whatever their names.
TEST(PartialDownload, KeptPartsArePrunedAndBounded) {
  TempDir dir;
  auto keep = [&dir](const std::string& file, uint64_t size) {
    dir.Write(file + ".part", "");
    std::filesystem::resize_file(dir.Path(file + ".part"), size);  // sparse: takes no room
    dir.Write(file + ".part.info", "http://h/" + file + "\n" + std::to_string(size + 1) + "\n\"v\"\n");
  };
  const uint64_t large = kKeptPartsLimit / 2 + 1;
  keep("tmp0.rgz", 10);            // asked for first
  keep("tmp1.gpf", 10);            // a position no later run asks for
  keep("tmp2.rgz", 10);            // the list now names another kind of patch there
  keep("tmp3.gpf", large);         // asked for before tmp4
  keep("tmp4.gpf", large);         // asked for last: over the bound
  keep("tmp.exe", 10);             // a program update: before every patch
  dir.Write("tmp6.gpf.part", "");  // no info: not kept for resuming, left to its own download
  dir.Write("notes.part", "the player's");

  const std::vector<std::string> coming = {"tmp0.rgz", "tmp2.gpf", "tmp3.gpf", "tmp4.gpf", "tmp5.gpf"};
  PruneKeptParts(dir.root() + "/", [&coming](const std::string& name) -> std::optional<uint64_t> {
    auto place = std::find(coming.begin(), coming.end(), name);
    if (place == coming.end()) return std::nullopt;
    return 1 + (place - coming.begin());
  });

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.part", "tmp.exe.part", "tmp.exe.part.info",
                                            "tmp0.rgz.part", "tmp0.rgz.part.info", "tmp3.gpf.part",
                                            "tmp3.gpf.part.info", "tmp6.gpf.part"}));
}

}  // namespace
}  // namespace vorn
