#include "ui/WindowRegion.h"

#include <gtest/gtest.h>

#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

// A bitmap from rows of letters: "k" is the key colour (magenta), any other letter a colour of its own.
TGraphic Bitmap(const std::vector<std::string>& rows) {
  uint32_t width = static_cast<uint32_t>(rows[0].size()), height = static_cast<uint32_t>(rows.size());
  std::vector<uint8_t> pixels;
  for (const std::string& row : rows)
    for (char c : row) {
      if (c == 'k')
        pixels.insert(pixels.end(), {255, 0, 255});
      else
        pixels.insert(pixels.end(), {static_cast<uint8_t>(c), 0, 0});
    }
  std::optional<TGraphic> bitmap =
      DecodeGraphic(GraphicFormat::kBitmap, test::EncodeBmp(width, height, pixels));
  EXPECT_TRUE(bitmap);
  return bitmap.value_or(TGraphic{});
}

TEST(WindowRegion, KeyColouredPixelsAnywhereAreHoles) {
  TGraphic bitmap = Bitmap({
      "kaak",
      "akba",
      "abka",
      "kkkk",
  });
  // Column by column, runs from the top; right and bottom exclusive.
  std::vector<TRect> expected = {
      {0, 1, 1, 3},                    // column 0: rows 1-2
      {1, 0, 2, 1},     {1, 2, 2, 3},  // column 1: row 0, row 2 (row 1 is an inner hole)
      {2, 0, 2 + 1, 2},                // column 2: rows 0-1
      {3, 1, 4, 3},                    // column 3: rows 1-2
  };
  EXPECT_EQ(BackgroundRegion(bitmap), expected);
}

TEST(WindowRegion, RunReachesTheBottomEdgeAndKeyIsTheTopLeftPixel) {
  TGraphic bitmap = Bitmap({
      "ab",
      "ka",
      "aa",
  });
  // Top-left is "a": every "a" is a hole, the "b" and the magenta pixel are the window.
  EXPECT_EQ(BackgroundRegion(bitmap), (std::vector<TRect>{{0, 1, 1, 2}, {1, 0, 2, 1}}));
  EXPECT_EQ(RegionFromBitmap(bitmap, {255, 0, 255}),
            (std::vector<TRect>{{0, 0, 1, 1}, {0, 2, 1, 3}, {1, 0, 2, 3}}));
}

TEST(WindowRegion, OneColourBitmapHasNoRegion) {
  EXPECT_TRUE(BackgroundRegion(Bitmap({"aaa", "aaa"})).empty());
}

}  // namespace
}  // namespace vorn
