/*
 * Pins two rules: how a button's settings become an effect with its text, and how a number is read
 * out of a control's name. Table rows are turned into separately named tests, so each row needs a
 * name of its own within its table. Each call gets its whole input as arguments, so the order of
 * the tests does not matter.
 */
#include "ui/ButtonCommand.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace vorn {
namespace {

struct CustomCase {
  uint8_t mode;
  // Modes 0 to 4 run with false and so must work before anything is ready; 6, 7 and 255 run with
  // true, so kNothing there comes from the mode itself.
  bool ready;
  TButtonCommand expected;
};

class CustomButtons : public ::testing::TestWithParam<CustomCase> {};

TEST_P(CustomButtons, DoWhatTheirModeSays) {
  TButtonData data{GetParam().mode, "C:\\Games\\Other Game\\play.exe", "-window 1"};
  // The cast to int makes a failure print the mode as a number; a uint8_t would be streamed as a
  // character.
  EXPECT_EQ(CustomButtonCommand(data, GetParam().ready), GetParam().expected) << int(GetParam().mode);
}

// Must stay the same text as the literal in the test above, because the expected commands are
// built from it.
const std::string kAction = "C:\\Games\\Other Game\\play.exe";

INSTANTIATE_TEST_SUITE_P(
    Table, CustomButtons,
    ::testing::Values(CustomCase{0, false, {ButtonEffect::kOpenAddress, kAction}},
                      CustomCase{1, false, {ButtonEffect::kOpenDocument, kAction}},
                      CustomCase{2, false, {ButtonEffect::kShowMessage, kAction}},
                      CustomCase{3, false, {ButtonEffect::kMinimise, ""}},
                      CustomCase{4, false, {ButtonEffect::kClose, ""}},
                      CustomCase{5, false, {ButtonEffect::kNothing, ""}},
                      CustomCase{5, true, {ButtonEffect::kLaunchAndClose, "\"" + kAction + "\" -window 1"}},
                      CustomCase{6, true, {ButtonEffect::kNothing, ""}},
                      CustomCase{7, true, {ButtonEffect::kNothing, ""}},
                      CustomCase{255, true, {ButtonEffect::kNothing, ""}}),
    [](const auto& info) {
      // The suffix is needed because mode 5 appears twice, as Mode5_NotReady and Mode5_Ready.
      return "Mode" + std::to_string(info.param.mode) + (info.param.ready ? "_Ready" : "_NotReady");
    });

TEST(LaunchCommand, QuotesTheProgramAndLaunchesOnlyAfterSuccess) {
  EXPECT_EQ(LaunchCommand(true, "game.exe", "1rag1"),
            (TButtonCommand{ButtonEffect::kLaunchAndClose, "\"game.exe\" 1rag1"}));
  // With an empty parameter the space after the closing quote stays.
  EXPECT_EQ(LaunchCommand(true, "game.exe", ""),
            (TButtonCommand{ButtonEffect::kLaunchAndClose, "\"game.exe\" "}));
  EXPECT_EQ(LaunchCommand(false, "game.exe", "1rag1").effect, ButtonEffect::kNothing);
}

struct IndexCase {
  const char* name;
  uint8_t index;
};

class ButtonIndices : public ::testing::TestWithParam<IndexCase> {};

// Whatever follows the first underscore must be a number as a whole: "1_2" and "B_3" give 0. A
// result past 255 wraps, 300 - 256 = 44, but 99999999999 gives 0 and not its low byte 255.
TEST_P(ButtonIndices, ComeFromTheNumberAfterTheFirstUnderscore) {
  EXPECT_EQ(ButtonIndexFromName(GetParam().name), GetParam().index) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonIndices,
                         ::testing::Values(IndexCase{"SButton_0", 0}, IndexCase{"SButton_17", 17},
                                           IndexCase{"SButton_254", 254}, IndexCase{"SButton_256", 0},
                                           IndexCase{"SButton_300", 44}, IndexCase{"SButton", 0},
                                           IndexCase{"SButton_", 0}, IndexCase{"SButton_x1", 0},
                                           IndexCase{"SButton_1_2", 0}, IndexCase{"A_B_3", 0},
                                           IndexCase{"SButton_99999999999", 0}),
                         [](const auto& info) { return test::CaseName(info.param.name); });

}  // namespace
}  // namespace vorn
