// How many notifications a window may show in a minute.
#include <gtest/gtest.h>

#include "shell/gtk/notifications.hpp"

namespace tidewell_desktop::testing {
namespace {

using shell::gtk::kMaxNotificationsPerMinute;
using shell::gtk::NotificationRate;
using namespace std::chrono_literals;

TEST(NotificationRate, TwentyAMinuteThenDroppedUntilTheOldestIsAMinuteOld) {
  NotificationRate rate;
  const auto start = NotificationRate::Clock::time_point{} + 1h;
  for (std::size_t i = 0; i < kMaxNotificationsPerMinute; ++i) {
    EXPECT_EQ(rate.take(start + i * 1s), NotificationRate::Verdict::Allowed) << i;
  }
  EXPECT_EQ(rate.take(start + 30s), NotificationRate::Verdict::Dropped);
  EXPECT_EQ(rate.take(start + 59s), NotificationRate::Verdict::DroppedAgain);
  // The first one is a minute old: one more fits, and a later refusal is a new run.
  EXPECT_EQ(rate.take(start + 60s), NotificationRate::Verdict::Allowed);
  EXPECT_EQ(rate.take(start + 60s), NotificationRate::Verdict::Dropped);
  // Two minutes on, the whole budget is back.
  for (std::size_t i = 0; i < kMaxNotificationsPerMinute; ++i) {
    EXPECT_EQ(rate.take(start + 3min), NotificationRate::Verdict::Allowed) << i;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
