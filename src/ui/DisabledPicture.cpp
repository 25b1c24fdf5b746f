/*
 * Derives the disabled look in two passes over a copy of the picture: colours are pulled to grey,
 * then opacity is lowered. The grey pass comes first and carries the transparent colour along,
 * because the fade finds transparent pixels by comparing their colour with it. The fade ends by
 * clearing that colour, as the alpha bytes then hold all the transparency.
 */
#include "ui/DisabledPicture.h"

#include <cmath>

namespace vorn {
namespace {

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double value) {
  return static_cast<int>(std::nearbyint(value));
}

uint8_t ScaleAlpha(uint8_t alpha, uint8_t amount) {
  // With amount 127, an alpha of 255 gives 255 / 256 × 128 = 127.5, which rounds to the even 128.
  return static_cast<uint8_t>(RoundEven(alpha / 256.0 * (amount + 1)));
}

template <typename Visit>
void ForEachPixel(TGraphic& image, Visit visit) {
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) visit(image.Pixel(x, y));
}

}  // namespace

TRgb GrayPixel(TRgb colour, uint8_t amount) {
  auto grey = static_cast<uint8_t>(RoundEven(0.30 * colour.red + 0.59 * colour.green + 0.11 * colour.blue));
  auto turn = [&](uint8_t channel) {
    // At amount 255 the first term is 0 and the second is the grey itself: (200, 100, 0) has grey
    // 60 + 59 = 119 and becomes (119, 119, 119).
    return static_cast<uint8_t>(RoundEven(channel / 256.0 * (255 - amount)) +
                                RoundEven(grey / 256.0 * (amount + 1)));
  };
  return {turn(colour.red), turn(colour.green), turn(colour.blue)};
}

void GrayImage(TGraphic& image, uint8_t amount) {
  if (image.colour_type == ColourType::kGreyscale || image.colour_type == ColourType::kGreyscaleAlpha) return;
  ForEachPixel(image, [&](uint8_t* pixel) {
    TRgb turned = GrayPixel({pixel[0], pixel[1], pixel[2]}, amount);
    pixel[0] = turned.red;
    pixel[1] = turned.green;
    pixel[2] = turned.blue;
  });
  // The transparent colour is a colour of the picture and turns with it (as a palette entry does), so the
  // pixels that were transparent are still found afterwards.
  if (image.key) image.key = GrayPixel(*image.key, amount);
}

void FadeImage(TGraphic& image, uint8_t amount) {
  bool has_key = image.key.has_value();
  TRgb key = image.key.value_or(TRgb{});
  switch (image.colour_type) {
    case ColourType::kGreyscale:
    case ColourType::kPalette:
      // These types take a flat alpha, so an opaque pixel ends at 127 for amount 127, where an
      // opaque truecolour pixel is scaled to 128.
      RebuildWithAlpha(image, has_key, key, amount);
      return;
    case ColourType::kTruecolour:
      // The scaling below multiplies the alpha already stored, so every pixel has to start opaque
      // here; those of the transparent colour are set to 0 in that loop.
      ForEachPixel(image, [](uint8_t* pixel) { pixel[3] = 255; });
      image.colour_type = ColourType::kTruecolourAlpha;
      break;
    case ColourType::kGreyscaleAlpha:
    case ColourType::kTruecolourAlpha:
      break;
  }
  ForEachPixel(image, [&](uint8_t* pixel) {
    bool transparent = has_key && TRgb{pixel[0], pixel[1], pixel[2]} == key;
    pixel[3] = transparent ? 0 : ScaleAlpha(pixel[3], amount);
  });
  image.key.reset();
}

void RebuildWithAlpha(TGraphic& image, bool has_key, TRgb key, uint8_t amount) {
  ForEachPixel(image, [&](uint8_t* pixel) {
    bool transparent = has_key && TRgb{pixel[0], pixel[1], pixel[2]} == key;
    pixel[3] = transparent ? 0 : amount;
  });
  image.colour_type = ColourType::kTruecolourAlpha;
  image.key.reset();
}

TGraphic DisabledPicture(const TGraphic& normal) {
  TGraphic disabled = normal;
  GrayImage(disabled, 255);
  FadeImage(disabled, 127);
  return disabled;
}

}  // namespace vorn
