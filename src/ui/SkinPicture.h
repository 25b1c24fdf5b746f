// Which pictures a control of the skin accepts: the lower-cased extension of the entry name decides the
// format, and a name with another extension leaves the control without a picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/Graphic.h"

namespace vorn {

enum class PictureUse {
  kBackground,   // ".jpg" or ".bmp"
  kButton,       // ".jpg" or ".png": image buttons and Star Clone buttons
  kProgressBar,  // ".bmp", ".jpg", ".jpeg" or ".png"
};

std::optional<GraphicFormat> PictureFormat(PictureUse use, std::string_view name);

// The picture of entry `name` holding `bytes`; nothing when the name's extension does not suit the control
// or the bytes cannot be decoded in that format.
std::optional<TGraphic> LoadPicture(PictureUse use, std::string_view name, const std::string& bytes);

}  // namespace vorn
