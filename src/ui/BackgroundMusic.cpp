/*
 * Each track comes from a fresh call of pick_, so NextTrack may well return the one that just
 * ended.
 */
#include "ui/BackgroundMusic.h"

namespace vorn {

std::optional<std::string> TBackgroundMusic::FirstTrack() const {
  std::string track = pick_();
  if (track.empty()) return {};
  return track;
}

std::optional<std::string> TBackgroundMusic::NextTrack(int32_t play_state) const {
  if (play_state != kStopped || !loop_) return {};
  return FirstTrack();
}

}  // namespace vorn
