#include "ui/JpegTables.h"

#include <gtest/gtest.h>

#include "ui/Graphic.h"
#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

std::string Jpeg() {
  return test::EncodeJpeg(2, 2, std::vector<uint8_t>(12, 200));
}

size_t HuffmanSegment(const std::string& jpeg) {
  return jpeg.find("\xff\xc4");
}

TEST(JpegTables, WrittenJpegIsSoundAndDecodes) {
  std::string jpeg = Jpeg();
  ASSERT_NE(HuffmanSegment(jpeg), std::string::npos);
  EXPECT_TRUE(JpegTablesSound(jpeg));
  EXPECT_TRUE(DecodeGraphic(GraphicFormat::kJpeg, jpeg));
  // Stray bytes before a marker are skipped, as the decoder skips them.
  std::string stray = jpeg;
  stray.insert(HuffmanSegment(stray), "\x12\x34");
  EXPECT_TRUE(JpegTablesSound(stray));
}

TEST(JpegTables, TableOfMoreThan256CodesIsRefusedBeforeDecoding) {
  std::string jpeg = Jpeg();
  size_t counts = HuffmanSegment(jpeg) + 5;                 // marker, length, table class and number
  for (size_t i = 0; i < 16; ++i) jpeg[counts + i] = 0x11;  // 272 codes
  EXPECT_FALSE(JpegTablesSound(jpeg));
  EXPECT_FALSE(DecodeGraphic(GraphicFormat::kJpeg, jpeg));
}

TEST(JpegTables, SegmentsMustFitTheirLengthAndTheData) {
  std::string jpeg = Jpeg();
  size_t segment = HuffmanSegment(jpeg);
  EXPECT_FALSE(JpegTablesSound(jpeg.substr(0, segment + 10)));  // cut inside the tables
  std::string short_segment = jpeg;
  short_segment[segment + 3] = 10;  // length 10: too short for the 17 bytes of a table header
  short_segment[segment + 2] = 0;
  EXPECT_FALSE(JpegTablesSound(short_segment));
  EXPECT_FALSE(JpegTablesSound("\x89PNG"));
}

}  // namespace
}  // namespace vorn
