// The pictures of an image button, read from the resource block by the entry names of its settings.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/Graphic.h"

namespace vorn {

enum class ButtonPicture { kNormal, kHover, kDown, kDisabled };

// Resource bytes by entry name; nothing when the block has no such entry.
using ResourceReader = std::function<std::optional<std::string>(const std::string& name)>;

struct TButtonPictures {
  std::optional<TGraphic> normal, hover, down, disabled;

  // Each state's picture from its entry; an empty name, a missing entry or an entry that is not a ".jpg" or
  // ".png" picture leaves that state without one. The disabled picture is the normal one, turned grey and
  // half transparent when `grey_when_disabled` is set.
  static TButtonPictures Load(const std::string& normal_name, const std::string& hover_name,
                              const std::string& down_name, const ResourceReader& read,
                              bool grey_when_disabled);

  const TGraphic* Get(ButtonPicture which) const;
};

}  // namespace vorn
