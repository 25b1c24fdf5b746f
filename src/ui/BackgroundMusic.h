// Which track the background-music player gets: one picked at random when the window is first shown, and,
// when looping is on, a new pick each time the player stops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vorn {

class TBackgroundMusic {
 public:
  static constexpr int32_t kStopped = 1;  // the player's play state after a track ended or was stopped

  // `pick` returns a random entry of the music list, or an empty text when the list is empty.
  TBackgroundMusic(std::function<std::string()> pick, bool loop) : pick_(std::move(pick)), loop_(loop) {}

  // The first track; nothing when there is no music (no player is created then).
  std::optional<std::string> FirstTrack() const;
  // The track to play next after the player's state changed to `play_state`, or nothing.
  std::optional<std::string> NextTrack(int32_t play_state) const;

 private:
  std::function<std::string()> pick_;
  bool loop_;
};

}  // namespace vorn
