// The patcher's only window: built from the skin settings and pictures, it runs one patch run and shows
// what the run reports. Calls from the run's worker reach the window's thread through a queue, in order.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/PatchRun.h"
#include "process/View.h"
#include "startup/ProgramBody.h"
#include "ui/Background.h"
#include "ui/BackgroundMusic.h"
#include "ui/ButtonFace.h"
#include "ui/NewsBox.h"
#include "ui/SkinLayout.h"
#include "ui/TaskbarFlash.h"
#include "ui/WindowControls.h"
#include "ui/WindowDrag.h"
#include "win32/MusicPlayer.h"
#include "win32/NewsBrowser.h"
#include "win32/UiQueue.h"

namespace vorn {

// The private message of the window: wParam 0 closes it, 10 redraws the image progress bar.
constexpr UINT WM_PATCHER = WM_USER + 1;

class TMainWindow : public View {
 public:
  explicit TMainWindow(TProgram& program);
  ~TMainWindow() override;

  // Creates and shows the window, starts the run, and returns once the window has closed.
  void Run();

  // View, called from any thread.
  void SetStatusText(const std::string& text) override;
  void SetProgress(uint32_t position, uint32_t maximum, bool bytes) override;
  void ShowProgressBar(bool visible) override;
  void ShowButton(RunButton button, bool visible) override;
  void EnableButton(RunButton button, bool enabled) override;
  void RunEnded(bool success, const std::string& message) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void RequestClose() override;
  void FlashIfInactive() override;

 private:
  enum class ButtonKind { kStart, kExit, kCancel, kCustom, kStarClone };
  struct TWindowButton {
    ButtonKind kind;
    size_t index;  // into the layout's custom buttons or Star Clone entries
    TRect bounds;
    TButtonFace face;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void LoadSkin();
  void AddButton(ButtonKind kind, size_t index, const TImageButtonPlace& place, bool grey_when_disabled);
  void CreateMainWindow();
  void Show();
  bool CloseQuery();
  // Answers No to a question the window shows, so a close never waits for the player to answer.
  void AnswerOpenQuestionNo();

  bool ButtonVisible(const TWindowButton& button) const;
  TWindowButton* ButtonAt(int32_t x, int32_t y);
  void SyncButtonStates();
  void OnMouseMove(ShiftState shift, int32_t x, int32_t y);
  void OnMouseDown(ShiftState shift, int32_t x, int32_t y);
  void OnMouseUp(int32_t x, int32_t y);
  void OnOtherButtonDown(ShiftState shift, int32_t x, int32_t y);
  void OnOtherButtonUp(int32_t x, int32_t y);
  void EndSurfacePress();
  void FaderTimer();
  void StartMusic();
  void CreateNewsBox();
  void NavNavigateComplete2();
  void NavNavigateError();
  void NavNewWindow2();
  void PlayerPlayStateChange(int32_t play_state);
  void OnClick(const TWindowButton& button);
  void Launch(const std::string& program_file, const std::string& parameters);
  void Carry(const TButtonCommand& command);
  void Flash(FlashRequest request);

  void Paint();
  std::optional<std::string> ReadEntry(const std::string& name);

  TProgram& program_;
  TSkinLayout layout_;
  TBackground background_;
  std::optional<TGraphic> bar_back_, bar_front_;
  std::vector<TWindowButton> buttons_;
  TWindowControls controls_;
  TTaskbarFlash flash_;
  std::string status_text_;
  uint32_t progress_pos_ = 0, progress_max_ = 0;
  TSize client_size_;

  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  TWindowButton* hovered_ = nullptr;
  TWindowButton* pressed_ = nullptr;  // the button the left button went down on
  bool press_clicks_ = false;         // that press was not the second of a double click
  // Dragging and fading by the window's surface: everything but the image buttons and the news box.
  TWindowDrag drag_;
  TFader fader_;
  uint8_t opacity_ = TFader::kOpaque;
  bool surface_pressed_ = false;  // the left button went down on the surface and is still held

  TNewsBox news_box_;
  std::unique_ptr<TNewsBrowser> news_;  // none when the system has no browser
  TBackgroundMusic music_;
  std::unique_ptr<TMusicPlayer> player_;  // none without music or without a player on the system

  TUiQueue queue_;
  bool closing_ = false;     // the run was told to stop for the close
  bool run_closed_ = false;  // its worker has saved and released everything
  std::unique_ptr<TPatchRun> run_;
};

}  // namespace vorn
