// A window's size and state as the shell reports them, on the real main window under a real
// window manager (openbox), changed from outside with xdotool and wmctrl as a person's window
// manager would; and the main window's memory written at once when it is hidden or goes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <string>
#include <vector>

#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/window_memory.hpp"
#include "webview_harness.hpp"
// Last: X11's headers define names (None, Bool) that the others use.
#include <gdk/gdkx.h>

namespace tidewell_desktop::shell {
void PrintTo(const WindowGeometry& g, std::ostream* out) {
  *out << g.size.width << "x" << g.size.height << (g.maximized ? " maximised" : "")
       << (g.full_screen ? " full screen" : "") << (g.minimized ? " minimised" : "");
}
void PrintTo(const KeptWindowState& state, std::ostream* out) {
  *out << state.size.width << "x" << state.size.height << (state.maximized ? " maximised" : "");
}

namespace gtk {
namespace {

using namespace std::chrono_literals;
using testing::app;
using testing::main_window;
using testing::run_while_pumping;
using testing::wait_until;

constexpr const char* kApplicationId = "com.tidewell.desktop.geometrytest";

// The memory is kept only for an application with an id. Set before main runs, as the harness
// asks; nothing in it throws.
const bool g_with_id = [] {  // NOLINT(cert-err58-cpp)
  testing::manifest_hook() = [](Manifest& manifest) { manifest.identifier = kApplicationId; };
  return true;
}();

class WindowGeometryUnderOpenbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string program = "openbox";
    std::string no_session = "--sm-disable";
    gchar* argv[] = {program.data(), no_session.data(), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &openbox_, nullptr));
    // The desktop count exists once a window manager manages the screen.
    ASSERT_TRUE(wait_until(
        [] {
          return run_while_pumping({"xdotool", "get_num_desktops"});
        },
        120s))
        << "openbox did not start";
  }
  static void TearDownTestSuite() {
    if (openbox_ <= 0) return;
    ::kill(openbox_, SIGTERM);
    int status = 0;
    ::waitpid(openbox_, &status, 0);
  }

  static std::string xid() {
    GtkWindow* native = native_window(*main_window());
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(native))));
  }
  // The X window's size, which counts the client-side shadow the inner size leaves out.
  static WindowSize frame_size() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native_window(*main_window())));
    return {gdk_window_get_width(surface), gdk_window_get_height(surface)};
  }
  static WindowSize page_size() {
    const auto size = nlohmann::json::parse(testing::run_js(testing::main_view(), "return [innerWidth, innerHeight];"));
    return {size[0].get<int>(), size[1].get<int>()};
  }
  static WindowSize screen() {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    return {area.width, area.height};
  }
  static WindowGeometry now() { return main_window()->geometry().value_or(WindowGeometry{}); }
  static bool shown() {
    return main_window()->show() && wait_until([] { return main_window()->is_visible().value_or(false); }, 30s);
  }

  static inline GPid openbox_ = 0;
};

TEST_F(WindowGeometryUnderOpenbox, ReportsEachChangeOfSizeAndStateOnTheUiThread) {
  auto window = main_window();
  std::vector<WindowGeometry> told;
  bool off_ui_thread = false;
  window->set_geometry_handler([&](const WindowGeometry& geometry) {
    told.push_back(geometry);
    if (!app().is_ui_thread()) off_ui_thread = true;
  });
  // Not shown yet: the size it opens at.
  EXPECT_EQ(now(), (WindowGeometry{{1000, 700}, false, false, false}));
  ASSERT_TRUE(shown());
  ASSERT_TRUE(wait_until([] { return now().size == WindowSize{1000, 700}; }));
  EXPECT_EQ(page_size(), (WindowSize{1000, 700}));
  const WindowSize frame = frame_size();
  const WindowSize shadow{frame.width - 1000, frame.height - 700};
  const WindowSize resized{1100 - shadow.width, 800 - shadow.height};
  const std::string id = xid();

  struct Step {
    const char* name;
    std::vector<std::string> argv;
    WindowGeometry expected;
  };
  const Step steps[] = {
      {"resized", {"xdotool", "windowsize", id, "1100", "800"}, {resized, false, false, false}},
      {"maximised",
       {"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"},
       {screen(), true, false, false}},
      {"unmaximised",
       {"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"},
       {resized, false, false, false}},
      {"full screen", {"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"}, {screen(), false, true, false}},
      {"back from full screen", {"wmctrl", "-i", "-r", id, "-b", "remove,fullscreen"}, {resized, false, false, false}},
      {"minimised", {"xdotool", "windowminimize", id}, {resized, false, false, true}},
      {"shown again", {"xdotool", "windowactivate", id}, {resized, false, false, false}},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(run_while_pumping(step.argv)) << step.name;
    EXPECT_TRUE(wait_until([&] { return now() == step.expected; }, 30s))
        << step.name << ": " << ::testing::PrintToString(now());
    EXPECT_TRUE(wait_until([&] { return !told.empty() && told.back() == step.expected; }, 10s))
        << step.name << ": the handler was told " << (told.empty() ? "nothing" : ::testing::PrintToString(told.back()));
    if (!step.expected.maximized && !step.expected.full_screen && !step.expected.minimized) {
      EXPECT_EQ(page_size(), step.expected.size) << step.name << ": the inner size is the page's";
    }
  }
  EXPECT_FALSE(off_ui_thread);
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_NE(told[i], told[i - 1]) << "told twice: " << i;
  window->set_geometry_handler({});
}

std::optional<KeptWindowState> kept_now() {
  auto text = read_window_state_file(window_state_folder(kApplicationId) / kWindowStateFileName);
  if (!text || !text.value()) return std::nullopt;
  auto parsed = parse_window_state(*text.value());
  return parsed ? std::optional(parsed.value()) : std::nullopt;
}

// Last: it destroys the main window.
TEST_F(WindowGeometryUnderOpenbox, TheMainWindowIsKeptAtOnceWhenHiddenAndWhenItGoes) {
  auto window = main_window();
  ASSERT_TRUE(shown());
  const std::string id = xid();
  const WindowSize frame = frame_size();
  const WindowSize inner = now().size;
  const WindowSize resized{1200 - (frame.width - inner.width), 900 - (frame.height - inner.height)};
  ASSERT_TRUE(run_while_pumping({"xdotool", "windowsize", id, "1200", "900"}));
  ASSERT_TRUE(wait_until([&] { return now().size == resized; }, 30s)) << ::testing::PrintToString(now());
  // Well within the quiet period: only the hide itself can have written it.
  ASSERT_TRUE(window->hide());
  EXPECT_EQ(kept_now(), (KeptWindowState{resized, false}));

  ASSERT_TRUE(shown());
  ASSERT_TRUE(run_while_pumping({"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"}));
  ASSERT_TRUE(wait_until([] { return now().maximized; }, 30s));
  dynamic_cast<GtkShellWindow&>(*window).destroy();
  EXPECT_EQ(kept_now(), (KeptWindowState{resized, true}));
}

}  // namespace
}  // namespace gtk
}  // namespace tidewell_desktop::shell
