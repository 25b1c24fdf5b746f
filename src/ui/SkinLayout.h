// Where the window's controls go and how they look, decided from the local settings alone. The window
// builds its controls from this; sizes that depend on pictures (buttons, the image progress bar, the
// background) are known only once the pictures are decoded and are added by the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "startup/Options.h"
#include "ui/ButtonCommand.h"
#include "ui/WindowRegion.h"

namespace vorn {

enum class BorderStyle { kNone, kSingle, kSizeable };
enum class TextAlignment { kLeft, kCenter, kRight };

// The window's design size, kept when no background picture could be shown.
constexpr int32_t kDesignWidth = 450;
constexpr int32_t kDesignHeight = 542;
// The status line has no height setting; this is its design height.
constexpr int32_t kStatusHeight = 13;

// An image button: its three picture names and the top-left corner of its picture.
struct TImageButtonPlace {
  std::string normal, hover, down;
  int32_t left = 0, top = 0;
};

struct TCustomButtonPlace {
  TImageButtonPlace place;
  TButtonData data;
  // Mode 5 makes a launch button, hidden until a run ends; the others work throughout.
  bool IsLaunch() const { return data.Mode == 5; }
};

struct TStarClonePlace {
  std::string name;  // "SButton_" and the entry's 0-based index
  TImageButtonPlace place;
  std::string file, parameter;
};

struct TGradientBar {
  TRect bounds;
  uint32_t back_color, back_color_end, bar_color, bar_color_end;  // red in the low byte
};

struct TSkinLayout {
  BorderStyle border = BorderStyle::kSingle;
  bool auto_size = true;
  uint32_t width = 0, height = 0;  // asked for; with auto_size the window follows its content
  std::string title;
  bool movable = true;        // dragged by its surface
  bool fade_on_drag = false;  // the fade timer runs

  std::string background;  // entry name

  bool image_progress_bar = false;
  TGradientBar gradient_bar;          // when !image_progress_bar
  std::string bar_back, bar_front;    // when image_progress_bar: entry names
  int32_t bar_left = 0, bar_top = 0;  // of both images

  TRect status;  // the status line's height is kStatusHeight
  TextAlignment status_alignment = TextAlignment::kCenter;
  uint32_t status_color = 0;

  std::string news_address;
  TRect news;

  TImageButtonPlace start, exit, cancel;
  std::vector<TCustomButtonPlace> custom_buttons;  // in settings order, later ones drawn above
  std::vector<TStarClonePlace> star_clones;
};

BorderStyle BorderStyleFrom(std::string_view window_style);
TextAlignment AlignmentFrom(std::string_view status_alignment);

TSkinLayout SkinLayoutFrom(const TOptions& options);

struct TSize {
  int32_t width = 0, height = 0;
  bool operator==(const TSize&) const = default;
};

struct TPoint {
  int32_t x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
};

// The window's top-left corner that centres a background of the given size on the screen (halves
// truncated toward zero, so a background larger than the screen gives a negative corner).
TPoint CentredPlacement(int32_t screen_width, int32_t screen_height, TSize background);

// The client size of a window that sizes itself to its content: the right-most and bottom-most edge of
// its visible controls.
TSize ContentSize(const std::vector<TRect>& visible_controls);

}  // namespace vorn
