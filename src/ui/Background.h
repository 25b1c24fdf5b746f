// The window's background: a ".jpg" or ".bmp" picture, and for a bitmap the shape it gives the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Graphic.h"
#include "ui/SkinLayout.h"
#include "ui/WindowRegion.h"

namespace vorn {

struct TBackground {
  std::optional<TGraphic> picture;  // nothing: no picture could be shown, the window keeps its design size
  std::vector<TRect> region;        // empty: the window stays rectangular

  TSize Size() const;
};

// `bytes` is the entry's content, or nothing when the resource block has no such entry.
TBackground LoadBackground(const std::string& name, const std::optional<std::string>& bytes);

}  // namespace vorn
