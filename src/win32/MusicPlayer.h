// The background music: a Windows Media Player control, created without a window of its own, and its
// play-state event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/EventSink.h"

struct IWMPPlayer;

namespace vorn {

class TMusicPlayer {
 public:
  using StateHandler = std::function<void(int32_t play_state)>;

  // A player whose play-state changes go to `state_changed`; nothing when the system has no player.
  static std::unique_ptr<TMusicPlayer> Create(StateHandler state_changed);
  ~TMusicPlayer();

  // Plays `address` (a file or a stream address) at `volume` (1-100): auto-start is on, so giving the
  // player an address starts it.
  void Start(const std::string& address, int32_t volume);
  void Play(const std::string& address);
  // Stops playback for good: no play-state change is reported any more.
  void Stop();

 private:
  explicit TMusicPlayer(IWMPPlayer* player) : player_(player) {}

  IWMPPlayer* player_;
  TEventSink events_;
};

}  // namespace vorn
