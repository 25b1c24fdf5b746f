#include "ui/Canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

TGraphic OnePixelPicture(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue,
                         uint8_t alpha) {
  TGraphic picture;
  picture.width = width;
  picture.height = height;
  for (uint32_t i = 0; i < width * height; ++i)
    picture.rgba.insert(picture.rgba.end(), {red, green, blue, alpha});
  return picture;
}

TEST(Canvas, BlendsByAlphaAndClipsAtTheEdges) {
  std::vector<uint32_t> pixels(4 * 3);
  TCanvas canvas(pixels.data(), 4, 3);
  canvas.Fill(0x000000FF);  // blue
  // A half-transparent red picture hanging over the right and bottom edges, shown over 2 of its columns.
  canvas.Draw(OnePixelPicture(3, 3, 255, 0, 0, 128), 2, 1, 2);
  EXPECT_EQ(pixels[0], 0x000000FFu);                  // untouched
  EXPECT_EQ(pixels[1 * 4 + 2], (128u << 16) | 127u);  // red over blue, half and half
  EXPECT_EQ(pixels[2 * 4 + 3], (128u << 16) | 127u);
  EXPECT_EQ(pixels[1 * 4 + 1], 0x000000FFu);                       // left of the picture
  canvas.Draw(OnePixelPicture(1, 1, 10, 20, 30, 255), -1, -1, 1);  // wholly outside: nothing drawn
  EXPECT_EQ(pixels[0], 0x000000FFu);
}

TEST(Canvas, GradientRunsFromFirstToLastColumnAndStopsAtTheVisibleWidth) {
  std::vector<uint32_t> pixels(5 * 2, 0);
  TCanvas canvas(pixels.data(), 5, 2);
  // Colours with red in the low byte; pixels with blue in the low byte.
  canvas.Gradient({0, 0, 5, 1}, 0x0000FF, 0xFF0000, 5);
  EXPECT_EQ(pixels[0], 0xFF0000u);  // red
  EXPECT_EQ(pixels[4], 0x0000FFu);  // blue at the last column
  EXPECT_EQ(pixels[5], 0u);         // the row below the bounds
  std::fill(pixels.begin(), pixels.end(), 0);
  canvas.Gradient({1, 0, 5, 2}, 0x0000FF, 0xFF0000, 2);
  EXPECT_NE(pixels[1], 0u);
  EXPECT_NE(pixels[2], 0u);
  EXPECT_EQ(pixels[3], 0u);  // past the visible width
}

}  // namespace
}  // namespace vorn
