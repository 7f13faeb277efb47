// A page asked for that neither commits nor fails is asked for again; one that commits is not.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/stalled_load_watch.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

bool committed_to(const std::string& uri) {
  const char* shown = webkit_web_view_get_uri(main_view());
  return shown != nullptr && uri == shown && webkit_web_view_is_loading(main_view()) == FALSE;
}

TEST(StalledLoads, APageThatNeverAnswersIsAskedForAgain) {
  // The first request is read and never answered, as a load that went nowhere; the next one is.
  TestHttpServer agent;
  agent.set_policy([](std::size_t index) { return index == 0 ? Reply::silent() : Reply::answer(200); });
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 1; }, 180s));
  // After kStalledLoadLimit the window asks again, and that answer is shown.
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 2; }, 180s));
  ASSERT_TRUE(wait_until([&] { return committed_to(uri); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(agent.request_targets(), (std::vector<std::string>{"/", "/"}));
}

TEST(StalledLoads, AnAnsweredPageIsNotAskedForAgain) {
  TestHttpServer agent;
  agent.page("/", "<!DOCTYPE html><body>agent</body>");
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return committed_to(uri); }, 180s));
  // Longer than the limit: the page is not asked for again.
  pump_for(shell::gtk::kStalledLoadLimit + 2s);
  EXPECT_EQ(agent.request_count(), 1U);
}

}  // namespace
}  // namespace tidewell_desktop::testing
