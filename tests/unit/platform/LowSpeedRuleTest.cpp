#include "platform/LowSpeedRule.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Clock = LowSpeedRule::Clock;

// Drives a rule of 1000 bytes a second over 60 s as a transport does: the bytes of each 100 ms tick arrive,
// then the rule is asked. Returns when it first judged the transfer too slow, or nothing within `limit`.
std::optional<std::chrono::milliseconds> FirstTooSlow(
    const std::function<uint64_t(std::chrono::milliseconds)>& bytes_at, std::chrono::milliseconds limit) {
  LowSpeedRule rule(1000, 60s);
  const Clock::time_point start{};
  rule.Start(start);
  for (std::chrono::milliseconds now = 100ms; now <= limit; now += 100ms) {
    if (uint64_t bytes = bytes_at(now)) rule.Arrived(bytes, start + now);
    if (rule.TooSlow(start + now)) return now;
  }
  return std::nullopt;
}

TEST(LowSpeedRule, EndsATransferThatStaysBelowTheRateForAWindow) {
  struct Case {
    const char* name;
    std::function<uint64_t(std::chrono::milliseconds)> bytes_at;
    std::chrono::milliseconds earliest, latest;  // when it must be judged too slow
  };
  for (const Case& c : {
           Case{"silent", [](auto) { return 0; }, 60s, 60s},
           Case{"a byte every 50 s", [](auto now) { return now % 50s == 0ms ? 1 : 0; }, 60s, 60s},
           Case{"half the rate", [](auto) { return 50; }, 60s, 60s},
           // The burst of the first second keeps it going until the window has slid past it.
           Case{"a burst, then a trickle", [](auto now) { return now <= 1s ? 100000 : (now % 10s == 0ms); },
                60s, 67s},
           Case{"fast for five minutes, then silent", [](auto now) { return now <= 300s ? 10000 : 0; }, 300s,
                361s},
       }) {
    std::optional<std::chrono::milliseconds> ended = FirstTooSlow(c.bytes_at, 600s);
    ASSERT_TRUE(ended.has_value()) << c.name;
    EXPECT_GE(*ended, c.earliest) << c.name;
    EXPECT_LE(*ended, c.latest) << c.name;
  }
}

TEST(LowSpeedRule, LeavesTransfersAtTheRateAlone) {
  struct Case {
    const char* name;
    std::function<uint64_t(std::chrono::milliseconds)> bytes_at;
  };
  for (const Case& c : {
           Case{"steady just above the rate", [](auto) { return 101; }},
           Case{"bursts with pauses of 30 s", [](auto now) { return now % 30s == 0ms ? 40000 : 0; }},
           Case{"slow at first, then steady", [](auto now) { return now < 30s ? 0 : 300; }},
       }) {
    EXPECT_EQ(FirstTooSlow(c.bytes_at, 600s), std::nullopt) << c.name;
  }
}

TEST(LowSpeedRule, StartBeginsANewWindow) {
  LowSpeedRule rule(1000, 60s);
  const Clock::time_point start{};
  rule.Start(start);
  EXPECT_TRUE(rule.TooSlow(start + 61s));
  rule.Start(start + 61s);  // a reconnect
  EXPECT_FALSE(rule.TooSlow(start + 100s));
  EXPECT_TRUE(rule.TooSlow(start + 121s));
}

}  // namespace
}  // namespace vorn
