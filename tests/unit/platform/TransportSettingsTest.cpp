#include <gtest/gtest.h>

#include "platform/Transport.h"

namespace vorn {
namespace {

// TimeOut bounds only the connect, and 0 leaves the library's own connect time-out; a stalled transfer is
// judged by its own time-out whatever TimeOut says.
TEST(TransportSettings, TimeOutBoundsOnlyTheConnect) {
  for (int timeout : {-5, 0, 1, 2000, 600000}) {
    TransportSettings settings = TransportSettings::ForTimeOut(timeout);
    EXPECT_EQ(settings.connect_timeout_ms, timeout > 0 ? timeout : 0) << timeout;
    EXPECT_EQ(settings.stall_timeout_ms, TransportSettings::kStallTimeoutMs) << timeout;
  }
  EXPECT_GE(TransportSettings::kStallTimeoutMs, 60000);
}

}  // namespace
}  // namespace vorn
