/*
 * Checks what LoadBackground makes of a skin's background: the picture, the window's size and the
 * region that shapes it. Small pictures are encoded in memory and passed with a file name, whose
 * extension decides how the bytes are read. The last test covers the greyed picture of a disabled
 * button.
 */
#include "ui/Background.h"

#include <gtest/gtest.h>

#include "ui/DisabledPicture.h"
#include "ui/SkinPicture.h"
#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

// 3 x 2 pixels: magenta in the top-left corner and in the middle of the bottom row, grey elsewhere.
std::vector<uint8_t> Pixels() {
  return {255, 0, 255, 90, 90, 90, 90, 90, 90, 90, 90, 90, 255, 0, 255, 90, 90, 90};
}

TEST(Background, BitmapShapesTheWindowByItsTopLeftColour) {
  TBackground background = LoadBackground("skin\\bg.BMP", test::EncodeBmp(3, 2, Pixels()));
  ASSERT_TRUE(background.picture);
  EXPECT_EQ(background.Size(), (TSize{3, 2}));
  // Rectangles are left, top, right, bottom, the last two exclusive. They run down each column:
  // column 0 keeps only row 1, column 1 only row 0, and column 2 both.
  EXPECT_EQ(background.region, (std::vector<TRect>{{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 0, 3, 2}}));
}

TEST(Background, JpegKeepsTheWindowRectangular) {
  TBackground background = LoadBackground("skin/BG.JPG", test::EncodeJpeg(3, 2, Pixels()));
  ASSERT_TRUE(background.picture);
  EXPECT_EQ(background.picture->format, GraphicFormat::kJpeg);
  EXPECT_EQ(background.Size(), (TSize{3, 2}));
  EXPECT_TRUE(background.region.empty());
}

struct MissingCase {
  const char* what;
  const char* name;
  std::optional<std::string> bytes;
};

class BackgroundWithoutPicture : public ::testing::TestWithParam<MissingCase> {};

TEST_P(BackgroundWithoutPicture, KeepsTheDesignSize) {
  TBackground background = LoadBackground(GetParam().name, GetParam().bytes);
  EXPECT_FALSE(background.picture);
  EXPECT_TRUE(background.region.empty());
  EXPECT_EQ(background.Size(), (TSize{kDesignWidth, kDesignHeight}));
}

// The bytes must match the extension, and "jpeg" and "png" are not accepted even with valid
// content. Twenty bytes end inside the bitmap's headers.
INSTANTIATE_TEST_SUITE_P(
    Table, BackgroundWithoutPicture,
    ::testing::Values(
        MissingCase{"JpegExtension", "skin/bg.jpeg", test::EncodeJpeg(3, 2, Pixels())},
        MissingCase{"Png", "skin/bg.png", test::EncodePng(1, 1, 8, 2, {test::Bytes({1, 2, 3})})},
        MissingCase{"NotInTheBlock", "skin/bg.bmp", std::nullopt},
        MissingCase{"BitmapNamedJpg", "skin/bg.jpg", test::EncodeBmp(3, 2, Pixels())},
        MissingCase{"CutOffBitmap", "skin/bg.bmp", test::EncodeBmp(3, 2, Pixels()).substr(0, 20)}),
    [](const auto& info) { return std::string(info.param.what); });

// JPEG changes colours slightly, so the channels are compared with each other instead of with
// fixed greys.
TEST(DisabledPicture, OfDecodedJpegIsGreyAndHalfOpaque) {
  std::optional<TGraphic> jpeg =
      LoadPicture(PictureUse::kButton, "start.jpg", test::EncodeJpeg(3, 2, Pixels()));
  ASSERT_TRUE(jpeg);
  TGraphic disabled = DisabledPicture(*jpeg);
  for (uint32_t y = 0; y < disabled.height; ++y)
    for (uint32_t x = 0; x < disabled.width; ++x) {
      const uint8_t* pixel = disabled.Pixel(x, y);
      EXPECT_EQ(pixel[0], pixel[1]);
      EXPECT_EQ(pixel[1], pixel[2]);
      EXPECT_EQ(pixel[3], 128);
    }
}

}  // namespace
}  // namespace vorn
