/*
 * Checks a button's pictures from loading to display. A map of named entries stands in for the
 * block; the loader reads up to three pictures from it and derives the disabled one from the
 * normal one. The face then picks which to show as mouse, click and enable calls arrive, and keeps
 * the current one when the hover or pressed picture is missing.
 */
#include "ui/ButtonFace.h"

#include <gtest/gtest.h>

#include <map>

#include "unit/ui/ImageFiles.h"

namespace vorn {
namespace {

// One-pixel pictures told apart by their red value.
std::string Png(uint8_t red) {
  // The braces build the string from single characters, which keeps the zero bytes.
  return test::EncodePng(1, 1, 8, 2, {std::string{char(red), 0, 0}});
}

ResourceReader Block(std::map<std::string, std::string> entries) {
  // The map is captured by copy, so the reader stays usable after the argument is gone.
  return [entries](const std::string& name) -> std::optional<std::string> {
    auto found = entries.find(name);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  };
}

const ResourceReader kSkin = Block({{"n.png", Png(10)}, {"h.png", Png(20)}, {"d.jpg", Png(30)}});

// Returns 0 when nothing is shown, a value none of the test pictures has.
uint8_t ShownRed(const TButtonFace& face) {
  return face.Shown() ? face.Shown()->rgba[0] : 0;
}

TEST(ButtonPictures, LoadsNamedEntriesAndDerivesTheDisabledOne) {
  TButtonPictures pictures = TButtonPictures::Load("n.png", "missing.png", "d.jpg", kSkin, true);
  ASSERT_TRUE(pictures.normal);
  EXPECT_FALSE(pictures.hover);  // not in the block
  EXPECT_FALSE(pictures.down);   // a PNG under a ".jpg" name
  ASSERT_TRUE(pictures.disabled);
  EXPECT_EQ(pictures.disabled->rgba[3], 128);

  // With false as the last argument the disabled picture has the same pixels as the normal one,
  // with no grey or fading.
  TButtonPictures star = TButtonPictures::Load("n.png", "", "", kSkin, false);
  ASSERT_TRUE(star.disabled);
  EXPECT_EQ(star.disabled->rgba, star.normal->rgba);
  EXPECT_FALSE(TButtonPictures::Load("", "", "", kSkin, true).disabled);
}

TEST(ButtonFace, FollowsThePointerAndMissingPicturesKeepTheShownOne) {
  TButtonFace face(TButtonPictures::Load("n.png", "h.png", "none.png", kSkin, true));
  EXPECT_EQ(ShownRed(face), 10);
  face.MouseEnter();
  EXPECT_EQ(ShownRed(face), 20);
  face.MouseDown();  // no pressed picture
  EXPECT_EQ(face.ShownState(), ButtonPicture::kHover);
  face.MouseLeave();
  EXPECT_EQ(face.ShownState(), ButtonPicture::kNormal);

  TButtonFace no_hover(TButtonPictures::Load("n.png", "gone.png", "", kSkin, true));
  no_hover.MouseEnter();
  EXPECT_EQ(no_hover.ShownState(), ButtonPicture::kNormal);
}

TEST(ButtonFace, DisabledIgnoresTheMouseAndEnablingShowsNormal) {
  TButtonFace face(TButtonPictures::Load("n.png", "h.png", "", kSkin, true));
  face.SetEnabled(false);
  EXPECT_EQ(face.ShownState(), ButtonPicture::kDisabled);
  EXPECT_EQ(face.Shown()->rgba[3], 128);
  int clicks = 0;
  face.MouseEnter();
  face.Click([&] { ++clicks; });
  EXPECT_EQ(face.ShownState(), ButtonPicture::kDisabled);
  EXPECT_EQ(clicks, 0);
  face.SetEnabled(true);  // the pointer may still be over it
  EXPECT_EQ(face.ShownState(), ButtonPicture::kNormal);
}

TEST(ButtonFace, ClickNotifiesThenShowsNormalUnlessTheClickDisabledIt) {
  TButtonFace face(TButtonPictures::Load("n.png", "h.png", "", kSkin, true));
  int clicks = 0;
  face.MouseEnter();
  face.Click([&] { ++clicks; });
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(face.ShownState(), ButtonPicture::kNormal);
  face.MouseUp();  // the button-up comes after the click
  EXPECT_EQ(face.ShownState(), ButtonPicture::kHover);

  face.Click(nullptr);  // no notification set: only the picture changes
  EXPECT_EQ(face.ShownState(), ButtonPicture::kNormal);

  // The notification runs before the picture changes, so it may disable the button; an
  // unconditional switch to normal afterwards would make a disabled button look enabled.
  face.Click([&] { face.SetEnabled(false); });
  EXPECT_EQ(face.ShownState(), ButtonPicture::kDisabled);
}

TEST(ButtonFace, WithoutNormalPictureShowsNothing) {
  TButtonFace face(TButtonPictures::Load("", "h.png", "", kSkin, true));
  EXPECT_EQ(face.Shown(), nullptr);
  // The disabled picture comes from the normal one, so there is none here either.
  face.SetEnabled(false);
  EXPECT_EQ(face.Shown(), nullptr);
}

}  // namespace
}  // namespace vorn
