// The taskbar flash that tells the player a run has ended while another application was active, and its
// end when the window is activated again.
#pragma once

namespace vorn {

enum class FlashRequest {
  kNone,
  kStart,  // flash the taskbar button 10 times at the system's rate
  kStop,
};

class TTaskbarFlash {
 public:
  // At the end of every run.
  FlashRequest FlashIfInactive();
  // The window became active (by any means, a click included) or inactive.
  FlashRequest Activated(bool active);

 private:
  bool inactive_ = false;
  bool flashing_ = false;
};

}  // namespace vorn
