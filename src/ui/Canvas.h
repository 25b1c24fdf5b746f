// The window's back buffer, drawn by hand: pictures blended by their alpha and the gradient bar.
#pragma once

#include <cstdint>

#include "ui/Graphic.h"
#include "ui/WindowRegion.h"

namespace vorn {

// 32-bit pixels, rows top to bottom, blue in the low byte.
class TCanvas {
 public:
  TCanvas(uint32_t* pixels, int32_t width, int32_t height)
      : pixels_(pixels), width_(width), height_(height) {}

  void Fill(uint32_t bgr);
  // Draws the first `visible_width` columns of `picture` at (left, top), blended by its alpha.
  void Draw(const TGraphic& picture, int32_t left, int32_t top, uint32_t visible_width);
  // A horizontal gradient from `from` to `to` (red in the low byte) spanning `bounds`, drawn over its first
  // `visible_width` columns.
  void Gradient(const TRect& bounds, uint32_t from, uint32_t to, int32_t visible_width);

 private:
  uint32_t* pixels_;
  int32_t width_, height_;
};

}  // namespace vorn
