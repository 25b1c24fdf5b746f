#include "win32/MainWindow.h"

#include <shellapi.h>

#include <algorithm>
#include <future>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Storage.h"
#include "platform/Transport.h"
#include "platform/win/WinText.h"
#include "process/TextHelpers.h"
#include "startup/ConfStream.h"
#include "ui/ButtonCommand.h"
#include "ui/Canvas.h"
#include "ui/ImageProgress.h"
#include "ui/SkinPicture.h"

namespace vorn {
namespace {

constexpr wchar_t kWindowClass[] = L"TMainFrm";
// The items this program adds to the system menu.
constexpr UINT kMenuSeparatorId = 1100, kMenuStatisticId = 1101;
// The fade timer asks for 3 ms; the system's timer decides the real rate.
constexpr UINT_PTR kFaderTimerId = 1;
constexpr UINT kFaderInterval = 3;

// The keys and buttons held during a mouse message: its MK_ flags, and Alt, which they do not carry.
ShiftState ShiftStateFrom(WPARAM keys, bool double_click) {
  ShiftState shift = 0;
  if (keys & MK_SHIFT) shift |= kShiftKey;
  if (keys & MK_CONTROL) shift |= kCtrlKey;
  if (GetKeyState(VK_MENU) < 0) shift |= kAltKey;
  if (keys & MK_LBUTTON) shift |= kLeftButton;
  if (keys & MK_RBUTTON) shift |= kRightButton;
  if (keys & MK_MBUTTON) shift |= kMiddleButton;
  if (double_click) shift |= kDoubleClick;
  return shift;
}

// Answers No to `box` when it is a message box of the window `owner`.
BOOL CALLBACK AnswerNoIfOwnedBy(HWND box, LPARAM owner) {
  wchar_t kind[16] = {};
  GetClassNameW(box, kind, 16);
  if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) && std::wstring(kind) == L"#32770")
    PostMessageW(box, WM_COMMAND, IDNO, 0);
  return TRUE;
}

}  // namespace

TMainWindow::TMainWindow(TProgram& program)
    : program_(program),
      layout_(SkinLayoutFrom(*program.Options)),
      drag_(layout_.movable),
      music_([&options = *program.Options] { return options.PickMusic(); }, program.Options->BGMLoop) {
  status_text_ = program.Options->getting_info;
  LoadSkin();
}

TMainWindow::~TMainWindow() {
  queue_.Close();
  run_.reset();
  if (font_) DeleteObject(font_);
}

std::optional<std::string> TMainWindow::ReadEntry(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::string bytes;
  try {
    if (program_.Container.Extract(name, bytes)) return bytes;
  } catch (const EConfStreamError&) {
    // A damaged entry leaves its control without a picture, like a missing one.
  }
  return std::nullopt;
}

void TMainWindow::LoadSkin() {
  background_ = LoadBackground(layout_.background, ReadEntry(layout_.background));
  if (layout_.image_progress_bar) {
    if (auto bytes = ReadEntry(layout_.bar_back))
      bar_back_ = LoadPicture(PictureUse::kProgressBar, layout_.bar_back, *bytes);
    if (auto bytes = ReadEntry(layout_.bar_front))
      bar_front_ = LoadPicture(PictureUse::kProgressBar, layout_.bar_front, *bytes);
  }
  AddButton(ButtonKind::kStart, 0, layout_.start, true);
  AddButton(ButtonKind::kExit, 0, layout_.exit, true);
  AddButton(ButtonKind::kCancel, 0, layout_.cancel, true);
  for (size_t i = 0; i < layout_.custom_buttons.size(); ++i)
    AddButton(ButtonKind::kCustom, i, layout_.custom_buttons[i].place, true);
  for (size_t i = 0; i < layout_.star_clones.size(); ++i)
    AddButton(ButtonKind::kStarClone, i, layout_.star_clones[i].place, false);
}

void TMainWindow::AddButton(ButtonKind kind, size_t index, const TImageButtonPlace& place,
                            bool grey_when_disabled) {
  auto read = [this](const std::string& name) { return ReadEntry(name); };
  TButtonPictures pictures =
      TButtonPictures::Load(place.normal, place.hover, place.down, read, grey_when_disabled);
  // A button takes the size of its normal picture; without one it is an empty control.
  const TGraphic* normal = pictures.Get(ButtonPicture::kNormal);
  TRect bounds{place.left, place.top, place.left + (normal ? int32_t(normal->width) : 0),
               place.top + (normal ? int32_t(normal->height) : 0)};
  buttons_.push_back({kind, index, bounds, TButtonFace(std::move(pictures))});
}

bool TMainWindow::ButtonVisible(const TWindowButton& button) const {
  switch (button.kind) {
    case ButtonKind::kStart:
      return controls_.Button(RunButton::kStart).visible;
    case ButtonKind::kExit:
      return controls_.Button(RunButton::kExit).visible;
    case ButtonKind::kCancel:
      return controls_.Button(RunButton::kCancel).visible;
    case ButtonKind::kStarClone:
      return controls_.Button(RunButton::kStarClone).visible;
    case ButtonKind::kCustom:
      return !layout_.custom_buttons[button.index].IsLaunch() || controls_.Button(RunButton::kLaunch).visible;
  }
  return false;
}

TMainWindow::TWindowButton* TMainWindow::ButtonAt(int32_t x, int32_t y) {
  // Later buttons lie above earlier ones.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    TRect rect = it->bounds;
    if (ButtonVisible(*it) && x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
      return &*it;
  }
  return nullptr;
}

// Brings each button's picture in line with the enabled state the run asked for.
void TMainWindow::SyncButtonStates() {
  for (TWindowButton& button : buttons_) {
    bool enabled = true;
    switch (button.kind) {
      case ButtonKind::kStart:
        enabled = controls_.Button(RunButton::kStart).enabled;
        break;
      case ButtonKind::kExit:
        enabled = controls_.Button(RunButton::kExit).enabled;
        break;
      case ButtonKind::kCancel:
        enabled = controls_.Button(RunButton::kCancel).enabled;
        break;
      case ButtonKind::kStarClone:
        enabled = controls_.Button(RunButton::kStarClone).enabled;
        break;
      case ButtonKind::kCustom:
        if (layout_.custom_buttons[button.index].IsLaunch())
          enabled = controls_.Button(RunButton::kLaunch).enabled;
        break;
    }
    if (enabled != button.face.Enabled()) button.face.SetEnabled(enabled);
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void TMainWindow::CreateMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_DBLCLKS;  // a double click is not the left button alone: it must not fade
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  // The news box paints itself, so the window never paints over it. A caption has no buttons; a window
  // without one keeps its system menu (which carries "Statistic") for the taskbar button, where it shows.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN;
  if (layout_.border == BorderStyle::kNone) style |= WS_SYSMENU | WS_MINIMIZEBOX;
  if (layout_.border == BorderStyle::kSingle) style |= WS_CAPTION;
  if (layout_.border == BorderStyle::kSizeable) style |= WS_CAPTION | WS_THICKFRAME;

  TSize picture = background_.Size();
  if (layout_.auto_size) {
    std::vector<TRect> visible{{0, 0, picture.width, picture.height}};
    for (const TWindowButton& button : buttons_)
      if (ButtonVisible(button)) visible.push_back(button.bounds);
    visible.push_back({layout_.status.left, layout_.status.top, layout_.status.right, layout_.status.bottom});
    if (!layout_.image_progress_bar) visible.push_back(layout_.gradient_bar.bounds);
    client_size_ = ContentSize(visible);
  }
  // The content decides the client size of an auto-sized window; otherwise the settings give the outer size.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRect(&frame, style, FALSE);
  TSize border{frame.right - frame.left, frame.bottom - frame.top};
  if (!layout_.auto_size)
    client_size_ = {std::max(0, int32_t(layout_.width) - border.width),
                    std::max(0, int32_t(layout_.height) - border.height)};
  int32_t width = client_size_.width + border.width, height = client_size_.height + border.height;
  TPoint corner =
      CentredPlacement(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), {width, height});

  // Layered from the start, so that fading only changes the opacity.
  window_ = CreateWindowExW(WS_EX_LAYERED, kWindowClass, Utf8ToWide(program_.AppTitle).c_str(), style,
                            corner.x, corner.y, width, height, nullptr, nullptr, instance, this);
  if (!window_) return;
  SetLayeredWindowAttributes(window_, 0, opacity_, LWA_ALPHA);
  if (layout_.fade_on_drag) SetTimer(window_, kFaderTimerId, kFaderInterval, nullptr);
  queue_.Attach(window_);
  if (HMENU menu = GetSystemMenu(window_, FALSE)) {
    AppendMenuW(menu, MF_SEPARATOR, kMenuSeparatorId, nullptr);
    AppendMenuW(menu, MF_STRING, kMenuStatisticId, L"Statistic");
  }
  font_ = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");

  if (!background_.region.empty()) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (const TRect& run : background_.region) {
      HRGN part = CreateRectRgn(run.left, run.top, run.right, run.bottom);
      CombineRgn(region, region, part, RGN_OR);
      DeleteObject(part);
    }
    SetWindowRgn(window_, region, TRUE);  // the window owns the region from here
  }
  CreateNewsBox();
}

void TMainWindow::CreateNewsBox() {
  if (layout_.news_address.empty()) return;
  news_ = TNewsBrowser::Create(
      window_, layout_.news,
      {[this] { NavNavigateComplete2(); }, [this] { NavNavigateError(); }, [this] { NavNewWindow2(); }});
  if (news_) news_->Navigate(layout_.news_address);  // without a browser the window works without news
}

void TMainWindow::NavNavigateComplete2() {
  if (!news_box_.NavigateComplete()) return;
  news_->Show();
  news_->RemoveBorder();
}

void TMainWindow::NavNavigateError() {
  news_box_.NavigateError();
  DebugLog("News box failed to load page");
}

// The page asked for a new window (which the browser refused): its link opens in the default browser.
void TMainWindow::NavNewWindow2() {
  if (std::optional<std::string> address = NewsLinkAddress(news_->ActiveElementHtml()))
    Carry({ButtonEffect::kOpenMaximised, *address});
}

void TMainWindow::Run() {
  CreateMainWindow();
  if (!window_) return;
  // The first frame already shows the buttons of a run, never those of a window without one.
  controls_.BeginRun();
  SyncButtonStates();
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  Show();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TMainWindow::Show() {
  ChangeDirectory(program_.Paths.ExeDir);
  RunSetup setup;
  setup.ExePath = program_.Paths.ExePath;
  setup.public_key = program_.PublicKey;
  setup.storage = &Storage::System();
  run_ = std::make_unique<TPatchRun>(
      *program_.Options, *this, PlatformTransports(TransportSettings::ForTimeOut(program_.Options->TimeOut)),
      setup);
  run_->FormShow();
  StartMusic();
}

void TMainWindow::StartMusic() {
  std::optional<std::string> track = music_.FirstTrack();
  if (!track) return;
  if (!FileExists(*track))
    DebugLog("BGM specified, but file doesn't exists or it is Internet streaming audio");
  player_ = TMusicPlayer::Create([this](int32_t play_state) { PlayerPlayStateChange(play_state); });
  if (!player_) return;  // no player on this system: the window works without music
  // Each start picks anew from the music list.
  player_->Start(music_.FirstTrack().value_or(*track), program_.Options->Volume);
}

void TMainWindow::PlayerPlayStateChange(int32_t play_state) {
  if (std::optional<std::string> next = music_.NextTrack(play_state)) player_->Play(*next);
}

bool TMainWindow::CloseQuery() {
  // The window never waits for the worker, which may be waiting for the window: the run is stopped, and
  // once its worker has saved the archive and the status file it asks for the close again.
  if (run_ && !run_closed_) {
    if (!closing_) {
      closing_ = true;
      run_->BeginClose([this] {
        queue_.Post([this] {
          run_closed_ = true;
          PostMessageW(window_, WM_CLOSE, 0, 0);
        });
      });
    }
    // Each request tries again, should a question have been opening the first time.
    AnswerOpenQuestionNo();
    return false;
  }
  if (!controls_.CloseQuery(false)) return false;
  if (player_) player_->Stop();
  return true;
}

void TMainWindow::AnswerOpenQuestionNo() {
  // A question of the run is a message box owned by the window; its worker waits for the answer before
  // it can stop.
  EnumThreadWindows(GetCurrentThreadId(), AnswerNoIfOwnedBy, reinterpret_cast<LPARAM>(window_));
}

void TMainWindow::OnMouseMove(ShiftState shift, int32_t x, int32_t y) {
  if (surface_pressed_) {
    if (std::optional<TOffset> offset = drag_.MouseMove(shift, x, y)) {
      RECT frame;
      GetWindowRect(window_, &frame);
      SetWindowPos(window_, nullptr, frame.left + offset->dx, frame.top + offset->dy, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  TWindowButton* over = ButtonAt(x, y);
  if (over != hovered_) {
    if (hovered_ && hovered_->face.Enabled()) hovered_->face.MouseLeave();
    if (over && over->face.Enabled()) over->face.MouseEnter();
    hovered_ = over;
    InvalidateRect(window_, nullptr, FALSE);
  }
}

void TMainWindow::OnMouseDown(ShiftState shift, int32_t x, int32_t y) {
  pressed_ = ButtonAt(x, y);
  SetCapture(window_);
  if (!pressed_) {
    surface_pressed_ = true;
    drag_.MouseDown(shift, x, y);
    return;
  }
  // The second press of a double click shows the pressed picture but makes no second click.
  press_clicks_ = !(shift & kDoubleClick);
  if (pressed_->face.Enabled()) pressed_->face.MouseDown();
  InvalidateRect(window_, nullptr, FALSE);
}

// The right or middle button pressed: a button shows its pressed picture but is not clicked. On the surface
// it is not the left button alone, so the window never fades, but a movable window takes the point as the
// origin of later moves, as for any press.
void TMainWindow::OnOtherButtonDown(ShiftState shift, int32_t x, int32_t y) {
  if (TWindowButton* button = ButtonAt(x, y)) {
    if (button->face.Enabled()) button->face.MouseDown();
    InvalidateRect(window_, nullptr, FALSE);
  } else {
    drag_.MouseDown(shift, x, y);
  }
}

void TMainWindow::OnOtherButtonUp(int32_t x, int32_t y) {
  TWindowButton* button = ButtonAt(x, y);
  if (button) {
    if (button->face.Enabled()) button->face.MouseUp();
    InvalidateRect(window_, nullptr, FALSE);
  }
  if (surface_pressed_ || !button) drag_.MouseUp();
}

void TMainWindow::EndSurfacePress() {
  surface_pressed_ = false;
  drag_.MouseUp();
}

void TMainWindow::FaderTimer() {
  uint8_t opacity = fader_.Tick(drag_.Active());
  if (opacity == opacity_) return;
  opacity_ = opacity;
  SetLayeredWindowAttributes(window_, 0, opacity_, LWA_ALPHA);
}

void TMainWindow::OnMouseUp(int32_t x, int32_t y) {
  TWindowButton* pressed = pressed_;
  pressed_ = nullptr;
  EndSurfacePress();
  ReleaseCapture();
  if (!pressed) return;
  if (pressed == ButtonAt(x, y) && pressed->face.Enabled()) {
    // The click comes before the button-up picture.
    if (press_clicks_) pressed->face.Click([&] { OnClick(*pressed); });
    if (pressed->face.Enabled()) pressed->face.MouseUp();
  }
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void TMainWindow::OnClick(const TWindowButton& button) {
  const TOptions& options = *program_.Options;
  bool ready = run_ && run_->ReadyToStart();
  switch (button.kind) {
    case ButtonKind::kStart:
      Carry(LaunchCommand(ready, options.client_file, options.client_parameter));
      break;
    case ButtonKind::kExit:
    case ButtonKind::kCancel:
      PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
    case ButtonKind::kCustom:
      Carry(CustomButtonCommand(layout_.custom_buttons[button.index].data, ready));
      break;
    case ButtonKind::kStarClone: {
      const TStarClonePlace& entry = layout_.star_clones[button.index];
      Carry(LaunchCommand(ready, entry.file, entry.parameter));
      break;
    }
  }
}

void TMainWindow::Carry(const TButtonCommand& command) {
  std::wstring target = Utf8ToWide(command.target);
  switch (command.effect) {
    case ButtonEffect::kNothing:
      break;
    case ButtonEffect::kOpenAddress:
      ShellExecuteW(window_, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      break;
    case ButtonEffect::kOpenDocument:
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
      break;
    case ButtonEffect::kOpenMaximised:
      ShellExecuteW(window_, L"open", target.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
      break;
    case ButtonEffect::kShowMessage:
      MessageBoxW(window_, target.c_str(), L"Vorn Patcher", MB_OK);
      break;
    case ButtonEffect::kMinimise:
      ShowWindow(window_, SW_MINIMIZE);
      break;
    case ButtonEffect::kClose:
      PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
    case ButtonEffect::kLaunchAndClose:
      LaunchProgram(command.target);
      PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
  }
}

void TMainWindow::Flash(FlashRequest request) {
  if (request == FlashRequest::kNone) return;
  // The taskbar button only, 10 times at the system's rate.
  FLASHWINFO info{sizeof(info), window_,
                  request == FlashRequest::kStart ? DWORD(FLASHW_TRAY) : DWORD(FLASHW_STOP), 10, 0};
  FlashWindowEx(&info);
}

void TMainWindow::Paint() {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window_, &paint);
  int32_t width = std::max(1, client_size_.width), height = std::max(1, client_size_.height);
  RECT client;
  if (GetClientRect(window_, &client)) {
    width = std::max<int32_t>(1, client.right), height = std::max<int32_t>(1, client.bottom);
  }
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP buffer = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(target);
  HGDIOBJ old_bitmap = SelectObject(memory, buffer);

  TCanvas canvas(static_cast<uint32_t*>(bits), width, height);
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  canvas.Fill(GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face));
  if (background_.picture) canvas.Draw(*background_.picture, 0, 0, background_.picture->width);
  if (controls_.ProgressBarVisible()) {
    if (layout_.image_progress_bar) {
      if (bar_back_) canvas.Draw(*bar_back_, layout_.bar_left, layout_.bar_top, bar_back_->width);
      if (bar_front_)
        canvas.Draw(*bar_front_, layout_.bar_left, layout_.bar_top,
                    FrontBarWidth(progress_pos_, progress_max_, bar_front_->width));
    } else {
      const TGradientBar& bar = layout_.gradient_bar;
      int32_t full = bar.bounds.right - bar.bounds.left;
      canvas.Gradient(bar.bounds, bar.back_color, bar.back_color_end, full);
      canvas.Gradient(bar.bounds, bar.bar_color, bar.bar_color_end,
                      int32_t(FrontBarWidth(progress_pos_, progress_max_, uint32_t(std::max(0, full)))));
    }
  }
  GdiFlush();

  HGDIOBJ old_font = SelectObject(memory, font_);
  SetBkMode(memory, TRANSPARENT);
  SetTextColor(memory, COLORREF(layout_.status_color));
  RECT status{layout_.status.left, layout_.status.top, layout_.status.right, layout_.status.bottom};
  UINT align = layout_.status_alignment == TextAlignment::kLeft    ? DT_LEFT
               : layout_.status_alignment == TextAlignment::kRight ? DT_RIGHT
                                                                   : DT_CENTER;
  std::wstring text = Utf8ToWide(status_text_);
  DrawTextW(memory, text.c_str(), int(text.size()), &status, align | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(memory, old_font);
  GdiFlush();
  // The image buttons lie above the status line.
  for (const TWindowButton& button : buttons_)
    if (ButtonVisible(button))
      if (const TGraphic* picture = button.face.Shown())
        canvas.Draw(*picture, button.bounds.left, button.bounds.top, picture->width);

  BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old_bitmap);
  DeleteDC(memory);
  DeleteObject(buffer);
  EndPaint(window_, &paint);
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return self ? self->Handle(message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  auto x = int32_t(short(LOWORD(lparam))), y = int32_t(short(HIWORD(lparam)));
  switch (message) {
    case TUiQueue::kRunMessage:
      queue_.RunPending();
      return 0;
    case WM_PATCHER:
      if (wparam == 0) PostMessageW(window_, WM_CLOSE, 0, 0);
      if (wparam == 10) InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window_, 0};  // asks for the leave message below
      TrackMouseEvent(&track);
      OnMouseMove(ShiftStateFrom(wparam, false), x, y);
      return 0;
    }
    case WM_MOUSELEAVE:
      OnMouseMove(0, -1, -1);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnMouseDown(ShiftStateFrom(wparam, message == WM_LBUTTONDBLCLK), x, y);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      OnOtherButtonDown(ShiftStateFrom(wparam, message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK), x,
                        y);
      return 0;
    case WM_LBUTTONUP:
      OnMouseUp(x, y);
      return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      OnOtherButtonUp(x, y);
      return 0;
    case WM_CAPTURECHANGED:
      // Without the capture the button-up may never arrive: the press ends here.
      if (reinterpret_cast<HWND>(lparam) != window_) EndSurfacePress();
      return 0;
    case WM_TIMER:
      if (wparam == kFaderTimerId) FaderTimer();
      return 0;
    case WM_SYSCOMMAND:
      if (wparam == kMenuStatisticId) {
        MessageBoxW(window_, L"Not Implemented!", Utf8ToWide(program_.AppTitle).c_str(), MB_OK);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      Flash(flash_.Activated(LOWORD(wparam) != WA_INACTIVE));
      break;
    case WM_CLOSE:
      if (CloseQuery()) DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      queue_.Close();
      player_.reset();
      news_.reset();
      hovered_ = pressed_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

// View: each call is carried out on the window's thread, in the order of the calls.

void TMainWindow::SetStatusText(const std::string& text) {
  queue_.Post([this, text] {
    status_text_ = text;
    InvalidateRect(window_, nullptr, FALSE);
  });
}

void TMainWindow::SetProgress(uint32_t position, uint32_t maximum, bool) {
  queue_.Post([this, position, maximum] {
    progress_pos_ = position;
    progress_max_ = maximum;
    InvalidateRect(window_, nullptr, FALSE);
  });
}

void TMainWindow::ShowProgressBar(bool visible) {
  queue_.Post([this, visible] {
    controls_.ShowProgressBar(visible);
    InvalidateRect(window_, nullptr, FALSE);
  });
}

void TMainWindow::ShowButton(RunButton button, bool visible) {
  queue_.Post([this, button, visible] {
    controls_.ShowButton(button, visible);
    SyncButtonStates();
  });
}

void TMainWindow::EnableButton(RunButton button, bool enabled) {
  queue_.Post([this, button, enabled] {
    controls_.EnableButton(button, enabled);
    SyncButtonStates();
  });
}

void TMainWindow::RunEnded(bool success, const std::string& message) {
  queue_.Post([this, success, message] {
    controls_.EndRun(success);
    status_text_ = message;
    SyncButtonStates();
  });
}

bool TMainWindow::AskYesNo(const std::string& caption, const std::string& text) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  bool queued = queue_.Post([this, answer, caption, text] {
    // A closing window asks nothing: the answer is No.
    int choice = closing_ ? IDNO
                          : MessageBoxW(window_, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(),
                                        MB_YESNO | MB_ICONQUESTION);
    answer->set_value(choice == IDYES);
  });
  answer.reset();  // only the queued question holds the promise: dropping it answers No
  bool yes = false;
  if (queued) {
    try {
      yes = result.get();
    } catch (const std::future_error&) {
      yes = false;  // the window closed before the question was shown
    }
  }
  return yes;
}

void TMainWindow::RequestClose() {
  queue_.Post([this] { PostMessageW(window_, WM_PATCHER, 0, 0); });
}

void TMainWindow::FlashIfInactive() {
  queue_.Post([this] { Flash(flash_.FlashIfInactive()); });
}

}  // namespace vorn
