// The guard every GLib callback enters through, called by GLib itself: what a body throws is
// logged and stops at the guard, the callback answers its fallback, and the loop goes on.
#include "core/callback_guard.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../shell_integration/log_capture.hpp"

namespace tidewell_desktop {
namespace {

using testing::LogCapture;
using testing::LogLine;

struct Source {
  std::function<gboolean()> body;
  int runs = 0;
};

// A source as the GLib rooms write one: its body is one call of the guard. Its fallback keeps
// it, unlike what its body returns and unlike a value made up by the guard.
gboolean on_source(gpointer data) {
  auto* source = static_cast<Source*>(data);
  ++source->runs;
  return guarded(G_SOURCE_CONTINUE, "The test source", [&] { return source->body(); });
}

void on_cancelled(GCancellable* /*cancellable*/, gpointer data) {
  guarded("The cancel handler", [&] { (*static_cast<std::function<void()>*>(data))(); });
}

LogLine failure(const std::string& text) { return LogLine{"tidewell_desktop::callback", "error", text}; }

TEST(CallbackGuard, ASourceThatThrowsIsLoggedAndAnswersItsFallback) {
  struct Case {
    const char* name;
    std::function<gboolean()> body;
    int runs;  // in five turns of the loop
    std::vector<LogLine> logged;
  };
  const auto five = [](const LogLine& line) { return std::vector<LogLine>(5, line); };
  const std::vector<Case> cases = {
      {"a std::exception", []() -> gboolean { throw std::runtime_error("the disk is gone"); }, 5,
       five(failure("The test source failed: the disk is gone"))},
      {"something else", []() -> gboolean { throw 42; }, 5,
       five(failure("The test source failed: an exception that is not a std::exception"))},
      {"nothing", [] { return G_SOURCE_REMOVE; }, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    Source source{c.body};
    const guint id = g_idle_add(on_source, &source);
    for (int turn = 0; turn < 5; ++turn) g_main_context_iteration(nullptr, FALSE);
    if (source.runs == 5) g_source_remove(id);  // still there: kept by the fallback
    EXPECT_EQ(source.runs, c.runs);
    EXPECT_EQ(log.lines(), c.logged);
  }
}

TEST(CallbackGuard, ASignalHandlerThatThrowsLeavesTheEmissionWhole) {
  const LogCapture log;
  GCancellable* cancellable = g_cancellable_new();
  int later_handler_runs = 0;
  std::function<void()> throws = [] { throw std::logic_error("handler bug"); };
  std::function<void()> counts = [&] { ++later_handler_runs; };
  g_signal_connect(cancellable, "cancelled", G_CALLBACK(on_cancelled), &throws);
  g_signal_connect(cancellable, "cancelled", G_CALLBACK(on_cancelled), &counts);
  g_cancellable_cancel(cancellable);
  EXPECT_TRUE(g_cancellable_is_cancelled(cancellable));
  EXPECT_EQ(later_handler_runs, 1);
  EXPECT_EQ(log.lines(), std::vector<LogLine>{failure("The cancel handler failed: handler bug")});
  g_object_unref(cancellable);
}

// Where a value would not be safe the callback acts instead: only when its body threw.
TEST(CallbackGuard, TheFailureActionRunsOnlyWhenTheBodyThrew) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int answer;
    int failure_actions;
  };
  const std::vector<Case> cases = {
      {"a throw", []() -> int { throw std::runtime_error("no"); }, -1, 1},
      {"an answer", [] { return 7; }, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    int failure_actions = 0;
    const int answer = guarded_or(
        [&] {
          ++failure_actions;
          return -1;
        },
        "The decision", [&] { return c.body(); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(failure_actions, c.failure_actions);
    EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(c.failure_actions));
  }
}

}  // namespace
}  // namespace tidewell_desktop
