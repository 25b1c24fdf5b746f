/*
 * Drives TWindowControls through the life of the window, from created to running, ended and
 * closing, and compares the state of the five run buttons and the progress bar after the steps. No
 * real window is involved.
 */
#include "ui/WindowControls.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The first flag is visibility and the second is whether the button is enabled. Comparison covers
// both, so a hidden button still has to carry the right enabled flag.
constexpr TControlState kShown{true, true};
constexpr TControlState kShownDisabled{true, false};
constexpr TControlState kHidden{false, true};

struct Expected {
  TControlState start, exit, cancel, star_clone, launch;
  bool progress_bar;
};

void ExpectControls(const TWindowControls& controls, const Expected& expected) {
  EXPECT_EQ(controls.Button(RunButton::kStart), expected.start);
  EXPECT_EQ(controls.Button(RunButton::kExit), expected.exit);
  EXPECT_EQ(controls.Button(RunButton::kCancel), expected.cancel);
  EXPECT_EQ(controls.Button(RunButton::kStarClone), expected.star_clone);
  EXPECT_EQ(controls.Button(RunButton::kLaunch), expected.launch);
  EXPECT_EQ(controls.ProgressBarVisible(), expected.progress_bar);
}

TEST(WindowControls, CreatedThenRunningThenEndedWithSuccess) {
  TWindowControls controls;
  EXPECT_EQ(controls.State(), WindowState::kCreated);
  ExpectControls(controls, {kShown, kShown, kShown, kShown, kHidden, true});

  controls.BeginRun();
  EXPECT_EQ(controls.State(), WindowState::kRunning);
  ExpectControls(controls, {kHidden, kHidden, kShown, kHidden, kHidden, true});

  controls.EnableButton(RunButton::kCancel, false);  // a patch is being applied
  controls.EndRun(true);
  EXPECT_EQ(controls.State(), WindowState::kEnded);
  // Cancel is hidden but keeps the disabled flag set before the run ended: EndRun does not enable
  // it again.
  ExpectControls(controls, {kShown, kShown, {false, false}, kShown, kShown, false});
}

TEST(WindowControls, FailureLeavesOnlyExitUsableAndUndoesEarlierSuccess) {
  TWindowControls controls;
  controls.BeginRun();
  controls.EndRun(true);
  controls.EndRun(false);
  ExpectControls(controls, {kShownDisabled, kShown, kHidden, kShownDisabled, kShownDisabled, false});
}

TEST(WindowControls, CloseIsRefusedWhilePatchIsApplied) {
  TWindowControls controls;
  controls.BeginRun();
  // The argument says whether a patch is being applied. A refusal leaves the state alone;
  // acceptance moves it to kClosing.
  EXPECT_FALSE(controls.CloseQuery(true));
  EXPECT_EQ(controls.State(), WindowState::kRunning);
  EXPECT_TRUE(controls.CloseQuery(false));
  EXPECT_EQ(controls.State(), WindowState::kClosing);
}

}  // namespace
}  // namespace vorn
