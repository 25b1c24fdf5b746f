// A decoded picture of the skin: its pixels and, for a PNG, how its colour and transparency are stored,
// which decides how the disabled picture of a button is derived from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

struct TRgb {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const TRgb&) const = default;
};

enum class GraphicFormat { kBitmap, kJpeg, kPng };

// Colour types of the PNG header; a JPEG or a bitmap counts as truecolour without alpha.
enum class ColourType : uint8_t {
  kGreyscale = 0,
  kTruecolour = 2,
  kPalette = 3,
  kGreyscaleAlpha = 4,
  kTruecolourAlpha = 6,
};

struct TGraphic {
  GraphicFormat format = GraphicFormat::kPng;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
  ColourType colour_type = ColourType::kTruecolour;
  std::optional<TRgb> key;  // the one transparent colour, when the transparency is given that way

  uint8_t* Pixel(uint32_t x, uint32_t y) { return &rgba[(size_t{y} * width + x) * 4]; }
  const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
  TRgb ColourAt(uint32_t x, uint32_t y) const {
    const uint8_t* p = Pixel(x, y);
    return {p[0], p[1], p[2]};
  }
};

// Decodes `data` as `format`. Nothing when the bytes are not of that format or cannot be decoded.
std::optional<TGraphic> DecodeGraphic(GraphicFormat format, const std::string& data);

}  // namespace vorn
