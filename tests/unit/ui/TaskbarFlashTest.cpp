/*
 * Checks when TTaskbarFlash asks for the taskbar button to start or stop flashing, from activation
 * changes and the end of a run. Stop is requested only if a flash was started.
 */
#include "ui/TaskbarFlash.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(TaskbarFlash, RunEndingInTheBackgroundFlashesUntilActivated) {
  TTaskbarFlash flash;
  EXPECT_EQ(flash.Activated(false), FlashRequest::kNone);
  EXPECT_EQ(flash.FlashIfInactive(), FlashRequest::kStart);
  EXPECT_EQ(flash.Activated(true), FlashRequest::kStop);
  EXPECT_EQ(flash.Activated(false), FlashRequest::kNone);
  EXPECT_EQ(flash.Activated(true), FlashRequest::kNone);  // nothing flashing any more
}

// A new object counts as active, so no Activated(true) is needed first.
TEST(TaskbarFlash, RunEndingWhileActiveDoesNotFlash) {
  TTaskbarFlash flash;
  EXPECT_EQ(flash.FlashIfInactive(), FlashRequest::kNone);
  EXPECT_EQ(flash.Activated(false), FlashRequest::kNone);
  EXPECT_EQ(flash.Activated(true), FlashRequest::kNone);
  EXPECT_EQ(flash.FlashIfInactive(), FlashRequest::kNone);
}

}  // namespace
}  // namespace vorn
