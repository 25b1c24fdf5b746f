// The shape of a window whose background is a bitmap: every pixel not of the key colour (the colour of the
// top-left pixel) belongs to the window, so key-coloured pixels anywhere become holes.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/Graphic.h"

namespace vorn {

// A rectangle in window coordinates; right and bottom are exclusive.
struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TRect&) const = default;
};

// One rectangle for each vertical run of non-key pixels, column by column from the left, runs from the top:
// the run of column x from row y0 through y1 is (x, y0)-(x + 1, y1 + 1). The union is the window's region;
// no rectangles means no region can be built and the window stays rectangular.
std::vector<TRect> RegionFromBitmap(const TGraphic& bitmap, TRgb key);

// The region of a bitmap background, keyed by its top-left pixel.
std::vector<TRect> BackgroundRegion(const TGraphic& bitmap);

}  // namespace vorn
