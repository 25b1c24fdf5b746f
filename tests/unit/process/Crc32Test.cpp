#include "process/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/File.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

TEST(FileCrc32, KnownSums) {
  TempDir dir;
  EXPECT_EQ(FileCrc32(dir.Write("digits", "123456789")), 0xCBF43926u);
  EXPECT_EQ(FileCrc32(dir.Write("empty", "")), 0u);
  EXPECT_EQ(FileCrc32(dir.Path("missing")), 0u);
}

TEST(FileCrc32, SumsFilesAcrossReadBlocks) {
  TempDir dir;
  for (size_t size : {65535u, 65536u, 65537u, 200000u}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    const uLong expected = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                                 static_cast<uInt>(content.size()));
    EXPECT_EQ(FileCrc32(dir.Write("f" + std::to_string(size), content)), expected) << size;
  }
}

TEST(FileCrc32, FileOpenElsewhereForWritingReadsAsEmpty) {
  TempDir dir;
  const std::string path = dir.Write("game.exe", "123456789");
  auto writer = File::Open(path, FileMode::kReadWrite);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(FileCrc32(path), 0u);
}

TEST(CrcMatches, EightDigitsInEitherCase) {
  struct Case {
    uint32_t crc;
    const char* published;
    bool matches;
  };
  for (const Case& test :
       {Case{0xCBF43926, "cbf43926", true}, Case{0xCBF43926, "CBF43926", true},
        Case{0x00ABCDEF, "00abcdef", true}, Case{0x00ABCDEF, "abcdef", false}, Case{0, "00000000", true},
        Case{0, "0", false}, Case{0xCBF43926, "cbf43926 ", false}, Case{0xCBF43926, "cbf43927", false},
        Case{0xCBF43926, "", false}}) {
    EXPECT_EQ(CrcMatches(test.crc, test.published), test.matches) << test.published;
  }
  EXPECT_EQ(FormatCrc32(0), "00000000");
  EXPECT_EQ(FormatCrc32(0xCBF43926), "cbf43926");
}

}  // namespace
}  // namespace vorn
