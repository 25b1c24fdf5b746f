/*
 * Turns a skin entry's name and bytes into a picture: PictureFormat chooses the decoder from the
 * extension and the control, and LoadPicture decodes only when that choice succeeds.
 */
#include "ui/SkinPicture.h"

#include <algorithm>

namespace vorn {
namespace {

// The lower-cased extension of an entry name, dot included; empty when the last part of the name has none.
std::string LowerExtension(std::string_view name) {
  // Separators are searched along with the dot, so a dot in a folder name is not taken for an
  // extension: "skin.v2\back" stops at the backslash and gives an empty result.
  size_t dot = name.find_last_of(".\\/:");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension;
}

}  // namespace

std::optional<GraphicFormat> PictureFormat(PictureUse use, std::string_view name) {
  std::string extension = LowerExtension(name);
  // Accepted for every use, whereas ".jpeg" passes only for the progress bar below.
  if (extension == ".jpg") return GraphicFormat::kJpeg;
  switch (use) {
    case PictureUse::kBackground:
      if (extension == ".bmp") return GraphicFormat::kBitmap;
      break;
    case PictureUse::kButton:
      if (extension == ".png") return GraphicFormat::kPng;
      break;
    case PictureUse::kProgressBar:
      if (extension == ".bmp") return GraphicFormat::kBitmap;
      if (extension == ".jpeg") return GraphicFormat::kJpeg;
      if (extension == ".png") return GraphicFormat::kPng;
      break;
  }
  return {};
}

std::optional<TGraphic> LoadPicture(PictureUse use, std::string_view name, const std::string& bytes) {
  std::optional<GraphicFormat> format = PictureFormat(use, name);
  if (!format) return {};
  return DecodeGraphic(*format, bytes);
}

}  // namespace vorn
