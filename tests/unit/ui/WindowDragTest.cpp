/*
 * Checks the window drag and the fade that goes with it without a real window, by feeding mouse
 * events and ticks in as plain calls. A drag begins at MouseDown, yields offsets from MouseMove
 * and ends at MouseUp; Active reports it in between. The fader is stepped by Tick, which takes
 * whether a drag is on and returns the new opacity, so the tests compare exact sequences.
 */
#include "ui/WindowDrag.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct ShiftCase {
  ShiftState shift;
  bool drags;
};

class DragShiftStates : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(DragShiftStates, OnlyTheLeftButtonAloneDrags) {
  TWindowDrag drag(true);
  drag.MouseDown(GetParam().shift, 10, 10);
  EXPECT_EQ(drag.Active(), GetParam().drags);
  EXPECT_EQ(drag.MouseMove(GetParam().shift, 15, 7).has_value(), GetParam().drags);
}

// The buttons and keys of a case, as "Left_Ctrl".
std::string ShiftName(const ::testing::TestParamInfo<ShiftCase>& info) {
  const std::pair<ShiftState, const char*> words[] = {
      {kLeftButton, "Left"}, {kRightButton, "Right"}, {kMiddleButton, "Middle"},    {kShiftKey, "Shift"},
      {kCtrlKey, "Ctrl"},    {kAltKey, "Alt"},        {kDoubleClick, "DoubleClick"}};
  std::string name;
  // Flags are joined in table order, so kLeftButton | kCtrlKey gives "Left_Ctrl". GoogleTest needs
  // these names to be unique and not empty, so a case with a new flag needs a word here.
  for (auto [flag, word] : words)
    if (info.param.shift & flag) name += name.empty() ? word : std::string("_") + word;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DragShiftStates,
                         ::testing::Values(ShiftCase{kLeftButton, true},
                                           ShiftCase{kLeftButton | kCtrlKey, false},
                                           ShiftCase{kLeftButton | kShiftKey, false},
                                           ShiftCase{kLeftButton | kAltKey, false},
                                           ShiftCase{kLeftButton | kRightButton, false},
                                           ShiftCase{kLeftButton | kDoubleClick, false},
                                           ShiftCase{kRightButton, false}, ShiftCase{kMiddleButton, false}),
                         ShiftName);

TEST(WindowDrag, MovesByThePointerOffsetFromTheMouseDownPoint) {
  TWindowDrag drag(true);
  drag.MouseDown(kLeftButton, 100, 50);
  EXPECT_EQ(drag.MouseMove(kLeftButton, 103, 45), (TOffset{3, -5}));
  // After the window moved the pointer sits at the origin again in the control's coordinates.
  EXPECT_EQ(drag.MouseMove(kLeftButton, 100, 50), (TOffset{0, 0}));
  drag.MouseUp();
  EXPECT_FALSE(drag.Active());
  // The pointer is 20 and 10 away from the old mouse-down point, yet a released drag yields no
  // offset.
  EXPECT_FALSE(drag.MouseMove(0, 120, 60));
}

TEST(WindowDrag, ImmovableWindowStillFadesButDoesNotMove) {
  TWindowDrag drag(false);
  drag.MouseDown(kLeftButton, 100, 50);
  EXPECT_TRUE(drag.Active());
  // Tests for a missing value: a zero offset would fail here.
  EXPECT_FALSE(drag.MouseMove(kLeftButton, 130, 50));
}

TEST(Fader, FadesToFirstValueNotAbove150AndRecoversToOpaque) {
  TFader fader;
  std::vector<int> down, up;
  for (int tick = 0; tick < 12; ++tick) down.push_back(fader.Tick(true));
  // 155 is still above 150, so one more step of 10 follows, and 145 then holds.
  EXPECT_EQ(down, (std::vector<int>{245, 235, 225, 215, 205, 195, 185, 175, 165, 155, 145, 145}));
  for (int tick = 0; tick < 12; ++tick) up.push_back(fader.Tick(false));
  EXPECT_EQ(up, (std::vector<int>{155, 165, 175, 185, 195, 205, 215, 225, 235, 245, 255, 255}));
}

TEST(Fader, ReleasedMidwayClimbsBackAndStaysOpaqueWithoutDrag) {
  TFader fader;
  EXPECT_EQ(fader.Tick(false), 255);
  fader.Tick(true);
  fader.Tick(true);
  // Two ticks took it to 235, so the climb resumes from there.
  EXPECT_EQ(fader.Tick(false), 245);
  EXPECT_EQ(fader.Tick(false), 255);
  EXPECT_EQ(fader.Tick(false), 255);
}

}  // namespace
}  // namespace vorn
