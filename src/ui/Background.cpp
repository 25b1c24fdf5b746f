/*
 * Loads the background picture and derives the window's size and shape from it; without a usable
 * picture the result is an empty TBackground, which reports the design size.
 */
#include "ui/Background.h"

#include "ui/SkinPicture.h"

namespace vorn {

TSize TBackground::Size() const {
  if (!picture) return {kDesignWidth, kDesignHeight};
  return {static_cast<int32_t>(picture->width), static_cast<int32_t>(picture->height)};
}

TBackground LoadBackground(const std::string& name, const std::optional<std::string>& bytes) {
  TBackground background;
  if (!bytes) return background;
  background.picture = LoadPicture(PictureUse::kBackground, name, *bytes);
  if (background.picture && background.picture->format == GraphicFormat::kBitmap)
    background.region = BackgroundRegion(*background.picture);
  return background;
}

}  // namespace vorn
