/*
 * Turns the bytes of a picture file into four-byte pixels, checking them before stb_image sees
 * them. The signature must match the promised format; run-length coded bitmaps then go to their
 * own decoder, a JPEG has its tables checked, and a PNG has its colour type and transparent colour
 * read from its chunks. A failure at any step gives an empty result.
 */
#include "ui/Graphic.h"

#include <climits>
#include <memory>
#include <string_view>

#include "ui/JpegTables.h"
#include "ui/PngInfo.h"
#include "ui/RleBitmap.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384  // larger than any window the settings allow
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace vorn {
namespace {

// The decoder recognises every format by content; a picture is taken only in the format its name promises.
bool HasSignatureOf(GraphicFormat format, std::string_view data) {
  switch (format) {
    case GraphicFormat::kBitmap:
      return data.starts_with("BM");
    case GraphicFormat::kJpeg:
      return data.starts_with("\xff\xd8\xff");
    case GraphicFormat::kPng:
      return data.starts_with("\x89PNG\r\n\x1a\n");
  }
  return false;
}

}  // namespace

std::optional<TGraphic> DecodeGraphic(GraphicFormat format, const std::string& data) {
  // The size limit keeps the cast to int below from changing the length.
  if (!HasSignatureOf(format, data) || data.size() > INT_MAX) return {};
  if (format == GraphicFormat::kBitmap && IsRleBitmap(data)) return DecodeRleBitmap(data);
  TGraphic graphic;
  // A JPEG or plain bitmap keeps the defaults: truecolour and no transparent colour.
  graphic.format = format;
  if (format == GraphicFormat::kJpeg && !JpegTablesSound(data)) return {};
  if (format == GraphicFormat::kPng) {
    std::optional<TPngInfo> info = TPngInfo::Read(data);
    if (!info) return {};
    graphic.colour_type = info->colour_type;
    graphic.key = info->key;
  }

  int width = 0, height = 0, channels = 0;
  // The last argument asks for four channels whatever the file stores, which the copy below relies
  // on; `channels` only receives the file's own count. The deleter frees the decoder's buffer on
  // every way out.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                            &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels) return {};
  graphic.width = static_cast<uint32_t>(width);
  graphic.height = static_cast<uint32_t>(height);
  graphic.rgba.assign(pixels.get(), pixels.get() + size_t{graphic.width} * graphic.height * 4);
  return graphic;
}

}  // namespace vorn
