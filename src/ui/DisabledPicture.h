// The picture a disabled image button shows, derived once from its normal picture: turned grey and made
// about half as opaque, each step by the way the PNG stores its colour.
#pragma once

#include <cstdint>

#include "ui/Graphic.h"

namespace vorn {

// Moves one colour toward its grey value X = round(0.30 red + 0.59 green + 0.11 blue): amount 255 gives X in
// every channel, amount 0 leaves the colour nearly as it is.
TRgb GrayPixel(TRgb colour, uint8_t amount);

// Greyscale images stay as they are; palette and truecolour images have every colour turned (alpha kept).
void GrayImage(TGraphic& image, uint8_t amount);

// Scales the opacity to (amount + 1) / 256, makes pixels of the transparent colour fully transparent, and
// leaves the image as truecolour (or greyscale) with alpha.
void FadeImage(TGraphic& image, uint8_t amount);

// Replaces greyscale or palette storage by truecolour with alpha: `amount` on every pixel (not scaled),
// 0 on those of colour `key` when `has_key` holds.
void RebuildWithAlpha(TGraphic& image, bool has_key, TRgb key, uint8_t amount);

// GrayImage(255) and FadeImage(127) on a copy of `normal`. A JPEG is treated as truecolour without alpha.
TGraphic DisabledPicture(const TGraphic& normal);

}  // namespace vorn
