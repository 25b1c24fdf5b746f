/*
 * Checks how the text of the settings file becomes the positions, sizes, colours and words that
 * lay out the patcher window. Layout parses a piece of settings text and hands back the finished
 * layout, so defaults and explicit settings are tested along the same path. The remaining tests
 * cover the small calculations next to it: words to enum values, centring, window content size and
 * progress bar width. One test compares the written guide with the code, so a changed default must
 * be changed in both.
 */
#include "ui/SkinLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/CaseName.h"
#include "support/GuideTables.h"
#include "ui/ImageProgress.h"

namespace vorn {
namespace {

// Builds the options anew for each call, so no setting carries over from one test to another. The
// folder is a fixed text.
TSkinLayout Layout(std::string_view conf) {
  return SkinLayoutFrom(TOptions(conf, "C:\\game\\"));
}

TEST(SkinLayout, EmptySettingsGiveTheDefaultWindow) {
  TSkinLayout layout = Layout("");
  EXPECT_EQ(layout.border, BorderStyle::kSingle);
  EXPECT_TRUE(layout.auto_size);
  EXPECT_EQ(layout.width, 456u);
  EXPECT_EQ(layout.height, 567u);
  EXPECT_EQ(layout.title, "Vorn Patcher");
  EXPECT_TRUE(layout.movable);
  EXPECT_FALSE(layout.fade_on_drag);
  EXPECT_FALSE(layout.image_progress_bar);
  // Settings give left, top, width and height, whereas TRect holds left, top, right and bottom;
  // hence the sums, here a right edge of 23 + 343 = 366 and a bottom edge of 486 + 10 = 496.
  EXPECT_EQ(layout.gradient_bar.bounds, (TRect{23, 486, 23 + 343, 486 + 10}));
  EXPECT_EQ(layout.gradient_bar.back_color, 10350319u);
  EXPECT_EQ(layout.gradient_bar.back_color_end, 12775921u);
  EXPECT_EQ(layout.gradient_bar.bar_color, 7263664u);
  EXPECT_EQ(layout.gradient_bar.bar_color_end, 8445386u);
  EXPECT_EQ(layout.status, (TRect{15, 498, 15 + 369, 498 + kStatusHeight}));
  EXPECT_EQ(layout.status_alignment, TextAlignment::kCenter);
  EXPECT_EQ(layout.status_color, 0u);
  EXPECT_EQ(layout.news, (TRect{21, 217, 21 + 347, 217 + 250}));
  EXPECT_EQ(layout.news_address, "");
  EXPECT_EQ(layout.start.left, 383);
  EXPECT_EQ(layout.start.top, 211);
  EXPECT_EQ(layout.exit.top, 244);
  EXPECT_EQ(layout.cancel.top, 211);
  EXPECT_TRUE(layout.custom_buttons.empty());
  EXPECT_TRUE(layout.star_clones.empty());
}

TEST(SkinLayout, PlacesEveryControlFromItsSettings) {
  // The pieces join into one text, even where a word is split between two literals, so each
  // setting needs its own "\n". Both [Skin] and [Star Clone] have keys named buttons and
  // button1_parameter; the section keeps them apart.
  TSkinLayout layout = Layout(
      "[URL]\nbase_url=http://vorn.example/patch/\nnotice_file=news.html\n"
      "[Skin]\nwindow_style=Sizeable\nwindows_autosize=false\nwindow_width=640\nwindow_height=480\n"
      "window_handle_move=false\nNewProgressBar=true\nProgressBar_back=back.png\nProgressBar_front=front."
      "bmp\n"
      "progress_bar_left=30\nprogress_bar_top=400\nstatus_width=200\nstatus_alignment=RIGHT\nstatus_left=5\n"
      "status_top=450\nstatus_color=#4C7D7E\nnotice_width=300\nnotice_height=200\nnotice_left=10\nnotice_top="
      "20\n"
      "start_normal=s.png\nstart_hover=sh.png\nstart_down=sd.png\nstart_left=500\nstart_top=410\n"
      "buttons=3\nbutton1_mode=5\nbutton1_action=other.exe\nbutton1_parameter=-x\nbutton1_left=1\nbutton1_"
      "top=2\n"
      "button2_mode=0\nbutton2_action=http://vorn.example/\nbutton3_mode=5\n"
      "[Star Clone]\nbuttons=2\nbutton1_normal=a.png\nbutton1_file=setup.exe\nbutton1_parameter=/s\n"
      "button2_left=70\nbutton2_top=80\n"
      "[Misc]\nTitle=My Server\nFadeOnDrag=true\n");
  EXPECT_EQ(layout.border, BorderStyle::kSizeable);
  EXPECT_FALSE(layout.auto_size);
  EXPECT_EQ(layout.width, 640u);
  EXPECT_EQ(layout.height, 480u);
  EXPECT_EQ(layout.title, "My Server");
  EXPECT_FALSE(layout.movable);
  EXPECT_TRUE(layout.fade_on_drag);
  EXPECT_TRUE(layout.image_progress_bar);
  EXPECT_EQ(layout.bar_back, "back.png");
  EXPECT_EQ(layout.bar_front, "front.bmp");
  EXPECT_EQ(layout.bar_left, 30);
  EXPECT_EQ(layout.bar_top, 400);
  EXPECT_EQ(layout.status, (TRect{5, 450, 205, 450 + kStatusHeight}));
  EXPECT_EQ(layout.status_alignment, TextAlignment::kRight);
  // The setting is written red, green, blue, but the stored number has red in the low byte:
  // #4C7D7E becomes 0x7E7D4C.
  EXPECT_EQ(layout.status_color, 0x7E7D4Cu);
  // The address is base_url followed directly by notice_file; the slash between them comes from
  // the end of base_url.
  EXPECT_EQ(layout.news_address, "http://vorn.example/patch/news.html");
  EXPECT_EQ(layout.news, (TRect{10, 20, 310, 220}));
  EXPECT_EQ(layout.start.normal, "s.png");
  EXPECT_EQ(layout.start.hover, "sh.png");
  EXPECT_EQ(layout.start.down, "sd.png");
  EXPECT_EQ(layout.start.left, 500);

  // Must stop the test on a wrong count, because the lines below index the list. The settings
  // count buttons from 1 and the list from 0, so button1 is element 0. The third button has
  // nothing but a mode and still gets its place.
  ASSERT_EQ(layout.custom_buttons.size(), 3u);
  const TCustomButtonPlace& launch = layout.custom_buttons[0];
  // The modes are 5, 0 and 5, and mode 5 is the one that launches a program.
  EXPECT_TRUE(launch.IsLaunch());
  EXPECT_EQ(launch.data.Action, "other.exe");
  EXPECT_EQ(launch.data.Parameter, "-x");
  EXPECT_EQ(launch.place.left, 1);
  EXPECT_EQ(launch.place.top, 2);
  EXPECT_FALSE(layout.custom_buttons[1].IsLaunch());
  EXPECT_TRUE(layout.custom_buttons[2].IsLaunch());

  ASSERT_EQ(layout.star_clones.size(), 2u);
  EXPECT_EQ(layout.star_clones[0].name, "SButton_0");
  EXPECT_EQ(layout.star_clones[0].place.normal, "a.png");
  EXPECT_EQ(layout.star_clones[0].file, "setup.exe");
  EXPECT_EQ(layout.star_clones[0].parameter, "/s");
  EXPECT_EQ(layout.star_clones[1].name, "SButton_1");
  // The name must lead back to the position in the list: button2 is element 1, is named SButton_1
  // and yields index 1 again.
  EXPECT_EQ(ButtonIndexFromName(layout.star_clones[1].name), 1);
  EXPECT_EQ(layout.star_clones[1].place.left, 70);
  EXPECT_EQ(layout.star_clones[1].place.top, 80);
}

// One word goes to both functions, so each row also shows that a word meant for one setting gives
// the default for the other: "left" still means a single border.
struct WordCase {
  const char* text;
  BorderStyle border;
  TextAlignment alignment;
};

class SettingWords : public ::testing::TestWithParam<WordCase> {};

// Both settings arrive lower-cased; any other word gives the single border and centred text.
TEST_P(SettingWords, ChooseBorderAndAlignment) {
  EXPECT_EQ(BorderStyleFrom(GetParam().text), GetParam().border);
  EXPECT_EQ(AlignmentFrom(GetParam().text), GetParam().alignment);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingWords,
                         ::testing::Values(WordCase{"none", BorderStyle::kNone, TextAlignment::kCenter},
                                           WordCase{"single", BorderStyle::kSingle, TextAlignment::kCenter},
                                           WordCase{"sizeable", BorderStyle::kSizeable,
                                                    TextAlignment::kCenter},
                                           WordCase{"dialog", BorderStyle::kSingle, TextAlignment::kCenter},
                                           WordCase{"left", BorderStyle::kSingle, TextAlignment::kLeft},
                                           WordCase{"right", BorderStyle::kSingle, TextAlignment::kRight},
                                           WordCase{"middle", BorderStyle::kSingle, TextAlignment::kCenter},
                                           WordCase{"", BorderStyle::kSingle, TextAlignment::kCenter}),
                         [](const auto& info) { return test::CaseName(info.param.text); });

// The guide says in words what an empty border or alignment setting gives: "empty (single)", "empty
// (centred)".
TEST(SkinLayoutGuide, NamesWhatTheEmptyWordsGive) {
  std::map<std::string, std::string> stated;
  // Rows of the guide that describe several keys at once are skipped, so a setting checked below
  // needs a row of its own.
  for (const GuideRow& row : GuideRows("### [Skin]", "### [Star Clone]"))
    if (row.keys.size() == 1) stated[row.keys[0]] = row.defaults[0];
  // These words are indexed by the enum's numeric value, so their order must follow the order of
  // BorderStyle, and that of the next list TextAlignment.
  const char* const kBorders[] = {"none", "single", "sizeable"};
  const char* const kAlignments[] = {"left", "centred", "right"};
  // If the guide has no such row, the map lookup gives an empty string and the comparison fails.
  EXPECT_EQ(stated["window_style"],
            std::string("empty (") + kBorders[static_cast<int>(BorderStyleFrom(""))] + ")");
  EXPECT_EQ(stated["status_alignment"],
            std::string("empty (") + kAlignments[static_cast<int>(AlignmentFrom(""))] + ")");
}

TEST(SkinLayout, CentresTheBackgroundTruncatingTowardZero) {
  // A design size of 450 by 542 gives (1920 - 450) / 2 = 735 and (1080 - 542) / 2 = 269.
  EXPECT_EQ(CentredPlacement(1920, 1080, {kDesignWidth, kDesignHeight}), (TPoint{735, 269}));
  // Odd remainders lose their half: 701 / 2 gives 350 and 501 / 2 gives 250.
  EXPECT_EQ(CentredPlacement(801, 601, {100, 100}), (TPoint{350, 250}));
  // Larger than the screen: -101 / 2 is -50, not -51.
  EXPECT_EQ(CentredPlacement(800, 600, {901, 701}), (TPoint{-50, -50}));
}

TEST(SkinLayout, ContentSizeReachesTheFarthestVisibleControl) {
  // The right and bottom edges are maximised separately: 480 comes from the second rectangle and
  // 600 from the third. With no rectangles the size is zero.
  EXPECT_EQ(ContentSize({{0, 0, 450, 542}, {383, 211, 480, 240}, {21, 217, 368, 600}}), (TSize{480, 600}));
  EXPECT_EQ(ContentSize({}), (TSize{0, 0}));
}

struct BarCase {
  uint32_t position, maximum, full_width, expected;
};

class FrontBar : public ::testing::TestWithParam<BarCase> {};

// The width is position * full_width / maximum, rounded down and limited to full_width; 1 * 200 /
// 3 gives 66. A maximum of 0 must give 0, whatever the position, as there is nothing to divide by.
// For the largest row the product is 0xFFFFFFFF * 1000, which needs more than 32 bits before the
// division brings it back to 1000.
TEST_P(FrontBar, IsCutToThePartDone) {
  EXPECT_EQ(FrontBarWidth(GetParam().position, GetParam().maximum, GetParam().full_width),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FrontBar,
                         ::testing::Values(BarCase{50, 100, 200, 100}, BarCase{100, 100, 200, 200},
                                           BarCase{1, 3, 200, 66},  // rounded down
                                           BarCase{0, 0, 200, 0}, BarCase{5, 0, 200, 0},
                                           BarCase{150, 100, 200, 200},  // never beyond the full width
                                           // 32-bit arithmetic would overflow on downloads this large
                                           BarCase{0xFFFFFFFF, 0xFFFFFFFF, 1000, 1000},
                                           BarCase{0x80000000, 0xFFFFFFFF, 1000, 500}),
                         [](const auto& info) {
                           // The rows have no label, so the three inputs together form the name;
                           // two rows with the same inputs would clash.
                           return "Position" + std::to_string(info.param.position) + "_Maximum" +
                                  std::to_string(info.param.maximum) + "_Width" +
                                  std::to_string(info.param.full_width);
                         });

}  // namespace
}  // namespace vorn
