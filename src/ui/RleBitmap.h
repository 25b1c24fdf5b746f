// Run-length coded bitmaps (8 and 4 bits a pixel), which ordinary Windows bitmaps may be and which the
// general picture decoder leaves out.
#pragma once

#include <optional>
#include <string_view>

#include "ui/Graphic.h"

namespace vorn {

// True when `data` is a bitmap file whose pixels are run-length coded.
bool IsRleBitmap(std::string_view data);

// The pixels of a run-length coded bitmap, opaque. Pixels the runs skip (by a move or an early end of a
// line or of the picture) take the first palette colour, as in a fresh bitmap of that palette; runs past
// the right edge are cut there. Nothing when the header does not describe such a bitmap.
std::optional<TGraphic> DecodeRleBitmap(std::string_view data);

}  // namespace vorn
