/*
 * Checks the way from picture bytes to decoded pixels: which format a file name allows, what the
 * PNG header reader reports, and what the decoder returns or refuses. PNG files are built in
 * memory, and the broken ones are mostly made by cutting or altering a valid one. The header
 * reader and the full decoder get the same bytes and must agree, both on colour type and key and
 * on refusing a damaged file.
 */
#include "ui/Graphic.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

#include "ui/PngInfo.h"
#include "ui/SkinPicture.h"
#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

using test::Bytes;
using test::EncodePng;

struct InfoCase {
  const char* name;
  std::string png;
  ColourType colour_type;
  // Holds no value when the image has no single fully transparent colour, as with partial alpha or
  // a real alpha channel.
  std::optional<TRgb> key;
};

class PngHeader : public ::testing::TestWithParam<InfoCase> {};

TEST_P(PngHeader, GivesColourTypeAndTransparentColour) {
  const std::string& png = GetParam().png;
  std::optional<TPngInfo> info = TPngInfo::Read(png);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->colour_type, GetParam().colour_type);
  EXPECT_EQ(info->key, GetParam().key);
  // Decoding must carry over the same colour type and key as the header reader found, because
  // later steps work from the decoded graphic.
  std::optional<TGraphic> graphic = DecodeGraphic(GraphicFormat::kPng, png);
  ASSERT_TRUE(graphic);
  EXPECT_EQ(graphic->colour_type, GetParam().colour_type);
  EXPECT_EQ(graphic->key, GetParam().key);
}

// Entry 0 is (10, 20, 30), entry 1 (40, 50, 60) and entry 2 (70, 80, 90); the key expected from a
// palette image is one of these colours.
const std::string kPalette = Bytes({10, 20, 30, 40, 50, 60, 70, 80, 90});

// Key samples are stored as two bytes, high byte first. The 16-bit key 0x1234, 0x5678, 0x9ABC
// keeps its high bytes 0x12, 0x56, 0x9A; the 2-bit key 1 becomes 1 * 255 / 3 = 85. With palette
// alphas 255, 0, 0 entries 1 and 2 are both clear, and the first of them gives the key. An alpha
// of 128 gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, PngHeader,
    ::testing::Values(InfoCase{"grey_key", EncodePng(1, 1, 8, 0, {Bytes({7})}, "", Bytes({0, 7})),
                               ColourType::kGreyscale, TRgb{7, 7, 7}},
                      InfoCase{"grey_2bit_key_scaled",
                               EncodePng(4, 1, 2, 0, {Bytes({0x1B})}, "", Bytes({0, 1})),
                               ColourType::kGreyscale, TRgb{85, 85, 85}},
                      InfoCase{"rgb16_key_high_bytes",
                               EncodePng(1, 1, 16, 2, {std::string(6, '\0')}, "",
                                         Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})),
                               ColourType::kTruecolour, TRgb{0x12, 0x56, 0x9A}},
                      InfoCase{"rgb_without_key", EncodePng(1, 1, 8, 2, {Bytes({1, 2, 3})}),
                               ColourType::kTruecolour, std::nullopt},
                      InfoCase{"palette_one_clear_entry",
                               EncodePng(3, 1, 8, 3, {Bytes({0, 1, 2})}, kPalette, Bytes({255, 0, 0})),
                               ColourType::kPalette, TRgb{40, 50, 60}},
                      InfoCase{"palette_partial_alpha_is_no_key",
                               EncodePng(3, 1, 8, 3, {Bytes({0, 1, 2})}, kPalette, Bytes({255, 128})),
                               ColourType::kPalette, std::nullopt},
                      InfoCase{"palette_opaque", EncodePng(3, 1, 8, 3, {Bytes({0, 1, 2})}, kPalette),
                               ColourType::kPalette, std::nullopt},
                      InfoCase{"grey_alpha", EncodePng(1, 1, 8, 4, {Bytes({9, 200})}),
                               ColourType::kGreyscaleAlpha, std::nullopt},
                      InfoCase{"rgba", EncodePng(1, 1, 8, 6, {Bytes({1, 2, 3, 4})}),
                               ColourType::kTruecolourAlpha, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The key of a low-depth greyscale image is scaled like its pixels, so it still finds them.
TEST(PngHeader, KeyOfLowDepthImageMatchesDecodedPixel) {
  std::optional<TGraphic> graphic =
      DecodeGraphic(GraphicFormat::kPng, EncodePng(4, 1, 2, 0, {Bytes({0x1B})}, "", Bytes({0, 1})));
  ASSERT_TRUE(graphic);
  // The row byte 0x1B holds the samples 0, 1, 2, 3. Column 1 therefore decodes to 85, equal to the
  // scaled key, while column 2 decodes to 170.
  EXPECT_EQ(graphic->ColourAt(1, 0), graphic->key);
  EXPECT_NE(graphic->ColourAt(2, 0), graphic->key);
}

struct BrokenCase {
  const char* name;
  std::string bytes;
};

// The byte positions used below rest on this layout: signature at 0 to 7, header length at 8 to
// 11, its type at 12 to 15, width at 16 to 19, height at 20 to 23, header checksum at 29 to 32,
// then the length of the image data at 33 to 36. The closing chunk takes the last 12 bytes.
std::string ValidPng() {
  return EncodePng(1, 1, 8, 6, {Bytes({1, 2, 3, 4})});
}

// Changes a copy, so the caller's string stays as it was. The position must lie inside the string,
// and the checksum of the chunk is not recalculated.
std::string WithByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

class BrokenPng : public ::testing::TestWithParam<BrokenCase> {};

// Both entry points are tried, since a file refused by the header reader must not get through the
// decoder either.
TEST_P(BrokenPng, IsRejected) {
  EXPECT_FALSE(TPngInfo::Read(GetParam().bytes));
  EXPECT_FALSE(DecodeGraphic(GraphicFormat::kPng, GetParam().bytes));
}

// Byte 11 is the low byte of the header length, so 12 replaces the right 13; byte 19 is the low
// byte of the width, so 0 turns width 1 into 0. Cutting at 33 keeps the signature and the whole
// header chunk, 8 + 25 bytes. Rows built with EncodePng have correct checksums, so there the
// content itself must cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPng,
    ::testing::Values(
        BrokenCase{"empty", ""}, BrokenCase{"signature_only", ValidPng().substr(0, 8)},
        BrokenCase{"cut_inside_header", ValidPng().substr(0, 20)},
        BrokenCase{"header_length_beyond_file", WithByte(ValidPng(), 8, '\x7f')},
        BrokenCase{"header_of_wrong_length", WithByte(ValidPng(), 11, 12)},
        BrokenCase{"first_chunk_not_header", WithByte(ValidPng(), 12, 'J')},
        BrokenCase{"zero_width", WithByte(ValidPng(), 19, 0)},
        BrokenCase{"bad_depth", EncodePng(1, 1, 3, 0, {Bytes({0})})},
        BrokenCase{"unknown_colour_type", EncodePng(1, 1, 8, 5, {Bytes({0})})},
        BrokenCase{"palette_image_without_palette", EncodePng(1, 1, 8, 3, {Bytes({0})})},
        BrokenCase{"palette_of_broken_length", EncodePng(1, 1, 8, 3, {Bytes({0})}, Bytes({1, 2, 3, 4}))},
        BrokenCase{"transparency_longer_than_palette",
                   EncodePng(1, 1, 8, 3, {Bytes({0})}, Bytes({1, 2, 3}), Bytes({0, 0}))},
        BrokenCase{"transparency_with_alpha_channel",
                   EncodePng(1, 1, 8, 6, {Bytes({1, 2, 3, 4})}, "", Bytes({0, 0}))},
        BrokenCase{"grey_key_of_wrong_length", EncodePng(1, 1, 8, 0, {Bytes({0})}, "", Bytes({0}))},
        BrokenCase{"cut_before_image_data", ValidPng().substr(0, 33)},
        // The decoder would size its buffer by this length before finding the data is not there.
        BrokenCase{"image_data_length_beyond_file", WithByte(ValidPng(), 33, '\x7f')},
        BrokenCase{"no_end_chunk", ValidPng().substr(0, ValidPng().size() - 12)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeGraphic, DecodesPixelsTopToBottom) {
  std::optional<TGraphic> png = DecodeGraphic(
      GraphicFormat::kPng, EncodePng(2, 2, 8, 2, {Bytes({1, 2, 3, 4, 5, 6}), Bytes({7, 8, 9, 10, 11, 12})}));
  ASSERT_TRUE(png);
  // Each pixel takes four bytes, with alpha filled in as 255 because the file has none.
  EXPECT_EQ(png->rgba, std::vector<uint8_t>({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));

  // EncodeBmp stores the bottom row first and blue before red, so the colours below come out right
  // only if the decoder undoes both.
  std::optional<TGraphic> bmp =
      DecodeGraphic(GraphicFormat::kBitmap, test::EncodeBmp(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->format, GraphicFormat::kBitmap);
  EXPECT_EQ(bmp->ColourAt(1, 0), (TRgb{4, 5, 6}));
  EXPECT_EQ(bmp->ColourAt(0, 1), (TRgb{7, 8, 9}));
}

TEST(DecodeGraphic, TakesOnlyTheFormatTheNamePromises) {
  std::string png = ValidPng();
  EXPECT_FALSE(DecodeGraphic(GraphicFormat::kJpeg, png));
  EXPECT_FALSE(DecodeGraphic(GraphicFormat::kBitmap, png));
  // The bytes are a good PNG, but the name asks for a JPEG: the content is not used to pick
  // another format.
  EXPECT_FALSE(LoadPicture(PictureUse::kButton, "start.jpg", png));
  EXPECT_TRUE(LoadPicture(PictureUse::kButton, "skin\\START.PNG", png));
  // The first bytes of a JPEG alone are not enough; what follows must decode too.
  EXPECT_FALSE(DecodeGraphic(GraphicFormat::kJpeg, "\xff\xd8\xff garbage"));
}

struct FormatCase {
  PictureUse use;
  const char* name;
  // No value means that this use does not accept the extension.
  std::optional<GraphicFormat> format;
};

class PictureFormats : public ::testing::TestWithParam<FormatCase> {};

// The same extension can be accepted for one use and refused for another: ".jpeg" works for the
// progress bar but not for backgrounds or buttons. In "skin.png\\button" the dot belongs to the
// folder, so the file has no extension.
TEST_P(PictureFormats, FollowTheLowerCasedExtension) {
  EXPECT_EQ(PictureFormat(GetParam().use, GetParam().name), GetParam().format) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PictureFormats,
    ::testing::Values(FormatCase{PictureUse::kBackground, "skin/BG.JPG", GraphicFormat::kJpeg},
                      FormatCase{PictureUse::kBackground, "bg.bmp", GraphicFormat::kBitmap},
                      FormatCase{PictureUse::kBackground, "skin/bg.jpeg", std::nullopt},
                      FormatCase{PictureUse::kBackground, "skin/bg.png", std::nullopt},
                      FormatCase{PictureUse::kButton, "b.Png", GraphicFormat::kPng},
                      FormatCase{PictureUse::kButton, "b.jpg", GraphicFormat::kJpeg},
                      FormatCase{PictureUse::kButton, "b.jpeg", std::nullopt},
                      FormatCase{PictureUse::kButton, "b.bmp", std::nullopt},
                      FormatCase{PictureUse::kProgressBar, "bar.JPEG", GraphicFormat::kJpeg},
                      FormatCase{PictureUse::kProgressBar, "bar.bmp", GraphicFormat::kBitmap},
                      FormatCase{PictureUse::kProgressBar, "bar.png", GraphicFormat::kPng},
                      FormatCase{PictureUse::kProgressBar, "bar.gif", std::nullopt},
                      FormatCase{PictureUse::kButton, "skin.png\\button", std::nullopt},
                      FormatCase{PictureUse::kButton, "", std::nullopt}),
    [](const auto& info) {
      // The use is put in front so that one file name could be listed under several uses without a
      // name clash. A further PictureUse value would be labelled ProgressBar until it gets its own
      // branch.
      const char* use = info.param.use == PictureUse::kBackground ? "Background"
                        : info.param.use == PictureUse::kButton   ? "Button"
                                                                  : "ProgressBar";
      return std::string(use) + "_" + test::CaseName(info.param.name);
    });

}  // namespace
}  // namespace vorn
