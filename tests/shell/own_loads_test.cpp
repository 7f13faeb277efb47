// A page that asks "leave this page?" (beforeunload) is left without the question when the
// window itself reloads or loads a page: Ctrl+R and F5 typed through the X server, and the load
// the agent's return makes. A person's own navigation inside the page still gets the question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

constexpr const char* kAskingPage = R"html(<!DOCTYPE html><body style="margin:0">
<div style="height: calc(var(--tidewell-title-bar-height, 0px) + 20px)"></div>
<button id="here" style="width:300px;height:120px">here</button>
<a id="away" href="/other.html" style="display:block;width:300px;height:60px">away</a>
<script>
window.marker = "first";
addEventListener("beforeunload", function (e) { e.preventDefault(); e.returnValue = "Unsaved changes"; });
</script></body>)html";

// The questions put to the person, who answers "stay" to each.
struct Questions {
  std::vector<std::string> asked;
};

gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  static_cast<Questions*>(data)->asked.emplace_back(webkit_script_dialog_get_message(dialog));
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  return TRUE;
}

class OwnLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/asking.html", kAskingPage);
    server_.page("/other.html", "<!DOCTYPE html><title>other</title>");
    page_ = server_.url("localhost", "/asking.html");
    ASSERT_TRUE(load_and_wait(main_view(), page_));
    handler_ = g_signal_connect(main_view(), "script-dialog", G_CALLBACK(on_script_dialog), &questions_);
  }
  // The next test starts from a page that asks nothing.
  void TearDown() override {
    const std::string other = server_.url("localhost", "/other.html");
    (void)main_window()->load_url(other);
    EXPECT_TRUE(wait_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(main_view());
          return uri != nullptr && uri == other && webkit_web_view_is_loading(main_view()) == FALSE;
        },
        30s));
    g_signal_handler_disconnect(main_view(), handler_);
  }

  // WebKit asks only on a page the person has used: a real click on it, then a mark in its
  // document that a new document will not have.
  static bool used_and_marked() {
    return real_click_on("here") && run_js(main_view(), "window.marker = 'used'; return 0;") == "0";
  }
  [[nodiscard]] bool loaded_anew() const {
    return wait_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(main_view());
          return uri != nullptr && uri == page_ && webkit_web_view_is_loading(main_view()) == FALSE &&
                 run_js(main_view(), "return window.marker;") == "\"first\"";
        },
        30s);
  }

  TestHttpServer server_;
  std::string page_;
  Questions questions_;
  gulong handler_ = 0;
};

TEST_F(OwnLoads, TheWindowsReloadKeysAndLoadsLeaveWithoutAsking) {
  for (const char* key : {"ctrl+r", "F5"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(used_and_marked());
    ASSERT_TRUE(run_while_pumping({"xdotool", "key", "--clearmodifiers", key}));
    EXPECT_TRUE(loaded_anew());
  }
  // As the agent's return loads its page again.
  ASSERT_TRUE(used_and_marked());
  ASSERT_TRUE(main_window()->load_url(page_));
  EXPECT_TRUE(loaded_anew());
  EXPECT_EQ(questions_.asked, std::vector<std::string>{});
}

TEST_F(OwnLoads, APersonsNavigationStillAsks) {
  // A load of the window's own from a page not used yet (nothing to ask) leaves no answer
  // behind for later.
  ASSERT_TRUE(main_window()->load_url(page_));
  ASSERT_TRUE(loaded_anew());
  ASSERT_TRUE(used_and_marked());
  ASSERT_TRUE(real_click_on("away"));
  ASSERT_TRUE(wait_until([&] { return !questions_.asked.empty(); }, 30s));
  pump_for(500ms);
  EXPECT_EQ(questions_.asked.size(), 1U);
  // The person stayed.
  EXPECT_EQ(run_js(main_view(), "return window.marker;"), "\"used\"");
  EXPECT_EQ(webkit_web_view_get_uri(main_view()), page_);
}

}  // namespace
}  // namespace tidewell_desktop::testing
