/*
 * SetEnabled switches shown_ even when that picture is absent, whereas mouse events go through
 * ShowIfPresent and then keep the current one.
 */
#include "ui/ButtonFace.h"

namespace vorn {

void TButtonFace::SetEnabled(bool enabled) {
  enabled_ = enabled;
  shown_ = enabled ? ButtonPicture::kNormal : ButtonPicture::kDisabled;
}

void TButtonFace::Click(const std::function<void()>& notify) {
  if (!enabled_) return;
  // The callback may disable the button; ShowIfPresent tests enabled_ again afterwards, so the
  // disabled picture stays.
  if (notify) notify();
  ShowIfPresent(ButtonPicture::kNormal);
}

void TButtonFace::ShowIfPresent(ButtonPicture which) {
  if (enabled_ && pictures_.Get(which)) shown_ = which;
}

}  // namespace vorn
