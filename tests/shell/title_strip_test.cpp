// The overlaid title strip following the desktop's gtk-decoration-layout while the program runs
// (a real GtkSettings changed as a settings daemon changes it), and what the page learns of it:
// the custom properties and the change event.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/gtk/title_bar.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// Drives a real window through changes of the process-wide GTK button layout and checks the
// outcome twice, once in the widget tree and once in the loaded page. The fixture loads a page
// that records each title bar change event, and finds the header bar lying over the web view. A
// test notes how many events the page has seen, changes the layout, waits for a newer event with
// insets on the expected sides, and then compares button positions with what the page recorded.
// The count has to be taken before the layout changes, or the new event could be counted as an old
// one.
GtkWidget* strip_of(WebKitWebView* view) {
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (!GTK_IS_OVERLAY(overlay)) return nullptr;
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(overlay),
      [](GtkWidget* child, gpointer data) {
        if (GTK_IS_HEADER_BAR(child)) *static_cast<GtkWidget**>(data) = child;
      },
      &found);
  return found;
}

// The accessible names of the strip's shown buttons, left to right, each with its x in the strip.
std::vector<std::pair<std::string, int>> shown_buttons(GtkWidget* strip) {
  // Only direct children of the strip are visited, internal ones included; a button nested in a
  // further box would not be found.
  std::vector<std::pair<std::string, int>> found;
  struct Walk {
    GtkWidget* strip;
    std::vector<std::pair<std::string, int>>* found;
  } walk{strip, &found};
  gtk_container_forall(
      GTK_CONTAINER(strip),
      [](GtkWidget* child, gpointer data) {
        auto& w = *static_cast<Walk*>(data);
        if (!GTK_IS_BUTTON(child) || gtk_widget_get_visible(child) == FALSE) return;
        int x = 0;
        int y = 0;
        // Translation fails while either widget is unrealized, so such a button is left out, and
        // callers that need it have to poll.
        if (gtk_widget_translate_coordinates(child, w.strip, 0, 0, &x, &y) == FALSE) return;
        w.found->emplace_back(atk_object_get_name(gtk_widget_get_accessible(child)), x);
      },
      &walk);
  // The container's visiting order need not be the order on screen, so x decides.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return found;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, int>>& buttons) {
  std::vector<std::string> out;
  for (const auto& [name, x] : buttons) out.push_back(name);
  return out;
}

// The settings object is shared by the whole process, so a layout set here lasts into later tests
// unless it is put back.
void set_layout(const char* layout) {
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", layout, nullptr);
}

class TitleStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script reads the computed style inside the handler, so each entry holds the properties
    // as they stood when the event arrived. A later read could not show that they were already up
    // to date by then.
    server_.page("/strip.html", R"(<!DOCTYPE html><html><body><script>
window.__changes = [];
addEventListener("tidewell-title-bar-change", function (e) {
  var css = getComputedStyle(document.documentElement);
  __changes.push({detail: e.detail, css: [css.getPropertyValue("--tidewell-title-bar-height").trim(),
    css.getPropertyValue("--tidewell-title-bar-left-inset").trim(),
    css.getPropertyValue("--tidewell-title-bar-right-inset").trim()]});
});
</script></body></html>)");
    set_layout("menu:minimize,maximize,close");
    ASSERT_TRUE(main_window()->show());
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/strip.html")));
    strip_ = strip_of(main_view());
    ASSERT_NE(strip_, nullptr);
    // No menu is set yet, so the three buttons are minimize, maximize and close.
    ASSERT_TRUE(wait_until([&] { return names(shown_buttons(strip_)).size() == 3; }));
  }
  void TearDown() override {
    main_window()->set_title_bar_menu({}, nullptr);
    set_layout("menu:minimize,maximize,close");
  }

  std::size_t changes_seen() { return nlohmann::json::parse(run_js(main_view(), "return __changes")).size(); }

  // The page's last change event after the first `before` once its detail reads as expected,
  // else null.
  nlohmann::json change_where(std::size_t before, bool left, bool right) {
    // Holds the newest event even when its sides don't match, which is why the result depends on
    // the wait's outcome and not on this being filled.
    nlohmann::json last;
    const bool seen = wait_until([&] {
      const auto changes = nlohmann::json::parse(run_js(main_view(), "return __changes"));
      // Two layouts in a row can put buttons on the same side, as ":close" and
      // "icon,appmenu:maximize,close" do; without this check the first one's event would pass for
      // the second's.
      if (changes.size() <= before) return false;
      last = changes.back();
      // Only zero or non-zero is compared here; the exact widths are left to the caller.
      return (last["detail"]["leftInset"].get<int>() > 0) == left &&
             (last["detail"]["rightInset"].get<int>() > 0) == right;
    });
    return seen ? last : nlohmann::json();
  }

  TestHttpServer server_;
  // Borrowed from the window's widget tree, never freed here.
  GtkWidget* strip_ = nullptr;
};

TEST_F(TitleStrip, FollowsTheDesktopsLayoutWhileRunningAndTellsThePage) {
  main_window()->set_title_bar_menu({{"quit", "Quit", true}}, [](const std::string&) {});
  const std::string menu = shell::gtk::kMenuButtonName;
  struct Case {
    const char* layout;
    std::vector<std::string> left;   // shown buttons left of the middle, left to right
    std::vector<std::string> right;  // and right of it
  };
  // The menu button is expected at the inner end of the side that holds the window buttons,
  // whether or not the layout names a menu: after Close for "close:", before it for ":close".
  const Case cases[] = {
      {"close,minimize,maximize:", {"Close", "Minimize", "Maximize", menu}, {}},
      {":close", {}, {menu, "Close"}},
      {"icon,appmenu:maximize,close", {}, {menu, "Maximize", "Close"}},
      {"close:", {"Close", menu}, {}},
      {"menu:minimize,maximize,close", {}, {menu, "Minimize", "Maximize", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const auto before = changes_seen();
    set_layout(c.layout);
    const auto change = change_where(before, !c.left.empty(), !c.right.empty());
    ASSERT_FALSE(change.is_null()) << run_js(main_view(), "return __changes");
    const auto buttons = shown_buttons(strip_);
    GtkAllocation box;
    gtk_widget_get_allocation(strip_, &box);
    std::vector<std::string> left;
    std::vector<std::string> right;
    // Both edges start at the strip's own ends, so a side without buttons gives an inset of 0.
    int left_edge = 0;
    int right_edge = box.width;
    for (const auto& [name, x] : buttons) {
      (x < box.width / 2 ? left : right).push_back(name);
      // With a strip 800 wide, buttons at 0 and 30 give a left edge of 54; buttons at 740 and 770
      // give a right edge of 740, so a right inset of 60.
      if (x < box.width / 2) left_edge = std::max(left_edge, x + 24);
      if (x >= box.width / 2) right_edge = std::min(right_edge, x);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    // The insets are where the buttons end, and the page reads the same in the handler.
    const auto& detail = change["detail"];
    EXPECT_EQ(detail["leftInset"].get<int>(), left_edge);
    EXPECT_EQ(detail["rightInset"].get<int>(), box.width - right_edge);
    EXPECT_EQ(detail["height"].get<int>(), box.height);
    // The order is that of the page's script: height, left inset, right inset, each a whole number
    // of pixels.
    EXPECT_EQ(change["css"], nlohmann::json::array({std::to_string(box.height) + "px",
                                                    std::to_string(detail["leftInset"].get<int>()) + "px",
                                                    std::to_string(detail["rightInset"].get<int>()) + "px"}));
  }
}

// The fixture starts with buttons on the right, so an event with both insets at zero can only come
// from the change made here.
TEST_F(TitleStrip, ALayoutWithoutButtonsLeavesTheStripToThePage) {
  const auto before = changes_seen();
  set_layout("");
  const auto change = change_where(before, false, false);
  ASSERT_FALSE(change.is_null()) << run_js(main_view(), "return __changes");
  EXPECT_TRUE(shown_buttons(strip_).empty());
  EXPECT_EQ(change["css"][1], "0px");
  EXPECT_EQ(change["css"][2], "0px");
}

}  // namespace
}  // namespace tidewell_desktop::testing
