// Everything a patch run shows or asks goes through a View: the Windows window, the terminal of `vorn patch`
// and the recording views of the tests implement it. Calls come from the download worker as well as from
// the thread that owns the view; an implementation applies them in the order they were made.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// The buttons a run shows, hides, enables and disables. kStarClone stands for every button of the local
// [Star Clone] section, kLaunch for every custom button of mode 5 (hidden until a run ends).
enum class RunButton { kStart, kExit, kCancel, kStarClone, kLaunch };

class View {
 public:
  virtual ~View() = default;

  virtual void SetStatusText(const std::string& text) = 0;
  // The status line renewed while a file arrives (its transfer rate): many a second, where a log wants few.
  virtual void SetTransferText(const std::string& text) { SetStatusText(text); }
  // `position` never exceeds `maximum`; a maximum of 0 shows an empty bar. `bytes` is set while a file
  // is transferred (the numbers count bytes) and clear while entries are applied or copied.
  virtual void SetProgress(uint32_t position, uint32_t maximum, bool bytes) = 0;
  virtual void ShowProgressBar(bool visible) = 0;
  virtual void ShowButton(RunButton button, bool visible) = 0;
  virtual void EnableButton(RunButton button, bool enabled) = 0;
  // The run has ended: `message` is the final status text and Start works exactly when `success` is set.
  // Called after the buttons and the status line were put into the end state.
  virtual void RunEnded(bool success, const std::string& message) = 0;
  // A modal yes/no question with the question icon; blocks the calling thread until it is answered.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // The run handed over to a new copy of the patcher: the window closes (subject to the close check).
  virtual void RequestClose() = 0;
  // Draws the user's attention when the window is not active (taskbar flash).
  virtual void FlashIfInactive() = 0;
  // Why the run is about to end with a failure text: the address and the server's answer or the
  // connection error, the setting at fault, or the file and the error. The window keeps to its status
  // texts; the terminal prints this under them.
  virtual void ExplainFailure(const std::string& reason) { (void)reason; }
};

}  // namespace vorn
