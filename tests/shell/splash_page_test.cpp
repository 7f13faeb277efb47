// The built-in splash page and its script in a real WebKitGTK view.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "app/page_scripts.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// The address that the manifest's "index.html" resolves to.
constexpr const char* kSplash = "tidewell://localhost/index.html";

// The list ends with a null pointer. The setting belongs to the web context, not to one page, and
// outlasts the test, so a test that depends on the texts sets the language itself and then loads
// the page.
void set_language(const char* tag) {
  const gchar* languages[] = {tag, nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_view_get_context(main_view()), languages);
}

// The result is JSON, quotes included, so compare it with js_string(text) and not with the bare
// text.
std::string status_text() { return run_js(main_view(), "return document.getElementById('status').textContent;"); }

// The tests share one window and one view, so each starts by loading the splash page anew, which
// discards what the last one did to the document. The language has to be set before the load. A
// failed assertion in SetUp keeps the test body from running.
class SplashPage : public ::testing::Test {
 protected:
  void SetUp() override {
    set_language("en-US");
    // Shown, so layout questions (wrapping, hit testing) have a real viewport.
    ASSERT_TRUE(main_window()->show());
    ASSERT_TRUE(load_and_wait(main_view(), kSplash));
    ASSERT_TRUE(wait_until([] { return status_text() == js_string("Starting Tidewell..."); }));
  }
};

struct LanguageCase {
  const char* browser_language;
  const char* starting;
  const char* reconnecting;
  const char* document_language;
};

TEST_F(SplashPage, StartingAndReconnectingTextsFollowTheBrowserLanguage) {
  // A bare "zh" and "zh-CN" get the simplified texts, while "zh-TW" and the unknown region "zh-XY"
  // get the traditional ones. Any language without its own texts, here French, falls back to
  // English, and the document's language then says "en" as well.
  const LanguageCase cases[] = {
      {"ja-JP", "Tidewell を起動中...", "再接続しています...", "ja"},
      {"zh-TW", "正在啟動 Tidewell...", "正在重新連線...", "zh-Hant"},
      {"zh", "正在启动 Tidewell...", "正在重新连接...", "zh-Hans"},
      {"zh-CN", "正在启动 Tidewell...", "正在重新连接...", "zh-Hans"},
      {"zh-XY", "正在啟動 Tidewell...", "正在重新連線...", "zh-Hant"},
      {"fr-FR", "Starting Tidewell...", "Reconnecting...", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser_language);
    set_language(c.browser_language);
    // A fresh load for every language, because the page shown was made under the previous one.
    ASSERT_TRUE(load_and_wait(main_view(), kSplash));
    EXPECT_TRUE(wait_until([&] { return status_text() == js_string(c.starting); })) << status_text();
    EXPECT_EQ(run_js(main_view(), "return document.documentElement.lang;"), js_string(c.document_language));
    ASSERT_TRUE(main_window()->eval(reconnect_script()));
    // The script yields null until the overlay exists, so the comparison simply fails and is tried
    // again. Both values are read in one script and compared as compact JSON.
    EXPECT_TRUE(wait_until([&] {
      return run_js(main_view(),
                    "const l = document.querySelector('#tw-reconnect .tw-shell-reconnect-label');"
                    "return l && [l.textContent, document.getElementById('tw-reconnect').lang];") ==
             nlohmann::json::array({c.reconnecting, c.document_language}).dump();
    }));
  }
}

TEST_F(SplashPage, StatusTextsAreShownAsPlainTextUnchanged) {
  // Each text has characters that could break on the way through a script string into the page:
  // both kinds of quotes, backslashes, line ends, a closing script tag, markup, text beyond ASCII
  // and control characters. The long path must stay last, because the layout checks after the loop
  // look at whatever status is shown then.
  const std::string texts[] = {
      "Installing Tidewell service (administrator prompt)...",
      "He said \"install\" and 'wait'",
      R"(C:\Program Files\tidewell\ and \\server\share)",
      "first line\nsecond line\r\nthird\ttabbed",
      "</script><script>window.__pwned = true;</script>",
      "<b>not bold</b> &amp; <img src=x onerror=\"window.__pwned=true\">",
      "日本語のステータス ✓ Ünïcödé 🚀",
      std::string("bell\x07 escape\x1b end"),
      std::string("/Users/Shared/Tidewell/a-very-long-path-without-any-spaces-that-must-wrap-inside-the-column-") +
          "instead-of-widening-the-page/and/even/further/down/the/tree",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    set_splash_status(main_window(), text);
    EXPECT_TRUE(wait_until([&] { return status_text() == js_string(text); })) << status_text();
    // This attribute tells a status set from outside apart from the page's own starting text.
    EXPECT_EQ(run_js(main_view(), "return document.getElementById('status').getAttribute('data-tw-shell-status-set');"),
              "\"true\"");
    // No child elements means that the markup arrived as characters and was not parsed.
    EXPECT_EQ(run_js(main_view(), "return document.getElementById('status').children.length;"), "0");
    // The loop never reloads, so a script run by any earlier text would still show here.
    EXPECT_EQ(run_js(main_view(), "return window.__pwned === undefined;"), "true");
  }
  // The long status wraps inside the column instead of widening the page.
  EXPECT_EQ(run_js(main_view(), "return document.documentElement.scrollWidth <= window.innerWidth;"), "true");
  // 576 pixels is the widest the column may be.
  EXPECT_EQ(run_js(main_view(), "return document.getElementById('status').getBoundingClientRect().width <= 576;"),
            "true");
}

TEST_F(SplashPage, RerunningTheScriptKeepsAStatusAlreadySet) {
  set_splash_status(main_window(), "Waiting for Tidewell service...");
  ASSERT_TRUE(wait_until([] { return status_text() == js_string("Waiting for Tidewell service..."); }));
  ASSERT_TRUE(main_window()->eval(std::string(shell_script())));
  ASSERT_TRUE(main_window()->eval(reconnect_script()));
  // The overlay comes from the second of the two scripts, so once it exists the rerun of the first
  // has been through as well, and the status below is what it left behind.
  ASSERT_TRUE(
      wait_until([] { return run_js(main_view(), "return !!document.getElementById('tw-reconnect');") == "true"; }));
  EXPECT_EQ(status_text(), js_string("Waiting for Tidewell service..."));
}

TEST_F(SplashPage, ShellObjectIsFrozenWithTwoMembers) {
  EXPECT_EQ(run_js(main_view(),
                   "return [Object.isFrozen(window.TidewellShell), "
                   "Object.keys(window.TidewellShell).sort()];"),
            R"([true,["setStatus","showReconnect"]])");
  // With the status line gone, setStatus answers false and does not throw. The document is damaged
  // by this, which the next load repairs.
  EXPECT_EQ(run_js(main_view(),
                   "document.getElementById('status').remove();"
                   "return window.TidewellShell.setStatus('x');"),
            "false");
}

TEST_F(SplashPage, ShowReconnectTwiceMakesOneOverlayAndOneStyle) {
  ASSERT_TRUE(main_window()->eval(reconnect_script()));
  ASSERT_TRUE(main_window()->eval(reconnect_script()));
  // A third call returns the overlay that is already there, so callers may repeat it freely.
  EXPECT_EQ(
      run_js(main_view(), "return window.TidewellShell.showReconnect() === document.getElementById('tw-reconnect');"),
      "true");
  // While the overlay is up the splash beneath it is hidden from assistive technology, so only the
  // reconnect message is announced.
  EXPECT_EQ(run_js(main_view(),
                   "return [document.querySelectorAll('#tw-reconnect').length,"
                   " document.querySelectorAll('#tw-reconnect-style').length,"
                   " document.getElementById('tw-reconnect-style').parentNode === document.head,"
                   " document.getElementById('tw-splash').getAttribute('aria-hidden')];"),
            R"([1,1,true,"true"])");
  // The overlay has to be the last child of the body itself, not of some element inside the
  // splash.
  EXPECT_EQ(run_js(main_view(),
                   "const o = document.getElementById('tw-reconnect');"
                   "return [o.localName, o.getAttribute('role'), o.getAttribute('aria-live'),"
                   " o.getAttribute('aria-atomic'), o.getAttribute('aria-busy'),"
                   " o.parentNode === document.body, o === document.body.lastElementChild,"
                   " o.querySelector('.tw-shell-reconnect-spinner').getAttribute('aria-hidden')];"),
            R"(["section","status","polite","true","true",true,true,"true"])");
}

// WebKit's web content processes below this test program (inside its sandbox or not).
std::vector<pid_t> web_processes() {
  // The file reads "pid (name) state parent ...", and the name may itself contain spaces and
  // brackets, so parsing starts after the last ")". From "4242 (a (b) c) S 4100" what remains is "
  // S 4100", giving the parent 4100. A process that has vanished yields an empty line and so 0,
  // which ends the walk below.
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) return 0;
    std::istringstream rest(line.substr(end_of_name + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders in /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    // The kernel keeps 15 characters of a process name, so "WebKitWebProcess", which has 16,
    // appears without its last letter.
    if (command.rfind("WebKitWebProces", 0) != 0) continue;
    // A sandbox puts further processes between this program and the web process, so the whole line
    // of parents is followed, not just the first. It also keeps the kill away from web processes
    // of other programs on the machine.
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

TEST_F(SplashPage, AfterItsWebProcessIsKilledThePageShowsTheLastStatusAgain) {
  constexpr const char* kFinal =
      "Service install skipped. Tidewell can't run without its background service \xe2\x80\x94 restart the app to try "
      "again.";
  // Two statuses in a row: the page that comes back has to show the second, not the first.
  set_splash_status(main_window(), "Waiting for Tidewell service...");
  set_splash_status(main_window(), kFinal);
  ASSERT_TRUE(wait_until([&] { return status_text() == js_string(kFinal); })) << status_text();
  // Marks this document: a page that came back is a new one without it.
  ASSERT_EQ(run_js(main_view(), "window.__before_crash = true; return true;"), "true");

  const auto victims = web_processes();
  ASSERT_FALSE(victims.empty()) << "no web content process found";
  bool terminated = false;
  // Connected before the kill, so the signal cannot be missed.
  const gulong handler = g_signal_connect(main_view(), "web-process-terminated",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                                         gpointer data) { *static_cast<bool*>(data) = true; }),
                                          &terminated);
  for (const pid_t pid : victims) ::kill(pid, SIGKILL);
  const bool crashed = wait_until([&] { return terminated; });
  // The handler writes to a local variable, so it is removed before the assertion below can leave
  // the function.
  g_signal_handler_disconnect(main_view(), handler);
  ASSERT_TRUE(crashed);

  EXPECT_TRUE(wait_until(
      [&] {
        // Both values come from one script and therefore from the same document: a new one,
        // without the mark, that already shows the last status.
        return run_js(main_view(),
                      "return [window.__before_crash === undefined, document.getElementById('status').textContent];") ==
               nlohmann::json::array({true, kFinal}).dump();
      },
      20s))
      << status_text();
  // Not a flash of it: the starting text does not come back afterwards.
  pump_for(500ms);
  EXPECT_EQ(status_text(), js_string(kFinal));
}

TEST_F(SplashPage, AKeptStatusIsNotCarriedOntoAnotherPage) {
  TestHttpServer server;
  // The page has an element with the same id as the splash's status line, so a status carried over
  // would overwrite its text and be noticed.
  server.page("/agent.html",
              "<!DOCTYPE html><html><head><title>Agent</title></head>"
              "<body><p id=\"status\">agent status</p></body></html>");
  set_splash_status(main_window(), "Waiting for Tidewell service...");
  ASSERT_TRUE(wait_until([] { return status_text() == js_string("Waiting for Tidewell service..."); }));
  // The wait below is for the page's own text, so the splash is gone before any process is killed.
  ASSERT_TRUE(main_window()->load_url(server.url("127.0.0.1", "/agent.html")));
  ASSERT_TRUE(wait_until([] { return status_text() == js_string("agent status"); })) << status_text();

  const auto victims = web_processes();
  ASSERT_FALSE(victims.empty());
  for (const pid_t pid : victims) ::kill(pid, SIGKILL);
  // After the kill a readable title shows that a live process has the page again.
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return document.title;") == "\"Agent\""; }, 20s))
      << run_js(main_view(), "return [document.title, location.href];");
  // Time for a late status to arrive and spoil the text, if one were sent.
  pump_for(500ms);
  EXPECT_EQ(status_text(), js_string("agent status"));
}

TEST(ForeignPage, OverlayCoversAPageWithoutTheSplash) {
  TestHttpServer server;
  ASSERT_TRUE(main_window()->show());
  // The page covers the whole viewport at z-index 99999 and has its own "status" element and
  // language, so the overlay must both win the stacking and leave the rest alone.
  server.page("/agent.html",
              "<!DOCTYPE html><html lang=\"de\"><head><title>Agent</title>"
              "<style>#top{position:fixed;inset:0;z-index:99999;background:red}</style></head>"
              "<body><div id=\"top\"><p id=\"status\">agent status</p></div></body></html>");
  ASSERT_TRUE(load_and_wait(main_view(), server.url("127.0.0.1", "/agent.html")));
  ASSERT_TRUE(main_window()->eval(reconnect_script()));
  ASSERT_TRUE(
      wait_until([] { return run_js(main_view(), "return !!document.getElementById('tw-reconnect');") == "true"; }));
  // Size and position alone would not show what lies on top, so hit tests at the centre and near a
  // corner ask which element a pointer would meet. The z-index 2147483647 is the largest signed
  // 32-bit value.
  EXPECT_EQ(run_js(main_view(),
                   "const r = document.getElementById('tw-reconnect').getBoundingClientRect();"
                   "const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);"
                   "const corner = document.elementFromPoint(1, 1);"
                   "return [r.left, r.top, r.width === innerWidth, r.height === innerHeight,"
                   " getComputedStyle(document.getElementById('tw-reconnect')).zIndex,"
                   " getComputedStyle(document.getElementById('tw-reconnect')).backgroundColor,"
                   " !!hit.closest('#tw-reconnect'), !!corner.closest('#tw-reconnect')];"),
            R"x([0,0,true,true,"2147483647","rgb(10, 10, 18)",true,true])x");
  // Not the splash page: its language and its own "status" element stay as they are.
  EXPECT_EQ(run_js(main_view(),
                   "return [document.documentElement.lang, document.getElementById('status').textContent,"
                   " document.getElementById('status').hasAttribute('data-tw-shell-status-set')];"),
            R"(["de","agent status",false])");
}

TEST(EarlyStatus, AStatusSentBeforeTheStatusLineExistsIsLost) {
  TestHttpServer server;
  // Holds back the second half of the page until the test has sent its status.
  Gate rest_of_page;
  // Opened on every way out, or the server would wait for the held response forever.
  const OpenOnExit release(rest_of_page);
  const std::string page(app().manifest().assets.at("/index.html").bytes);
  // The cut lies before the main element: the first part already loads the shell script, while the
  // status line comes only with the second.
  const auto split = page.find("<main");
  ASSERT_NE(split, std::string::npos);
  // The route keeps what it sends: the server may still run it after the test body is left.
  server.route("/splash.html", [rest_of_page, page, split](const std::string&, const TestHttpServer::Writer& write) {
    // Enough bytes that WebKit starts parsing before the rest arrives.
    write(TestHttpServer::head("text/html; charset=utf-8") + page.substr(0, split) + "<!--" + std::string(2048, ' ') +
          "-->");
    // Blocks the response here, so the document stays in its loading state for as long as the test
    // needs.
    rest_of_page.wait();
    write(page.substr(split));
  });
  // The page asks for "shell.js" relative to its own address, so the script must be served here
  // too.
  server.page("/shell.js", std::string(app().manifest().assets.at("/shell.js").bytes),
              "text/javascript; charset=utf-8");
  set_language("en-US");
  // Scripts go to the new document only once it is committed: a cross-site load may swap
  // the web process, and a script sent in between is never answered.
  bool committed = false;
  // Connected before the load is requested, or a quick commit could go unseen.
  const gulong handler = g_signal_connect(main_view(), "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                            if (event == WEBKIT_LOAD_COMMITTED) *static_cast<bool*>(data) = true;
                                          }),
                                          &committed);
  // As the native side's own loads do: the page's origin becomes one the window may show.
  shell::gtk::admit_main_frame_origin(main_view(), server.url("localhost", "/splash.html"));
  // The load cannot finish while the gate is shut, so the test waits for the commit and not for
  // the end of the load.
  shell::gtk::load_when_network_rules_ready(main_view(), server.url("localhost", "/splash.html"));
  ASSERT_TRUE(wait_until([&] { return committed; }));
  g_signal_handler_disconnect(main_view(), handler);
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return document.readyState;") == "\"loading\""; }))
      << run_js(main_view(), "return document.readyState;");
  set_splash_status(main_window(), "Connecting to Tidewell service...");
  // The script ran (its object exists) while the status line did not.
  EXPECT_EQ(run_js(main_view(),
                   "return [document.readyState, document.getElementById('status') === null,"
                   " typeof window.TidewellShell, window.TidewellShell.setStatus('again')];"),
            R"(["loading",true,"object",false])");
  // The page now gets its status line and, as nothing was kept for it, shows the ordinary starting
  // text.
  rest_of_page.open();
  EXPECT_TRUE(wait_until([] { return status_text() == js_string("Starting Tidewell..."); })) << status_text();
  // A status delivered late would replace the text within this time.
  pump_for(300ms);
  EXPECT_EQ(status_text(), js_string("Starting Tidewell..."));
}

// What the view shows, as the user would see it.
class Snapshot {
 public:
  Snapshot() {
    // The snapshot arrives through a callback from the main loop, which the wait below keeps
    // running.
    struct Pending {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } pending;
    webkit_web_view_get_snapshot(
        main_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Pending*>(data);
          // The finish call hands over ownership of the surface, which the destructor gives back.
          // On failure it returns null.
          out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          out->done = true;
        },
        &pending);
    // A constructor cannot use ASSERT to stop the test, so a failure leaves the surface null and
    // callers have to check ok() first.
    if (!wait_until([&] { return pending.done; }, 20s) || pending.surface == nullptr) return;
    surface_ = pending.surface;
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface_);
  }
  ~Snapshot() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  // A copy would destroy the same surface twice.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Snapshot(Snapshot&&) = delete;
  Snapshot& operator=(Snapshot&&) = delete;

  // Check this before calling the other methods, which use the surface without a test of their
  // own.
  [[nodiscard]] bool ok() const { return surface_ != nullptr; }
  [[nodiscard]] int width() const { return cairo_image_surface_get_width(surface_); }
  [[nodiscard]] int height() const { return cairo_image_surface_get_height(surface_); }
  // Rows are a stride apart, which may be more than four bytes times the width. With a stride of
  // 4000, pixel (2, 1) begins at byte 4008. The coordinates must lie inside the image, since
  // nothing checks them here.
  [[nodiscard]] std::array<int, 3> pixel(int x, int y) const {
    const auto* p = cairo_image_surface_get_data(surface_) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_) +
                    static_cast<std::ptrdiff_t>(x) * 4;
    return {p[2], p[1], p[0]};  // ARGB32 in memory: B, G, R, A
  }
  // Kept under the test artefacts for a person to look at.
  void save(const char* name) const {
    // The variable must be set for these tests. The assertion leaves only save(), so the calling
    // test continues with its own checks.
    const char* artefacts = std::getenv("TIDEWELL_TEST_ARTEFACTS");
    ASSERT_NE(artefacts, nullptr);
    std::filesystem::create_directories(artefacts);
    const auto path = std::filesystem::path(artefacts) / name;
    EXPECT_EQ(cairo_surface_write_to_png(surface_, path.c_str()), CAIRO_STATUS_SUCCESS);
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The same colour as the overlay's rgb(10, 10, 18).
constexpr std::array<int, 3> kBackground{0x0a, 0x0a, 0x12};

TEST(SplashWindow, ScreenshotShowsTheDarkPageWithSpinnerAndText) {
  auto window = main_window();
  set_language("en-US");
  ASSERT_TRUE(load_and_wait(main_view(), kSplash));
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(wait_until([] { return status_text() == js_string("Starting Tidewell..."); }));
  // The text is in the document before it is painted; this gives the view time to draw it.
  pump_for(500ms);

  const Snapshot shot;
  ASSERT_TRUE(shot.ok());
  shot.save("splash.png");
  const int width = shot.width();
  const int height = shot.height();
  // The window's size from the manifest. The page fills all of it because the header bar lies on
  // top.
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
  // Two opposite corners, and a point at a quarter of the width, x = 250, well to the left of the
  // box searched below.
  for (const auto& [x, y] : {std::pair{2, 2}, std::pair{width - 3, height - 3}, std::pair{width / 4, height / 2}}) {
    EXPECT_EQ(shot.pixel(x, y), kBackground) << x << "," << y;
  }
  int violet = 0;
  int light = 0;
  // At 1000 by 700 the box covers columns 380 to 619 and rows 290 to 409.
  for (int y = height / 2 - 60; y < height / 2 + 60; ++y) {
    for (int x = width / 2 - 120; x < width / 2 + 120; ++x) {
      const auto [r, g, b] = shot.pixel(x, y);
      // The arc's colour is (124, 108, 250), and the bounds leave room for its smoothed edges. The
      // grey test below does not count it, since its blue is 126 above its red.
      if (b > 200 && r > 90 && r < 160 && g < 140) ++violet;                // the spinner's arc, #7c6cfa
      if (r > 90 && std::abs(r - g) < 12 && std::abs(b - r) < 20) ++light;  // the grey status text
    }
  }
  EXPECT_GT(violet, 20) << "spinner arc not found";
  EXPECT_GT(light, 50) << "status text not found";
  ASSERT_TRUE(window->hide());
}

// Horizontal extent of everything painted in rows [top, bottom).
struct Extent {
  int left = -1;
  int right = -1;
  [[nodiscard]] bool found() const { return left >= 0; }
  [[nodiscard]] double centre() const { return (left + right) / 2.0; }
};

Extent painted_extent(const Snapshot& shot, int top, int bottom) {
  Extent extent;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      // Differences from the background are summed over the three channels. White at 12% over (10,
      // 10, 18) adds about 29, 29 and 28, or 86 in all, far above the limit of 24.
      const auto [r, g, b] = shot.pixel(x, y);
      // The faint ring (12% white) and anti-aliased text edges both stand well clear of this.
      if (std::abs(r - kBackground[0]) + std::abs(g - kBackground[1]) + std::abs(b - kBackground[2]) < 24) continue;
      // The left end starts at -1, so a plain minimum would never move; the first painted pixel
      // has to set it. For the right end the maximum works from -1.
      if (!extent.found() || x < extent.left) extent.left = x;
      extent.right = std::max(extent.right, x);
    }
  }
  return extent;
}

TEST(SplashWindow, ALongStatusWrapsCentredUnderTheSpinner) {
  constexpr const char* kLong =
      "Service install skipped. Tidewell can't run without its background service \xe2\x80\x94 restart the app to try "
      "again.";
  auto window = main_window();
  set_language("en-US");
  ASSERT_TRUE(load_and_wait(main_view(), kSplash));
  ASSERT_TRUE(window->show());
  set_splash_status(window, kLong);
  ASSERT_TRUE(wait_until([&] { return status_text() == js_string(kLong); })) << status_text();
  pump_for(500ms);

  const Snapshot shot;
  ASSERT_TRUE(shot.ok());
  shot.save("splash-long-status.png");
  ASSERT_EQ(shot.width(), 1000);
  ASSERT_EQ(shot.height(), 700);
  // Rows of the two parts from the page's own layout; their columns from the pixels alone.
  const auto rows = nlohmann::json::parse(
      run_js(main_view(),
             "const s = document.querySelector('.tw-shell-spinner').getBoundingClientRect();"
             "const t = document.getElementById('status').getBoundingClientRect();"
             "return [Math.floor(s.top), Math.ceil(s.bottom), Math.floor(t.top), Math.ceil(t.bottom),"
             " Math.round(t.height / 21)];"));
  // The height of the status divided by 21 pixels a line: 42 gives two.
  const int lines = rows[4].get<int>();
  EXPECT_EQ(lines, 2) << "the status should wrap onto two lines at this width";
  // The columns are searched across the full width, so anything else painted in these rows would
  // widen the extent and fail the checks.
  const Extent spinner = painted_extent(shot, rows[0].get<int>(), rows[1].get<int>());
  const Extent text = painted_extent(shot, rows[2].get<int>(), rows[3].get<int>());
  ASSERT_TRUE(spinner.found() && text.found());
  // The ends are inclusive, so a ring 32 pixels wide has ends 31 apart: columns 484 to 515, with
  // their centre at 499.5.
  EXPECT_NEAR(spinner.right - spinner.left, 31, 2) << "the painted spinner is not the 32-pixel ring";
  EXPECT_NEAR(spinner.centre(), shot.width() / 2.0, 3);
  // Measured against the spinner and not only the window, so the two cannot drift apart in
  // opposite directions.
  EXPECT_NEAR(text.centre(), spinner.centre(), 3)
      << "text spans " << text.left << ".." << text.right << ", spinner " << spinner.left << ".." << spinner.right;
  ASSERT_TRUE(window->hide());
}

// Searches depth first and returns the first header bar, the root itself if it is one, or null
// when there is none or the root is null.
GtkWidget* find_header_bar(GtkWidget* root) {
  if (root == nullptr || GTK_IS_HEADER_BAR(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) found = find_header_bar(GTK_WIDGET(l->data));
  // The list belongs to the caller, but the widgets in it do not, so only the list is freed.
  g_list_free(children);
  return found;
}

TEST(SplashWindow, OpensAt1000x700UnderAnUntitledOverlayStripAndCannotShrinkBelow720x480) {
  auto window = main_window();
  GtkWindow* native = shell::gtk::native_window(*window);
  ASSERT_NE(native, nullptr);
  EXPECT_STREQ(gtk_window_get_title(native), "Tidewell");
  // The window's own title bar takes no room; the header bar lies over the page instead.
  GtkWidget* frame_title_bar = gtk_window_get_titlebar(native);
  // GTK must have been given a title bar of the window's own that is not the header bar, or it
  // would put the bar above the page.
  ASSERT_TRUE(frame_title_bar != nullptr && !GTK_IS_HEADER_BAR(frame_title_bar));
  GtkWidget* bar = find_header_bar(gtk_bin_get_child(GTK_BIN(native)));
  ASSERT_NE(bar, nullptr);
  // An empty custom title takes the title text's place.
  EXPECT_EQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), nullptr);
  GtkWidget* custom_title = gtk_header_bar_get_custom_title(GTK_HEADER_BAR(bar));
  ASSERT_TRUE(custom_title != nullptr && GTK_IS_CONTAINER(custom_title));
  GList* children = gtk_container_get_children(GTK_CONTAINER(custom_title));
  // GLib represents an empty list as a null pointer, so this says that the custom title has no
  // children.
  EXPECT_EQ(children, nullptr);
  g_list_free(children);

  ASSERT_TRUE(load_and_wait(main_view(), kSplash));
  ASSERT_TRUE(window->show());
  // An error counts as not visible here and as visible in the last check of the test, so in both
  // places it fails the test.
  ASSERT_TRUE(wait_until([&] { return window->is_visible().value_or(false); }));
  auto view_size = [] {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(main_view()), &allocation);
    return std::pair{allocation.width, allocation.height};
  };
  // A shown window gets its size in later turns of the main loop, so the size is awaited and not
  // read once.
  EXPECT_TRUE(wait_until(
      [&] {
        return view_size() == std::pair{1000, 700};
      },
      5s))
      << view_size().first << "x" << view_size().second;
  // GTK allocates the empty title bar one pixel, drawn under the page, which starts where it does.
  GtkAllocation frame_bar;
  gtk_widget_get_allocation(frame_title_bar, &frame_bar);
  EXPECT_LE(frame_bar.height, 1);
  // Gives the widget's top edge in window coordinates, or -1 when the position cannot be
  // translated.
  auto top_in_window = [native](GtkWidget* widget) {
    int x = -1;
    int y = -1;
    return gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), 0, 0, &x, &y) ? y : -1;
  };
  EXPECT_EQ(top_in_window(GTK_WIDGET(main_view())), top_in_window(frame_title_bar));
  int bar_x = -1;
  int bar_y = -1;
  // Measured from the page's own corner: (0, 0) means that the bar begins exactly where the page
  // does and so covers its top.
  ASSERT_TRUE(gtk_widget_translate_coordinates(bar, GTK_WIDGET(main_view()), 0, 0, &bar_x, &bar_y));
  EXPECT_EQ(std::pair(bar_x, bar_y), std::pair(0, 0));
  EXPECT_EQ(gtk_widget_get_allocated_width(bar), 1000);
  // The page knows how tall the strip is.
  EXPECT_EQ(run_js(main_view(),
                   "return getComputedStyle(document.documentElement)"
                   ".getPropertyValue('--tidewell-title-bar-height').trim();"),
            js_string(std::to_string(gtk_widget_get_allocated_height(bar)) + "px"));
  // Asks for less than the minimum in both directions; the page must stop at 720 by 480.
  gtk_window_resize(native, 300, 200);
  pump_for(500ms);
  EXPECT_EQ(view_size(), (std::pair{720, 480}));

  // Hiding has to work from the minimised state too, and the window must then report itself as not
  // visible.
  gtk_window_iconify(native);
  pump_for(300ms);
  ASSERT_TRUE(window->hide());
  EXPECT_EQ(window->is_visible().value_or(true), false);
}

}  // namespace
}  // namespace tidewell_desktop::testing
