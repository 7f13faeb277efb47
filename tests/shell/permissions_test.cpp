// What a page gets when it asks for a permission after a person's click (real clicks through
// the X server): notifications for the window's own pages in the main frame, nothing else.
#include <gtest/gtest.h>

#include <string>

#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// A button whose click runs window.asker and keeps what it settles to in window.result
// ("error <name>" when it rejects), and a frame for the rows that ask from one.
std::string asking_page(const std::string& frame) {
  return R"html(<!DOCTYPE html><body style="margin:0">
<div style="height: calc(var(--tidewell-title-bar-height, 0px) + 20px)"></div>
<button id="ask" style="width:300px;height:120px">ask</button>
<iframe id="frame" style="width:300px;height:120px;border:0" src=")html" +
         frame + R"html("></iframe>
<script>
window.result = null;
document.getElementById("ask").addEventListener("click", function () {
  Promise.resolve().then(window.asker).then(function (value) { window.result = String(value); },
                                            function (e) { window.result = "error " + e.name; });
});
</script></body>)html";
}

constexpr const char* kAskingFrame = R"(<!DOCTYPE html><body style="margin:0">
<button id="ask" style="width:300px;height:120px">ask</button><script>
document.getElementById("ask").addEventListener("click", function () {
  Notification.requestPermission().then(function (answer) { parent.postMessage(answer, "*"); });
});
</script></body>)";

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/page.html", asking_page(server_.url("127.0.0.2", "/frame.html")));
    server_.page("/other.html", asking_page(server_.url("127.0.0.2", "/frame.html")));
    server_.page("/frame.html", kAskingFrame);
    WebKitSettings* settings = webkit_web_view_get_settings(main_view());
    // Cameras and microphones that exist, so asking for them reaches the permission question.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  void TearDown() override {
    WebKitSettings* settings = webkit_web_view_get_settings(main_view());
    webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
  }

  // The answer `asker` (a function expression) settles to after a person's click on the button.
  static std::string answer_after_click(const std::string& asker) {
    if (run_js(main_view(), "window.result = null; window.asker = " + asker + "; return 0;") != "0") return "no page";
    if (!real_click_on("ask")) return "no click";
    if (!wait_until([] { return run_js(main_view(), "return window.result;") != "null"; }, 30s)) return "no answer";
    return run_js(main_view(), "return window.result;");
  }

  TestHttpServer server_;
};

// The window's own page asking in its main frame, from a web process that started before the
// origin was admitted (so WebKit asks the window instead of answering from what it was told).
TEST_F(Permissions, TheWindowsOwnPageMayNotifyWhenItAsksAfterAClick) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/other.html")));
  ASSERT_TRUE(main_window()->load_url(server_.url("localhost", "/page.html")));
  ASSERT_TRUE(wait_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(main_view());
        return uri != nullptr && uri == server_.url("localhost", "/page.html") &&
               webkit_web_view_is_loading(main_view()) == FALSE;
      },
      60s));
  EXPECT_EQ(answer_after_click("function () { return Notification.requestPermission(); }"), "\"granted\"");
  EXPECT_EQ(run_js(main_view(), "return Notification.permission;"), "\"granted\"");
}

TEST_F(Permissions, EverythingElseIsDenied) {
  struct Row {
    const char* what;
    const char* host;  // the main frame's
    const char* asker;
    const char* answer;  // what the asker settles to, as JSON
  };
  const Row rows[] = {
      {"notifications for an origin outside the grant", "127.0.0.3",
       "function () { return Notification.requestPermission(); }", "\"denied\""},
      {"location", "localhost",
       "function () { return new Promise(function (done) { navigator.geolocation.getCurrentPosition("
       "function () { done('position'); }, function (e) { done('error ' + e.code); }); }); }",
       "\"error 1\""},  // PERMISSION_DENIED
      {"camera", "localhost",
       "function () { return navigator.mediaDevices.getUserMedia({video: true}).then(function () { return 'stream'; "
       "}); }",
       "\"error NotAllowedError\""},
      {"microphone", "localhost",
       "function () { return navigator.mediaDevices.getUserMedia({audio: true}).then(function () { return 'stream'; "
       "}); }",
       "\"error NotAllowedError\""},
      {"clipboard", "localhost",
       "function () { return navigator.clipboard.readText().then(function () { return 'read'; "
       "}); }",
       "\"error NotAllowedError\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(load_and_wait(main_view(), server_.url(row.host, "/page.html")));
    EXPECT_EQ(answer_after_click(row.asker), row.answer);
  }
}

TEST_F(Permissions, AFrameOfAnotherOriginIsDeniedNotifications) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/other.html")));
  ASSERT_TRUE(main_window()->load_url(server_.url("localhost", "/page.html")));
  ASSERT_TRUE(wait_until([] { return webkit_web_view_is_loading(main_view()) == FALSE; }, 60s));
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return frames.length;") == "1"; }, 60s));
  (void)run_js(main_view(),
               "window.heard = null; addEventListener('message', function (e) { window.heard = e.data; });"
               " return 0;");
  ASSERT_TRUE(real_click_on("frame"));
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return window.heard;") != "null"; }, 30s));
  EXPECT_EQ(run_js(main_view(), "return window.heard;"), "\"denied\"");
}

}  // namespace
}  // namespace tidewell_desktop::testing
