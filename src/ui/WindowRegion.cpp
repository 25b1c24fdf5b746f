/*
 * Builds a window shape from a bitmap as one-pixel-wide column runs that skip the key colour.
 */
#include "ui/WindowRegion.h"

namespace vorn {

std::vector<TRect> RegionFromBitmap(const TGraphic& bitmap, TRgb key) {
  std::vector<TRect> runs;
  for (uint32_t x = 0; x < bitmap.width; ++x) {
    uint32_t y = 0;
    while (y < bitmap.height) {
      if (bitmap.ColourAt(x, y) == key) {
        ++y;
        continue;
      }
      uint32_t first = y;
      while (y < bitmap.height && !(bitmap.ColourAt(x, y) == key)) ++y;
      // Here y is already one past the run: with key pixels only in rows 0 and 4, first is 1 and
      // bottom is 4.
      runs.push_back({static_cast<int32_t>(x), static_cast<int32_t>(first), static_cast<int32_t>(x + 1),
                      static_cast<int32_t>(y)});
    }
  }
  return runs;
}

std::vector<TRect> BackgroundRegion(const TGraphic& bitmap) {
  if (bitmap.width == 0 || bitmap.height == 0) return {};
  return RegionFromBitmap(bitmap, bitmap.ColourAt(0, 0));
}

}  // namespace vorn
