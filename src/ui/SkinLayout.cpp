/*
 * Translates the flat local options into the layout the window is built from: texts become enum
 * values, and positions with sizes become rectangles. Two further helpers work on sizes known
 * later, one centring a background on the screen and one measuring the visible controls. Nothing
 * here loads a picture or keeps state between calls.
 */
#include "ui/SkinLayout.h"

#include <algorithm>

namespace vorn {
namespace {

TImageButtonPlace PlaceOf(const TButton& button) {
  return {button.NormalName, button.HoverName, button.DownName, button.Left, button.Top};
}

TRect Bounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}

}  // namespace

// The match is exact and case-sensitive; any other text, the empty one included, gives the single
// border.
BorderStyle BorderStyleFrom(std::string_view window_style) {
  if (window_style == "none") return BorderStyle::kNone;
  if (window_style == "sizeable") return BorderStyle::kSizeable;
  return BorderStyle::kSingle;
}

// Any text other than exactly "left" or "right" is centred.
TextAlignment AlignmentFrom(std::string_view status_alignment) {
  if (status_alignment == "left") return TextAlignment::kLeft;
  if (status_alignment == "right") return TextAlignment::kRight;
  return TextAlignment::kCenter;
}

TSkinLayout SkinLayoutFrom(const TOptions& o) {
  TSkinLayout layout;
  layout.border = BorderStyleFrom(o.window_style);
  layout.auto_size = o.windows_autosize;
  layout.width = o.window_width;
  layout.height = o.window_height;
  layout.title = o.Title;
  layout.movable = o.window_handle_move;
  layout.fade_on_drag = o.FadeOnDrag;
  layout.background = o.background_file;

  layout.image_progress_bar = o.NewProgressBar;
  // The settings of both kinds of bar are filled in whichever is chosen; `image_progress_bar`
  // tells which ones apply.
  layout.gradient_bar = {
      Bounds(o.progress_bar_left, o.progress_bar_top, o.progress_bar_width, o.progress_bar_height),
      o.progress_bar_backcolor, o.progress_bar_backcolor_end, o.progress_bar_barcolor,
      o.progress_bar_barcolor_end};
  layout.bar_back = o.ProgressBar_back;
  layout.bar_front = o.ProgressBar_front;
  layout.bar_left = o.progress_bar_left;
  layout.bar_top = o.progress_bar_top;

  layout.status = Bounds(o.status_left, o.status_top, o.status_width, kStatusHeight);
  layout.status_alignment = AlignmentFrom(o.status_alignment);
  layout.status_color = o.status_color;

  // The two parts are joined as they stand, with no slash added between them.
  layout.news_address = o.base_url + o.notice_file;
  layout.news = Bounds(o.notice_left, o.notice_top, o.notice_width, o.notice_height);

  layout.start = {o.start_normal, o.start_hover, o.start_down, o.start_left, o.start_top};
  layout.exit = {o.exit_normal, o.exit_hover, o.exit_down, o.exit_left, o.exit_top};
  layout.cancel = {o.cancel_normal, o.cancel_hover, o.cancel_down, o.cancel_left, o.cancel_top};
  for (const TButton& button : o.SkinButtons) {
    layout.custom_buttons.push_back({PlaceOf(button), {button.Mode, button.Action, button.Parameter}});
  }
  // The index goes into the name, so reordering the entries in the settings renames the buttons.
  for (size_t i = 0; i < o.StarCloneButtons.size(); ++i) {
    const TButton& button = o.StarCloneButtons[i];
    layout.star_clones.push_back(
        {"SButton_" + std::to_string(i), PlaceOf(button), button.FileName, button.Parameter});
  }
  return layout;
}

// A 450 × 542 background on a 1920 × 1080 screen goes to (735, 269).
TPoint CentredPlacement(int32_t screen_width, int32_t screen_height, TSize background) {
  return {(screen_width - background.width) / 2, (screen_height - background.height) / 2};
}

// Edges are measured from the client origin, so the space left of and above the controls is
// included. Right edges 200 and 450 with bottoms 542 and 300 give 450 × 542, mixing two controls.
// An empty list gives 0 × 0.
TSize ContentSize(const std::vector<TRect>& visible_controls) {
  TSize size;
  for (const TRect& control : visible_controls) {
    size.width = std::max(size.width, control.right);
    size.height = std::max(size.height, control.bottom);
  }
  return size;
}

}  // namespace vorn
