/*
 * Covers the two decisions about the news box: whether it is shown after its page has loaded, and
 * which address a clicked element leads to. Visibility depends on the order of the navigation
 * events, so those tests feed events to a fresh box and look at the result after each step. The
 * address rules are a plain function from HTML text to an optional address, tested by table.
 */
#include "ui/NewsBox.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace vorn {
namespace {

TEST(NewsBox, ShownByFirstCompletedNavigationWithoutEarlierError) {
  TNewsBox box;
  EXPECT_FALSE(box.Visible());
  EXPECT_TRUE(box.NavigateComplete());
  EXPECT_TRUE(box.Visible());
  box.NavigateError();  // a later error only stops the border removal
  // The error is remembered: this completion returns false, while the box that was already shown
  // stays visible.
  EXPECT_FALSE(box.NavigateComplete());
  EXPECT_TRUE(box.Visible());
}

TEST(NewsBox, NeverShownAfterTheFirstNavigationFailed) {
  TNewsBox box;
  // The error has to come before the first completion; that completion then neither returns true
  // nor shows the box.
  box.NavigateError();
  EXPECT_FALSE(box.NavigateComplete());
  EXPECT_FALSE(box.Visible());
}

struct LinkCase {
  const char* name;
  const char* html;
  // Holds no value when the element gives no usable address.
  std::optional<std::string> address;
};

class NewsLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NewsLinks, ComeFromTheActiveElementsHref) {
  EXPECT_EQ(NewsLinkAddress(GetParam().html), GetParam().address) << GetParam().html;
}

// The refused rows fall into two groups: markup in which no address is found, such as a missing
// "href=" or ">", and addresses that are found but are not web addresses, such as file:,
// javascript: or a local path.
INSTANTIATE_TEST_SUITE_P(
    Table, NewsLinks,
    ::testing::Values(
        LinkCase{"QuotedWithTarget", "<a href=\"http://vorn.example/news?id=4\" target=\"_blank\">News</a>",
                 "http://vorn.example/news?id=4"},
        LinkCase{"UpperCaseTagAndScheme", "<A href=\"HTTPS://vorn.example/\">x</A>", "HTTPS://vorn.example/"},
        // An unquoted address keeps everything up to the ">".
        LinkCase{"Unquoted", "<a href=http://vorn.example/a target=_blank>x</a>",
                 "http://vorn.example/a target=_blank"},
        LinkCase{"FirstOfTwo", "<a class=\"x\" href=\"http://a/\" href=\"http://b/\">", "http://a/"},
        LinkCase{"UpperCaseHref", "<a HREF=\"http://vorn.example/\">x</a>",
                 std::nullopt},  // "href=" is matched case-sensitively
        LinkCase{"NoHref", "<body onload=\"window.open()\">", std::nullopt},
        LinkCase{"TagNotClosed", "<a href=\"http://vorn.example/\"", std::nullopt},  // no ">": nothing
        LinkCase{"EmptyAddress", "<a href=\"\">x</a>", std::nullopt},
        // Only web addresses leave the news box: the page must not start programs or open local files.
        LinkCase{"FileAddress", "<a href=\"file:///C:/Windows/System32/calc.exe\">x</a>", std::nullopt},
        LinkCase{"LocalPath", "<a href=\"C:\\Windows\\System32\\cmd.exe\">x</a>", std::nullopt},
        LinkCase{"Script", "<a href=\"javascript:alert(1)\">x</a>", std::nullopt},
        LinkCase{"SingleQuotes", "<a href='http://vorn.example/'>x</a>", std::nullopt}),
    test::NameMember());

}  // namespace
}  // namespace vorn
