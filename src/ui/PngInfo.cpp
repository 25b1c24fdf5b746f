/*
 * Walks the chunks of a PNG in file order and collects the header fields, the palette and a single
 * transparent colour. The header must come first and the end chunk must be reached, or the result
 * is empty. Palette and transparency count only before the first image data; later chunks are
 * merely checked to fit.
 */
#include "ui/PngInfo.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vorn {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t BigEndian32(const uint8_t* p) {
  // The first byte is widened before the shift, since a value of 0x80 or more would reach the sign
  // bit of an int.
  return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t BigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The colour type is cast straight from a file byte, so a value outside the enum, such as 1 or 5,
// falls through the switch and is refused here.
bool ValidDepth(ColourType type, uint8_t depth) {
  switch (type) {
    case ColourType::kGreyscale:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case ColourType::kPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case ColourType::kTruecolour:
    case ColourType::kGreyscaleAlpha:
    case ColourType::kTruecolourAlpha:
      return depth == 8 || depth == 16;
  }
  return false;
}

// A sample of the image's depth scaled to 8 bits the way the decoder scales pixels.
uint8_t To8Bits(uint16_t sample, uint8_t depth) {
  if (depth == 16) return static_cast<uint8_t>(sample >> 8);
  uint16_t max = static_cast<uint16_t>((1u << depth) - 1);
  // Bits above the depth are masked off. At depth 2 the maximum is 3, so sample 2 becomes 2 × 85 =
  // 170; at depth 8 the factor is 1.
  return static_cast<uint8_t>((sample & max) * (255 / max));
}

bool ReadTransparency(TPngInfo& info, const uint8_t* chunk, uint32_t length) {
  switch (info.colour_type) {
    case ColourType::kGreyscale: {
      if (length != 2) return false;
      uint8_t grey = To8Bits(BigEndian16(chunk), info.bit_depth);
      info.key = TRgb{grey, grey, grey};
      return true;
    }
    case ColourType::kTruecolour:
      if (length != 6) return false;
      info.key =
          TRgb{To8Bits(BigEndian16(chunk), info.bit_depth), To8Bits(BigEndian16(chunk + 2), info.bit_depth),
               To8Bits(BigEndian16(chunk + 4), info.bit_depth)};
      return true;
    case ColourType::kPalette: {
      // The palette must have been read already. The chunk may be shorter than the palette, and
      // entries it does not list count as opaque.
      if (info.palette.empty() || length > info.palette.size()) return false;
      const uint8_t* end = chunk + length;
      bool all_or_nothing = std::all_of(chunk, end, [](uint8_t alpha) { return alpha == 0 || alpha == 255; });
      const uint8_t* first_clear = std::find(chunk, end, 0);
      // Alphas 255, 0, 255 make palette entry 1 the key. If any alpha lies between 0 and 255, or
      // none is 0, the chunk is still valid but leaves no key.
      if (all_or_nothing && first_clear != end) info.key = info.palette[first_clear - chunk];
      return true;
    }
    case ColourType::kGreyscaleAlpha:
    case ColourType::kTruecolourAlpha:
      return false;  // these carry alpha per pixel; a tRNS chunk is an error
  }
  return false;
}

}  // namespace

std::optional<TPngInfo> TPngInfo::Read(const std::string& data) {
  auto bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t size = data.size();
  if (size < kSignature.size() || std::memcmp(bytes, kSignature.data(), kSignature.size()) != 0) return {};

  // Every chunk up to the end must lie inside the data: the decoder sizes its buffers by the lengths the
  // chunks declare before it reads them.
  TPngInfo info;
  bool have_header = false, have_image_data = false;
  for (size_t at = kSignature.size();;) {
    // `at` never passes `size`, because the fit check below runs before each advance; the
    // subtraction therefore cannot wrap.
    if (size - at < 8) return {};
    uint32_t length = BigEndian32(bytes + at);
    std::string_view type(reinterpret_cast<const char*>(bytes + at + 4), 4);
    const uint8_t* chunk = bytes + at + 8;
    // The checks subtract instead of adding to `length`, so a huge declared length cannot
    // overflow, and the second relies on the first having passed.
    if (length > size - at - 8 || size - at - 8 - length < 4) return {};  // data and CRC must fit
    // The 12 covers length, type and CRC, whose value is not compared. A 13-byte header moves `at`
    // from 8 to 33. Advancing here lets the branches below simply continue.
    at += 12 + size_t{length};

    if (!have_header) {
      if (type != "IHDR" || length != 13) return {};
      info.width = BigEndian32(chunk);
      info.height = BigEndian32(chunk + 4);
      info.bit_depth = chunk[8];
      info.colour_type = static_cast<ColourType>(chunk[9]);
      if (info.width == 0 || info.height == 0 || !ValidDepth(info.colour_type, info.bit_depth)) return {};
      have_header = true;
    } else if (type == "IEND") {
      // This is the only successful way out; data that stops before the end chunk fails the size
      // check at the top of the loop.
      return info;
    } else if (type == "IDAT") {
      // Palette and transparency come before the image data.
      if (info.colour_type == ColourType::kPalette && info.palette.empty()) return {};
      have_image_data = true;
    } else if (have_image_data) {
      continue;
    } else if (type == "PLTE") {
      if (length % 3 != 0 || length == 0 || length > 256 * 3) return {};
      info.palette.clear();
      for (uint32_t i = 0; i < length; i += 3) info.palette.push_back({chunk[i], chunk[i + 1], chunk[i + 2]});
    } else if (type == "tRNS") {
      if (!ReadTransparency(info, chunk, length)) return {};
    }
  }
}

}  // namespace vorn
