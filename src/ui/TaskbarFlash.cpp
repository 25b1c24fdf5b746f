/*
 * Activated records whether the window is inactive; FlashIfInactive starts a flash only then, and
 * the next activation stops it once.
 */
#include "ui/TaskbarFlash.h"

namespace vorn {

FlashRequest TTaskbarFlash::FlashIfInactive() {
  if (!inactive_) return FlashRequest::kNone;
  flashing_ = true;
  return FlashRequest::kStart;
}

FlashRequest TTaskbarFlash::Activated(bool active) {
  inactive_ = !active;
  if (!active || !flashing_) return FlashRequest::kNone;
  flashing_ = false;
  return FlashRequest::kStop;
}

}  // namespace vorn
