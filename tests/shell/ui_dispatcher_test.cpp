// The bridge from other threads to the UI thread, on a real GLib main context (no display).
#include "shell/gtk/ui_dispatcher.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tidewell_desktop::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Iterates the default context on this thread until done() holds or time runs out.
template <class Pred>
bool iterate_until(Pred done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(UiDispatcher, CallsFromOtherThreadsRunOnTheUiThreadAndReturnTheirResult) {
  const auto ui = UiDispatcher::create();
  const auto ui_thread = std::this_thread::get_id();
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::atomic<int> finished{0};
  std::atomic<int> wrong_thread{0};
  std::atomic<int> wrong_value{0};
  int counter = 0;  // only touched on the UI thread
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        auto result = ui->call<int>([&, t, i]() -> Result<int> {
          if (std::this_thread::get_id() != ui_thread) ++wrong_thread;
          ++counter;
          return t * 1000 + i;
        });
        if (!result || result.value() != t * 1000 + i) ++wrong_value;
      }
      ++finished;
    });
  }
  EXPECT_TRUE(iterate_until([&] { return finished == kThreads; }));
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong_thread, 0);
  EXPECT_EQ(wrong_value, 0);
  EXPECT_EQ(counter, kThreads * kCalls);
}

TEST(UiDispatcher, OnTheUiThreadCallsRunAtOnceAndPostsWaitForTheLoop) {
  const auto ui = UiDispatcher::create();
  // No iteration happens here: a call that waited would never return.
  auto direct = ui->call<int>([]() -> Result<int> { return 7; });
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct.value(), 7);

  bool ran = false;
  ASSERT_TRUE(ui->post([&] { ran = true; }));
  EXPECT_FALSE(ran) << "posted work ran inline";
  EXPECT_TRUE(iterate_until([&] { return ran; }));
}

TEST(UiDispatcher, ShutDownRunsQueuedWorkThenRefusesMore) {
  const auto ui = UiDispatcher::create();
  int ran = 0;
  ASSERT_TRUE(ui->post([&] { ++ran; }));
  ASSERT_TRUE(ui->post([&] { ++ran; }));
  // A worker waiting for a result is released either way: answered if its work was queued
  // before the shutdown, refused if after. It never waits forever.
  std::atomic<bool> waiter_returned{false};
  std::thread waiter([&] {
    (void)ui->call<int>([]() -> Result<int> { return 1; });
    waiter_returned = true;
  });
  std::this_thread::sleep_for(50ms);
  ui->shut_down();
  waiter.join();
  EXPECT_TRUE(waiter_returned);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(ui->post([] {}));
  std::thread late([&] {
    auto result = ui->call<int>([]() -> Result<int> { return 1; });
    EXPECT_FALSE(result.ok());
  });
  late.join();
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
