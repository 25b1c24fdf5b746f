/*
 * Drives the choice of tracks with a scripted source: a first track, then a new pick at each
 * reported stop while looping is on.
 */
#include "ui/BackgroundMusic.h"

#include <gtest/gtest.h>

#include <deque>

namespace vorn {
namespace {

// Hands out the given picks in order, then empty texts.
std::function<std::string()> Picks(std::deque<std::string> picks) {
  return [picks]() mutable {
    if (picks.empty()) return std::string();
    std::string next = picks.front();
    picks.pop_front();
    return next;
  };
}

TEST(BackgroundMusic, NoMusicCreatesNoPlayer) {
  EXPECT_FALSE(TBackgroundMusic(Picks({}), true).FirstTrack());
}

TEST(BackgroundMusic, LoopingPicksAnewAtEachStop) {
  TBackgroundMusic music(Picks({"C:\\game\\a.mp3", "C:\\game\\b.mp3", "C:\\game\\a.mp3"}), true);
  EXPECT_EQ(music.FirstTrack(), "C:\\game\\a.mp3");
  // A state other than stopped must not use up a pick, or the next line would get a.mp3.
  EXPECT_FALSE(music.NextTrack(3));  // playing
  EXPECT_EQ(music.NextTrack(TBackgroundMusic::kStopped), "C:\\game\\b.mp3");
  EXPECT_EQ(music.NextTrack(TBackgroundMusic::kStopped), "C:\\game\\a.mp3");
}

TEST(BackgroundMusic, WithoutLoopPlaysOnce) {
  // The second pick is there so that the refusal comes from the loop flag, not from a lack of
  // tracks.
  TBackgroundMusic music(Picks({"a.mp3", "a.mp3"}), false);
  EXPECT_EQ(music.FirstTrack(), "a.mp3");
  EXPECT_FALSE(music.NextTrack(TBackgroundMusic::kStopped));
}

}  // namespace
}  // namespace vorn
