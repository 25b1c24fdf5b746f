// Every kind of bitmap file Windows draws, decoded to the same pixels.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ui/Graphic.h"
#include "ui/RleBitmap.h"
#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

using test::BitmapFile;
using test::Bytes;

const std::map<char, TRgb> kColours = {
    {'K', {0, 0, 0}}, {'W', {255, 255, 255}}, {'R', {255, 0, 0}}, {'G', {0, 255, 0}}, {'B', {0, 0, 255}}};

// Palette entries (blue, green, red, 0) of the colours named by letters.
std::string Palette(const std::string& letters) {
  std::string palette;
  for (char letter : letters) {
    TRgb c = kColours.at(letter);
    palette += Bytes({c.blue, c.green, c.red, 0});
  }
  return palette;
}

// Opaque pixels, rows top to bottom, from one letter a pixel.
std::vector<uint8_t> Pixels(const std::string& letters) {
  std::vector<uint8_t> rgba;
  for (char letter : letters) {
    TRgb c = kColours.at(letter);
    rgba.insert(rgba.end(), {c.red, c.green, c.blue, 255});
  }
  return rgba;
}

struct BitmapCase {
  const char* name;
  std::string file;
  uint32_t width, height;
  std::string pixels;  // the expected picture, rows top to bottom
};

class BitmapKinds : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapKinds, DecodeToThePicture) {
  const BitmapCase& c = GetParam();
  std::optional<TGraphic> graphic = DecodeGraphic(GraphicFormat::kBitmap, c.file);
  ASSERT_TRUE(graphic);
  EXPECT_EQ(graphic->format, GraphicFormat::kBitmap);
  EXPECT_EQ(graphic->width, c.width);
  EXPECT_EQ(graphic->height, c.height);
  EXPECT_EQ(graphic->rgba, Pixels(c.pixels));
}

const std::string kMasks565 = Bytes({0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0});

INSTANTIATE_TEST_SUITE_P(
    Table, BitmapKinds,
    ::testing::Values(
        // Rows are stored bottom first unless the height is negative, each padded to 4 bytes.
        BitmapCase{"bits1", BitmapFile(3, 2, 1, 0, Palette("KW"), Bytes({0x60, 0, 0, 0, 0xA0, 0, 0, 0})), 3,
                   2,
                   "WKW"
                   "KWW"},
        BitmapCase{"bits4",
                   BitmapFile(3, 2, 4, 0, Palette("KRGB"), Bytes({0x33, 0x00, 0, 0, 0x12, 0x30, 0, 0})), 3, 2,
                   "RGB"
                   "BBK"},
        BitmapCase{"bits8", BitmapFile(3, 2, 8, 0, Palette("KRGB"), Bytes({3, 3, 0, 0, 1, 2, 3, 0})), 3, 2,
                   "RGB"
                   "BBK"},
        BitmapCase{"bits16_555",
                   BitmapFile(2, 2, 16, 0, "", Bytes({0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03})), 2, 2,
                   "RG"
                   "BW"},
        BitmapCase{
            "bits16_565_bitfields",
            BitmapFile(2, 2, 16, 3, kMasks565, Bytes({0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07})), 2, 2,
            "RG"
            "BW"},
        BitmapCase{
            "bits24_top_down",
            BitmapFile(2, -2, 24, 0, "", Bytes({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0})),
            2, 2,
            "RG"
            "BW"},
        BitmapCase{
            "bits32",
            BitmapFile(2, 2, 32, 0, "", Bytes({255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0})),
            2, 2,
            "RG"
            "BW"},
        BitmapCase{
            "bits32_top_down",
            BitmapFile(2, -2, 32, 0, "", Bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0})),
            2, 2,
            "RG"
            "BW"},
        // Bottom row: a run of three, a run of one, end of line. Middle row: a move three to the right (the
        // skipped pixels take the first colour), a run of one, end of line. Top row: three pixels given one
        // by one (padded to an even count of bytes), a run of one, end of picture.
        BitmapCase{"rle8",
                   BitmapFile(4, 3, 8, 1, Palette("KRGB"), Bytes({3, 3, 1, 1, 0, 0, 0, 2, 3, 0, 1, 3,
                                                                  0, 0, 0, 3, 1, 1, 2, 0, 1, 3, 0, 1})),
                   4, 3,
                   "RRGB"
                   "KKKB"
                   "BBBR"},
        // Bottom row: five pixels alternating the two halves of one byte. Top row: three pixels given one by
        // one in two bytes, then two of colour 0, end of picture.
        BitmapCase{
            "rle4",
            BitmapFile(5, 2, 4, 2, Palette("KRGB"), Bytes({5, 0x12, 0, 0, 0, 3, 0x23, 0x10, 2, 0, 0, 1})), 5,
            2,
            "GBRKK"
            "RGRGR"},
        // A run past the right edge is cut there; the picture ends where the stream does.
        BitmapCase{"rle8_cut", BitmapFile(2, 2, 8, 1, Palette("KR"), Bytes({5, 1})), 2, 2,
                   "KK"
                   "RR"},
        // Colours the palette leaves out are black.
        BitmapCase{"rle8_short_palette", BitmapFile(2, 1, 8, 1, Palette("W"), Bytes({1, 0, 1, 7, 0, 1})), 2,
                   1, "WK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RleBitmap, RejectsHeadersThatCannotHoldCodedPixels) {
  const std::string runs = Bytes({2, 1, 0, 1});
  EXPECT_TRUE(DecodeRleBitmap(BitmapFile(2, 1, 8, 1, Palette("KR"), runs)));
  EXPECT_FALSE(DecodeRleBitmap(BitmapFile(2, -1, 8, 1, Palette("KR"), runs))) << "top-down";
  EXPECT_FALSE(DecodeRleBitmap(BitmapFile(2, 1, 4, 1, Palette("KR"), runs))) << "4 bits with 8-bit runs";
  EXPECT_FALSE(DecodeRleBitmap(BitmapFile(0, 1, 8, 1, Palette("KR"), runs))) << "no width";
  EXPECT_FALSE(DecodeRleBitmap(BitmapFile(20000, 1, 8, 1, Palette("KR"), runs))) << "too wide";
  EXPECT_FALSE(DecodeRleBitmap(BitmapFile(2, 1, 8, 0, Palette("KR"), runs))) << "not coded";
  std::string pixels_beyond_end = BitmapFile(2, 1, 8, 1, Palette("KR"), runs);
  pixels_beyond_end[10] = '\x7f';
  EXPECT_FALSE(DecodeRleBitmap(pixels_beyond_end));
}

}  // namespace
}  // namespace vorn
