// What a decoded PNG no longer tells: its colour type and whether its transparency is one colour. Read
// from the file's own IHDR, PLTE and tRNS chunks; every length is checked against the bytes at hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/Graphic.h"

namespace vorn {

struct TPngInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  ColourType colour_type = ColourType::kTruecolour;
  std::vector<TRgb> palette;  // colour type 3 only
  // The transparent colour in 8 bits a channel: a tRNS key of a greyscale or truecolour image, or the first
  // fully transparent entry of a palette whose other entries are all opaque.
  std::optional<TRgb> key;

  // Nothing when the bytes are not a PNG with a valid header and chunks that all lie inside the data.
  static std::optional<TPngInfo> Read(const std::string& data);
};

}  // namespace vorn
