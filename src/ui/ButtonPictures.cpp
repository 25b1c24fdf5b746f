/*
 * Loads the normal, hover and down pictures independently, so a missing one leaves the others
 * usable, and derives the disabled picture from the normal one. Get then maps a state to its
 * picture.
 */
#include "ui/ButtonPictures.h"

#include "ui/DisabledPicture.h"
#include "ui/SkinPicture.h"

namespace vorn {
namespace {

std::optional<TGraphic> LoadNamed(const std::string& name, const ResourceReader& read) {
  if (name.empty()) return {};
  std::optional<std::string> bytes = read(name);
  if (!bytes) return {};
  return LoadPicture(PictureUse::kButton, name, *bytes);
}

}  // namespace

TButtonPictures TButtonPictures::Load(const std::string& normal_name, const std::string& hover_name,
                                      const std::string& down_name, const ResourceReader& read,
                                      bool grey_when_disabled) {
  TButtonPictures pictures{LoadNamed(normal_name, read), LoadNamed(hover_name, read),
                           LoadNamed(down_name, read), std::nullopt};
  if (pictures.normal)
    pictures.disabled = grey_when_disabled ? DisabledPicture(*pictures.normal) : pictures.normal;
  return pictures;
}

// The pointer refers into this object, so it must not outlive it; a state without a picture gives
// null.
const TGraphic* TButtonPictures::Get(ButtonPicture which) const {
  // The order must match the ButtonPicture enumerators, whose value is the index: kDown is 2 and
  // selects down.
  const std::optional<TGraphic>* all[] = {&normal, &hover, &down, &disabled};
  const std::optional<TGraphic>& picture = *all[static_cast<int>(which)];
  return picture ? &*picture : nullptr;
}

}  // namespace vorn
