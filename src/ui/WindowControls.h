// Which of the window's run-dependent controls are visible and enabled, through the life of the window:
// created, running, ended (with success or failure) and closing. Custom buttons of modes other than 5 are
// usable throughout and are not tracked here.
#pragma once

#include <array>

#include "process/View.h"

namespace vorn {

enum class WindowState { kCreated, kRunning, kEnded, kClosing };

struct TControlState {
  bool visible = true;
  bool enabled = true;
  bool operator==(const TControlState&) const = default;
};

class TWindowControls {
 public:
  // Created: Start, Exit, Cancel and the Star Clone buttons visible and enabled; the launch buttons
  // (custom mode 5) hidden; the progress bar visible.
  TWindowControls();

  // First show, the run begins: Start, Exit and the Star Clone buttons hidden; Cancel stays.
  void BeginRun();
  // The end of a run: progress bar and Cancel hidden; Start, the Star Clone and the launch buttons shown
  // and enabled exactly on success; Exit shown and enabled.
  void EndRun(bool success);
  // The close check: refused while a patch is being applied, otherwise the window enters Closing.
  bool CloseQuery(bool patch_busy);

  // Single changes a run asks for through its View.
  void ShowButton(RunButton button, bool visible) { Control(button).visible = visible; }
  void EnableButton(RunButton button, bool enabled) { Control(button).enabled = enabled; }
  void ShowProgressBar(bool visible) { progress_bar_visible_ = visible; }

  WindowState State() const { return state_; }
  TControlState Button(RunButton button) const { return buttons_[static_cast<size_t>(button)]; }
  bool ProgressBarVisible() const { return progress_bar_visible_; }

 private:
  TControlState& Control(RunButton button) { return buttons_[static_cast<size_t>(button)]; }

  WindowState state_ = WindowState::kCreated;
  std::array<TControlState, static_cast<size_t>(RunButton::kLaunch) + 1> buttons_;
  bool progress_bar_visible_ = true;
};

}  // namespace vorn
