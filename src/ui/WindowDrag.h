// Moving the borderless window by its surface (the background, the progress bars and the status line) and
// fading it while the left button is held there.
#pragma once

#include <cstdint>
#include <optional>

namespace vorn {

// The keys and mouse buttons held during a mouse event.
enum ShiftFlag : uint8_t {
  kShiftKey = 1,
  kAltKey = 2,
  kCtrlKey = 4,
  kLeftButton = 8,
  kRightButton = 16,
  kMiddleButton = 32,
  kDoubleClick = 64,
};
using ShiftState = uint8_t;

struct TOffset {
  int32_t dx = 0, dy = 0;
  bool operator==(const TOffset&) const = default;
};

class TWindowDrag {
 public:
  explicit TWindowDrag(bool window_handle_move) : movable_(window_handle_move) {}

  // `x`, `y` are in the coordinates of the control that received the event; the control moves with the
  // window, so each move shifts the window by the pointer's movement since the previous event.
  void MouseDown(ShiftState shift, int32_t x, int32_t y);
  // How far to move the window, or nothing.
  std::optional<TOffset> MouseMove(ShiftState shift, int32_t x, int32_t y) const;
  void MouseUp() { active_ = false; }

  // The left button went down alone on the surface and has not been released; set even when the window
  // cannot be moved, so that it still fades.
  bool Active() const { return active_; }

 private:
  bool movable_;
  bool active_ = false;
  int32_t origin_x_ = 0, origin_y_ = 0;
};

// The window's opacity while dragging: every timer tick (3 ms asked for) it falls by 10 while a drag is
// active and above 150, and climbs back by 10 to 255 afterwards.
class TFader {
 public:
  static constexpr uint8_t kOpaque = 255;

  // Returns the new opacity.
  uint8_t Tick(bool drag_active);

 private:
  uint8_t opacity_ = kOpaque;
};

}  // namespace vorn
