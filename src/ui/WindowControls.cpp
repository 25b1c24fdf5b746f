/*
 * Keeps the window's state and its buttons' visible and enabled flags in step as a run begins,
 * ends and the window closes.
 */
#include "ui/WindowControls.h"

namespace vorn {

TWindowControls::TWindowControls() {
  ShowButton(RunButton::kLaunch, false);
}

void TWindowControls::BeginRun() {
  state_ = WindowState::kRunning;
  ShowButton(RunButton::kStart, false);
  ShowButton(RunButton::kExit, false);
  ShowButton(RunButton::kStarClone, false);
}

void TWindowControls::EndRun(bool success) {
  state_ = WindowState::kEnded;
  progress_bar_visible_ = false;
  ShowButton(RunButton::kCancel, false);
  for (RunButton button : {RunButton::kStart, RunButton::kStarClone, RunButton::kLaunch})
    Control(button) = {true, success};
  Control(RunButton::kExit) = {true, true};
}

bool TWindowControls::CloseQuery(bool patch_busy) {
  // A refusal leaves the state untouched, so the close can be asked for again.
  if (patch_busy) return false;
  state_ = WindowState::kClosing;
  return true;
}

}  // namespace vorn
