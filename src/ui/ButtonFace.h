// Which picture an image button shows as the pointer, the mouse buttons and its enabled state change.
// Every call comes on the window's thread (changes asked for by a run reach the window through its View,
// in order).
#pragma once

#include <functional>
#include <utility>

#include "ui/ButtonPictures.h"

namespace vorn {

class TButtonFace {
 public:
  // The Start, Exit, Cancel and custom buttons grey their disabled picture; a Star Clone button keeps
  // showing its normal one.
  explicit TButtonFace(TButtonPictures pictures) : pictures_(std::move(pictures)) {}

  // Shows the normal picture when enabling and the disabled one when disabling.
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }

  // Mouse events. While the button is disabled, or the picture an event wants is missing, nothing changes.
  void MouseEnter() { ShowIfPresent(ButtonPicture::kHover); }
  void MouseLeave() { ShowIfPresent(ButtonPicture::kNormal); }
  void MouseDown() { ShowIfPresent(ButtonPicture::kDown); }
  void MouseUp() { ShowIfPresent(ButtonPicture::kHover); }
  // A click: calls `notify` (when set), then shows the normal picture unless the button became disabled.
  void Click(const std::function<void()>& notify);

  ButtonPicture ShownState() const { return shown_; }
  // The picture on screen, or null for an empty control.
  const TGraphic* Shown() const { return pictures_.Get(shown_); }

 private:
  void ShowIfPresent(ButtonPicture which);

  TButtonPictures pictures_;
  ButtonPicture shown_ = ButtonPicture::kNormal;
  bool enabled_ = true;
};

}  // namespace vorn
