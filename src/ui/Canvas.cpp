/*
 * Paints fills, pictures and gradients into pixels_, stored row by row with blue in the low byte,
 * then green, then red. Draw and Gradient clip to the canvas, and visible_width cuts off the right
 * side without scaling.
 */
#include "ui/Canvas.h"

#include <algorithm>

namespace vorn {

void TCanvas::Fill(uint32_t bgr) {
  std::fill(pixels_, pixels_ + size_t(width_) * height_, bgr);
}

void TCanvas::Draw(const TGraphic& picture, int32_t left, int32_t top, uint32_t visible_width) {
  uint32_t columns = std::min(picture.width, visible_width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    int32_t row = top + int32_t(y);
    if (row < 0 || row >= height_) continue;
    for (uint32_t x = 0; x < columns; ++x) {
      int32_t column = left + int32_t(x);
      if (column < 0 || column >= width_) continue;
      const uint8_t* source = picture.Pixel(x, y);
      uint32_t& target = pixels_[size_t(row) * width_ + column];
      uint32_t alpha = source[3];
      auto mix = [alpha](uint32_t over, uint32_t under) {
        // Alpha 255 yields the picture's channel and 0 keeps the canvas's; 255 over 0 at alpha 128
        // gives 128.
        return (over * alpha + under * (255 - alpha)) / 255;
      };
      uint32_t blue = mix(source[2], target & 0xFF), green = mix(source[1], (target >> 8) & 0xFF),
               red = mix(source[0], (target >> 16) & 0xFF);
      target = blue | green << 8 | red << 16;
    }
  }
}

void TCanvas::Gradient(const TRect& bounds, uint32_t from, uint32_t to, int32_t visible_width) {
  // The last column gets the end colour exactly: a width of 11 gives span 10, and x = 5 is
  // halfway. The minimum of 1 prevents a division by zero for a single column.
  int32_t span = std::max(1, bounds.right - bounds.left - 1);
  for (int32_t x = 0; x < visible_width && bounds.left + x < bounds.right; ++x) {
    auto channel = [&](int shift) {
      int32_t a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
      return uint32_t(a + (b - a) * x / span);
    };
    // `from` and `to` carry red in the low byte, as ParseColor returns it, so red and blue swap
    // places here.
    uint32_t bgr = channel(16) | channel(8) << 8 | channel(0) << 16;
    int32_t column = bounds.left + x;
    if (column < 0 || column >= width_) continue;
    for (int32_t row = std::max(0, bounds.top); row < std::min(height_, bounds.bottom); ++row)
      pixels_[size_t(row) * width_ + column] = bgr;
  }
}

}  // namespace vorn
