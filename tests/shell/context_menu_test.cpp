// The right-click menu as a person opens it (a real secondary click through the X server): what
// is left of WebKit's menu on a link, an image, a text field and the page itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "shell/gtk/context_menu.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

constexpr const char* kPixel =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The menu as WebKit shows it, read by a handler that runs after the application's own and
// then keeps the menu from popping up.
struct MenuSeen {
  bool seen = false;
  std::vector<WebKitContextMenuAction> actions;
  std::vector<std::string> labels;
};

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* seen = static_cast<MenuSeen*>(data);
  seen->seen = true;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    seen->actions.push_back(webkit_context_menu_item_get_stock_action(item));
    if (webkit_context_menu_item_is_separator(item) != FALSE) continue;
    GtkAction* action = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    action = webkit_context_menu_item_get_action(item);
    if (action != nullptr) seen->labels.emplace_back(gtk_action_get_label(action));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return TRUE;
}

class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string pixel = kPixel;
    server_.page("/menu.html", R"(<!DOCTYPE html><html>
<style>body { margin: 0; font-size: 20px; padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<p id="text">Some text of the page to click on.</p>
<a id="link" href="/elsewhere.html">a link</a><br>
<img id="image" style="width:60px;height:60px" src=")" +
                                   pixel + R"("><br>
<a id="image-link" href="/elsewhere.html"><img style="width:60px;height:60px" src=")" +
                                   pixel + R"("></a><br>
<input id="field" value="some words" style="width:300px"></body></html>)");
    server_.page("/elsewhere.html", "<!DOCTYPE html><title>elsewhere</title>");
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/menu.html")));
    handler_ = g_signal_connect(main_view(), "context-menu", G_CALLBACK(record_menu), &seen_);
  }
  void TearDown() override {
    g_signal_handler_disconnect(main_view(), handler_);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(main_view()), FALSE);
  }

  // The menu a right click on `id` opens; whatever it holds, no separator line stands at either
  // end or twice in a row.
  std::set<WebKitContextMenuAction> menu_on(const std::string& id) {
    seen_ = {};
    EXPECT_TRUE(real_click_on(id, {}, 3));
    EXPECT_TRUE(wait_until([&] { return seen_.seen; })) << id;
    const auto& actions = seen_.actions;
    EXPECT_FALSE(actions.empty()) << id;
    if (!actions.empty()) {
      EXPECT_NE(actions.front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << id << " starts with a separator";
      EXPECT_NE(actions.back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << id << " ends with a separator";
    }
    for (std::size_t i = 1; i < actions.size(); ++i) {
      EXPECT_FALSE(actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION &&
                   actions[i - 1] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION)
          << id << " has two separators in a row";
    }
    return {actions.begin(), actions.end()};
  }

  TestHttpServer server_;
  MenuSeen seen_;
  gulong handler_ = 0;
};

const std::set<WebKitContextMenuAction> kNeverShown = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
};

void expect_none_of_the_browser_entries(const std::set<WebKitContextMenuAction>& shown) {
  for (const auto action : kNeverShown) EXPECT_FALSE(shown.contains(action)) << "action " << action;
}

TEST_F(ContextMenu, ALinkOffersOnlyToCopyItsAddress) {
  const auto shown = menu_on("link");
  EXPECT_TRUE(shown.contains(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  expect_none_of_the_browser_entries(shown);
}

TEST_F(ContextMenu, AnImageOffersToCopyItAndALinkedImageItsLinkToo) {
  auto shown = menu_on("image");
  EXPECT_TRUE(shown.contains(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD));
  expect_none_of_the_browser_entries(shown);
  shown = menu_on("image-link");
  EXPECT_TRUE(shown.contains(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD));
  EXPECT_TRUE(shown.contains(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  expect_none_of_the_browser_entries(shown);
}

TEST_F(ContextMenu, ATextFieldKeepsItsEditingEntries) {
  const auto shown = menu_on("field");
  for (const auto action : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                            WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}) {
    EXPECT_TRUE(shown.contains(action)) << "action " << action;
  }
  expect_none_of_the_browser_entries(shown);
}

TEST_F(ContextMenu, ThePageItselfHasNoMenuAtAll) {
  // WebKit's menu there is Back, Forward, Stop and Reload only: nothing is left to show.
  (void)run_js(main_view(),
               "window.asked = false; addEventListener('contextmenu', () => { window.asked = true; });"
               " return 0;");
  seen_ = {};
  ASSERT_TRUE(real_click_on("text", {}, 3));
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return window.asked;") == "true"; }));
  pump_for(500ms);
  EXPECT_FALSE(seen_.seen) << ::testing::PrintToString(seen_.actions);
}

// WebKit's menu on the page is then Back, Forward, Stop, Reload, a separator and Inspect
// Element: what is left starts with no separator of its own.
TEST_F(ContextMenu, InspectElementOnlyWithTheDeveloperToolsAndAloneOnThePage) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(main_view()), TRUE);
  // WebKit's menu there is Back, Forward, Reload, a separator and Inspect Element: one entry is
  // left, with no line above it.
  (void)menu_on("text");
  EXPECT_EQ(seen_.actions, std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
      << ::testing::PrintToString(seen_.actions);
}

}  // namespace
}  // namespace tidewell_desktop::testing
