// A handler of the application's that throws inside a GTK callback, as a fault of its own would:
// the callback logs it and answers what keeps things safe, and the process goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../shell_integration/log_capture.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

bool logged(const LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) { return line.text == text; });
}

TEST(CallbackFaults, AWindowWhoseCloseHandlerThrowsStaysOpen) {
  auto window = main_window();
  ASSERT_TRUE(window->show().ok());
  ASSERT_TRUE(wait_until([&] { return window->is_visible().value_or(false); }));
  const LogCapture log;
  window->set_close_handler([]() -> shell::CloseAction { throw 42; });
  // A delete event, as a window manager's close button sends.
  gtk_window_close(shell::gtk::native_window(*window));
  EXPECT_TRUE(wait_until([&] {
    return logged(log, "The close handler failed: an exception that is not a std::exception");
  })) << ::testing::PrintToString(log.lines());
  pump_for(200ms);  // what a closing window would do by now
  EXPECT_NE(shell::gtk::native_window(*window), nullptr);
  EXPECT_TRUE(window->is_visible().value_or(false));
  window->set_close_handler({});
  ASSERT_TRUE(window->hide().ok());
}

}  // namespace
}  // namespace tidewell_desktop::testing
