/*
 * Checks how the greyed, half-transparent picture of a disabled button is derived from a normal
 * one. The tests go from one pixel's colour, through whole PNG files that are encoded in memory,
 * decoded and then converted, to fading alone. The colour type and transparent colour found by the
 * decoder decide the resulting alpha, which is why the picture tests start from encoded files.
 */
#include "ui/DisabledPicture.h"

#include <gtest/gtest.h>

#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

using test::Bytes;
using test::EncodePng;

struct GrayCase {
  TRgb colour;
  // The expected values fit a grey weight of (amount + 1) / 256 with each product rounded before
  // adding. Amount 127 turns red 100 into 74 + 50 = 124; amount 0 still adds 148 / 256, rounded to
  // 1, to 100 * 255 / 256, rounded to 100, giving 101.
  uint8_t amount;
  TRgb expected;
};

class GrayPixels : public ::testing::TestWithParam<GrayCase> {};

TEST_P(GrayPixels, MoveTowardTheGreyValue) {
  EXPECT_EQ(GrayPixel(GetParam().colour, GetParam().amount), GetParam().expected);
}

// Grey of (100, 200, 0) is 0.30 * 100 + 0.59 * 200 = 148; of (10, 20, 30) it is 3 + 11.8 + 3.3 = 18.1.
INSTANTIATE_TEST_SUITE_P(Table, GrayPixels,
                         ::testing::Values(GrayCase{{100, 200, 0}, 255, {148, 148, 148}},
                                           GrayCase{{10, 20, 30}, 255, {18, 18, 18}},
                                           GrayCase{{100, 200, 0}, 127, {124, 174, 74}},
                                           GrayCase{{100, 200, 0}, 0, {101, 200, 1}},
                                           GrayCase{{255, 255, 255}, 255, {255, 255, 255}},
                                           GrayCase{{0, 0, 0}, 255, {0, 0, 0}}),
                         [](const auto& info) {
                           const GrayCase& c = info.param;
                           return "R" + std::to_string(c.colour.red) + "G" + std::to_string(c.colour.green) +
                                  "B" + std::to_string(c.colour.blue) + "_Amount" + std::to_string(c.amount);
                         });

// The disabled picture of one decoded image: colours and alpha of each pixel, left to right.
struct DisabledCase {
  // Used unchanged as the test name, so it may hold just letters, digits and underscores.
  const char* name;
  std::string png;
  std::vector<uint8_t> expected_rgba;
};

class DisabledPictures : public ::testing::TestWithParam<DisabledCase> {};

TEST_P(DisabledPictures, FollowTheColourType) {
  std::optional<TGraphic> normal = DecodeGraphic(GraphicFormat::kPng, GetParam().png);
  // Stops here when decoding fails, since the next line dereferences the optional.
  ASSERT_TRUE(normal);
  TGraphic disabled = DisabledPicture(*normal);
  EXPECT_EQ(disabled.rgba, GetParam().expected_rgba);
  EXPECT_EQ(disabled.width, normal->width);
  EXPECT_EQ(disabled.height, normal->height);
}

// Entry 1, (255, 0, 255), is the one made transparent in the palette_key row; its grey is 76.5 +
// 28.05 = 104.55, rounded to 105.
const std::string kPalette = Bytes({100, 200, 0, 255, 0, 255, 10, 20, 30});

// An opaque pixel ends at alpha 128 for truecolour with or without alpha, but at 127 for palette
// and greyscale without alpha. Pixels of the transparent colour get 0. In grey_2bit_key the byte
// 0x60 starts with the samples 1 and 2, which scale to 85 and 170; the key 1 scales to 85 as well
// and so clears the first pixel.
INSTANTIATE_TEST_SUITE_P(
    Table, DisabledPictures,
    ::testing::Values(
        // Alpha is scaled by 128/256: 255 -> 128, 1 -> 0, 3 -> 2 (1.5 rounds to even).
        DisabledCase{"truecolour_alpha",
                     EncodePng(3, 1, 8, 6, {Bytes({100, 200, 0, 255, 100, 200, 0, 1, 10, 20, 30, 3})}),
                     {148, 148, 148, 128, 148, 148, 148, 0, 18, 18, 18, 2}},
        DisabledCase{"truecolour", EncodePng(1, 1, 8, 2, {Bytes({100, 200, 0})}), {148, 148, 148, 128}},
        // The pixel of the transparent colour stays transparent although it turned grey.
        DisabledCase{
            "truecolour_key",
            EncodePng(2, 1, 8, 2, {Bytes({100, 200, 0, 255, 0, 255})}, "", Bytes({0, 255, 0, 0, 0, 255})),
            {148, 148, 148, 128, 105, 105, 105, 0}},
        DisabledCase{"palette_key",
                     EncodePng(3, 1, 8, 3, {Bytes({0, 1, 2})}, kPalette, Bytes({255, 0})),
                     {148, 148, 148, 127, 105, 105, 105, 0, 18, 18, 18, 127}},
        DisabledCase{"palette",
                     EncodePng(2, 1, 8, 3, {Bytes({0, 2})}, kPalette),
                     {148, 148, 148, 127, 18, 18, 18, 127}},
        DisabledCase{"grey", EncodePng(2, 1, 8, 0, {Bytes({50, 60})}), {50, 50, 50, 127, 60, 60, 60, 127}},
        DisabledCase{"grey_key",
                     EncodePng(2, 1, 8, 0, {Bytes({50, 60})}, "", Bytes({0, 60})),
                     {50, 50, 50, 127, 60, 60, 60, 0}},
        DisabledCase{"grey_2bit_key",
                     EncodePng(2, 1, 2, 0, {Bytes({0x60})}, "", Bytes({0, 1})),
                     {85, 85, 85, 0, 170, 170, 170, 127}},
        DisabledCase{"grey_alpha",
                     EncodePng(2, 1, 8, 4, {Bytes({50, 255, 60, 200})}),
                     {50, 50, 50, 128, 60, 60, 60, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// The graphic is filled in by hand, without a JPEG file: an opaque pixel and no transparent
// colour. Its alpha becomes 128 as for a truecolour PNG, not 127.
TEST(DisabledPicture, OfJpegIsDerivedAsTruecolour) {
  TGraphic jpeg{GraphicFormat::kJpeg, 1, 1, {100, 200, 0, 255}, ColourType::kTruecolour, std::nullopt};
  EXPECT_EQ(DisabledPicture(jpeg).rgba, std::vector<uint8_t>({148, 148, 148, 128}));
}

TEST(FadeImage, KeepsColoursAndGivesTheKeyNoOpacity) {
  TGraphic image{GraphicFormat::kPng, 2, 1, {1, 2, 3, 255, 4, 5, 6, 255}, ColourType::kTruecolour,
                 TRgb{4, 5, 6}};
  // Works on the image in place. Opacity 255 leaves the first pixel's alpha alone, so the 0 of the
  // second comes from its match with the key (4, 5, 6).
  FadeImage(image, 255);
  EXPECT_EQ(image.rgba, std::vector<uint8_t>({1, 2, 3, 255, 4, 5, 6, 0}));
  // The transparency now sits in the alpha bytes, so the type must say that there is an alpha
  // channel.
  EXPECT_EQ(image.colour_type, ColourType::kTruecolourAlpha);
}

}  // namespace
}  // namespace vorn
