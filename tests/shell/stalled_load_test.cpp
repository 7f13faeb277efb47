// A page asked for that neither commits nor fails is asked for again, a few times; one that
// commits is not. (A failed one is not either: WebKit's error page for it commits with its
// address.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A load cancelled (here stopped, as a switch of the network session's settings cancels one) is
// no answer: the page is still asked for again.
TEST(StalledLoads, ACancelledLoadIsNoAnswer) {
  TestHttpServer agent;
  agent.set_policy([](std::size_t index) { return index == 0 ? Reply::silent() : Reply::answer(200); });
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 1; }, 180s));
  webkit_web_view_stop_loading(main_view());
  ASSERT_TRUE(wait_until([&] { return committed_to(uri); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(agent.request_count(), 2U);
}

// Another page committing meanwhile (the page shown moving itself elsewhere) is not the page
// the window asked for: it is still asked for again, and shown.
TEST(StalledLoads, AnotherPagesCommitDoesNotEndTheWatch) {
  TestHttpServer shown;
  shown.page("/first.html", "<!DOCTYPE html><title>first</title>");
  shown.page("/second.html", "<!DOCTYPE html><title>second</title>");
  ASSERT_TRUE(load_and_wait(main_view(), shown.url("localhost", "/first.html")));
  TestHttpServer agent;
  agent.set_policy([](std::size_t index) { return index == 0 ? Reply::silent() : Reply::answer(200); });
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return agent.request_count() >= 1; }, 180s));
  (void)run_js(main_view(), "location.href = '/second.html'; return 0;");
  ASSERT_TRUE(wait_until([&] { return committed_to(shown.url("localhost", "/second.html")); }, 180s));
  EXPECT_TRUE(wait_until([&] { return committed_to(uri); }, 180s)) << webkit_web_view_get_uri(main_view());
  EXPECT_EQ(agent.request_count(), 2U);
}

// Asked for again exactly kStalledLoadRetries times, then given up: the load is stopped, the
// window's handler hears of it, and nothing more is asked.
TEST(StalledGiveUp, APageThatNeverLoadsIsAskedForAFewTimesThenGivenUp) {
  TestHttpServer agent(Reply::silent());
  const std::string uri = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  std::vector<std::string> given_up;
  main_window()->set_page_stalled_handler([&](const std::string& url) {
    given_up.push_back(url + " after " + std::to_string(agent.request_count()) + " requests");
  });
  ASSERT_TRUE(main_window()->load_url(uri));
  ASSERT_TRUE(wait_until([&] { return !given_up.empty(); }, (shell::gtk::kStalledLoadRetries + 4) * 30s));
  main_window()->set_page_stalled_handler({});
  EXPECT_EQ(given_up, std::vector<std::string>{uri + " after " + std::to_string(1 + shell::gtk::kStalledLoadRetries) +
                                               " requests"});
  EXPECT_TRUE(wait_until([] { return webkit_web_view_is_loading(main_view()) == FALSE; }));
  EXPECT_NE(webkit_web_view_get_uri(main_view()), uri);
  pump_for(shell::gtk::kStalledLoadLimit + 2s);
  EXPECT_EQ(agent.request_count(), 1U + shell::gtk::kStalledLoadRetries);
}

}  // namespace
}  // namespace tidewell_desktop::testing
