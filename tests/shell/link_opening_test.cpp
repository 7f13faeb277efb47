// Links that would open a new window go to the system's default handler, here a stand-in
// desktop entry that records the addresses it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "../shell_integration/log_capture.hpp"
#include "shell/link_rate.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinksPage = R"(<!DOCTYPE html><html>
<style>body { padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<a id="blank" href="https://example.invalid/blank" target="_blank">blank</a>
<a id="blank-upper" href="https://example.invalid/upper" target="_BLANK">upper</a>
<a id="plain-ctrl" href="http://example.invalid/ctrl">ctrl</a>
<a id="plain-shift" href="https://example.invalid/shift">shift</a>
<a id="mail" href="mailto:someone@example.invalid" target="_blank"><span id="inner">inner</span></a>
<a id="tel" href="tel:+15550100" target="_blank">tel</a>
<a id="mail-hidden" href="mailto:someone@example.invalid%3fattach=/etc/shadow" target="_blank">hidden field</a>
<a id="mail-attach" href="mailto:someone@example.invalid?subject=Hi&amp;attach=/etc/shadow" target="_blank">attach</a>
<a id="relative" href="/relative/path?q=1" target="_blank">relative</a>
<a id="meta" href="https://example.invalid/meta" target="_blank">meta</a>
<a id="alt" href="https://example.invalid/alt" target="_blank">alt</a>
<a id="middle" href="https://example.invalid/middle" target="_blank">middle</a>
<a id="file" href="file:///etc/hostname" target="_blank">file</a>
<a id="cancelled" href="https://example.invalid/cancelled" target="_blank">cancelled</a>
<a id="nohref" target="_blank">no href</a>
<a id="local" href="/second.html">same window</a>
<script>
document.getElementById("cancelled").addEventListener("click", function (e) { e.preventDefault(); });
window.clickOn = function (id, init) {
  var event = new MouseEvent("click", Object.assign({bubbles: true, cancelable: true, composed: true, button: 0}, init));
  return !document.getElementById(id).dispatchEvent(event);
};
</script></body></html>)";

fs::path scratch() {
  const char* dir = std::getenv("TIDEWELL_TEST_SCRATCH");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
}

// Shared by the handler script, which appends to it, and the tests, which read and remove it.
fs::path opened_file() { return scratch() / "opened.txt"; }

// A desktop entry of ours as the default handler for the four schemes.
void install_stand_in_handler() {
  // The inner scopes close the script and the desktop entry as soon as they are written, so
  // neither is left half flushed when it is used.
  const auto script = scratch() / "open-link.sh";
  {
    std::ofstream out(script);
    // Appending gives one line per opened address, so repeated openings show up as extra lines.
    // The quotes around $1 keep characters such as ? and & from being read by the shell.
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // Both variables must be set, as there is no fallback here and a path can't be made from a null
  // pointer. They should name test directories: mimeapps.list is overwritten below, and with it
  // any default handlers it held. The config directory must already exist, since opening a stream
  // creates no directories.
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(data / "applications");
  {
    std::ofstream out(data / "applications" / "tidewell-test-opener.desktop");
    // %u passes a single address, which reaches the script as $1.
    out << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\nNoDisplay=true\n";
  }
  std::ofstream out(config / "mimeapps.list");
  out << "[Default Applications]\n";
  for (const char* scheme : {"http", "https", "mailto", "tel"}) {
    out << "x-scheme-handler/" << scheme << "=tidewell-test-opener.desktop\n";
  }
}

// Before the first opening there is no file, and the failed stream then yields an empty list.
std::vector<std::string> opened() {
  std::ifstream in(opened_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class LinkOpening : public ::testing::Test {
 protected:
  // The handler is the same for every test, so it is written once, while SetUp clears the record
  // so that no test sees another's addresses.
  static void SetUpTestSuite() { install_stand_in_handler(); }
  void SetUp() override {
    fs::remove(opened_file());
    server_.page("/links.html", kLinksPage);
    server_.page("/second.html", "<!DOCTYPE html><title>second</title>");
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/links.html")));
  }
  TestHttpServer server_;
};

// A person's clicks, made through the X server: only trusted clicks are taken over (the
// hostile-page tests show that script-made ones open nothing).
TEST_F(LinkOpening, NewWindowClicksOnWebMailAndPhoneLinksGoToTheSystem) {
  // keys names the modifier held during the click, and an empty string means none.
  struct ClickCase {
    const char* id;
    const char* keys;
  };
  const ClickCase cases[] = {
      {"blank", ""},
      {"blank-upper", ""},
      {"plain-ctrl", "ctrl"},
      {"plain-shift", "shift"},
      {"inner", ""},
      {"tel", ""},
      {"relative", ""},
      // Not taken over; the webview's own new-window request for it goes to the system.
      {"alt", "alt"},
      // Never opened: no scheme for the system, cancelled by the page itself, no address.
      {"file", ""},
      {"cancelled", ""},
      {"nohref", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The pause after each click lets the link budget refill. Without it a longer case list could
    // run into the limit, and a missing address would look like a broken link.
    ASSERT_TRUE(real_click_on(c.id, c.keys));
    // Within the window's link budget however many cases there are.
    pump_for(shell::kLinkRefillInterval);
  }
  // Eight of the eleven cases open something. The inner span yields the address of the mail link
  // around it, and the relative link arrives as a full address on the test server.
  const std::vector<std::string> expected = {
      "https://example.invalid/blank",
      "https://example.invalid/upper",
      "http://example.invalid/ctrl",
      "https://example.invalid/shift",
      "mailto:someone@example.invalid",
      "tel:+15550100",
      server_.url("localhost", "/relative/path?q=1"),
      "https://example.invalid/alt",
  };
  // Each opening runs the script as a separate process, so the lines may come in any order. The
  // wait therefore asks only that every expected address is present.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto lines = opened();
        return std::all_of(expected.begin(), expected.end(), [&](const auto& url) { return contains(lines, url); });
      },
      20s))
      << ::testing::PrintToString(opened());
  // Gives unwanted openings time to appear. All eight different addresses are already there, so a
  // count of exactly eight rules out both duplicates and the three cases that must open nothing.
  pump_for(500ms);
  const auto lines = opened();
  EXPECT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
  // The page itself stayed where it was.
  EXPECT_EQ(webkit_web_view_get_uri(main_view()), server_.url("localhost", "/links.html"));
  ASSERT_TRUE(main_window()->hide());
}

// A mail client honours header fields that name local files to send along; a page's link gets
// only an ordinary message to it, however it hides the field.
TEST_F(LinkOpening, AMailLinkReachesTheMailClientWithoutTheFieldsItHides) {
  for (const char* id : {"mail-hidden", "mail-attach"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(real_click_on(id));
    pump_for(shell::kLinkRefillInterval);
  }
  const std::vector<std::string> expected = {"mailto:someone@example.invalid",
                                             "mailto:someone@example.invalid?subject=Hi"};
  EXPECT_TRUE(wait_until([&] { return opened().size() >= expected.size(); }, 20s))
      << ::testing::PrintToString(opened());
  EXPECT_EQ(opened(), expected);
  ASSERT_TRUE(main_window()->hide());
}

TEST_F(LinkOpening, PlainClicksNavigateTheWebviewAsUsual) {
  // "false" means nobody cancelled the click, so the webview follows the link itself.
  EXPECT_EQ(run_js(main_view(), "return window.clickOn('local', {});"), "false");
  EXPECT_TRUE(wait_until(
      [&] { return std::string(webkit_web_view_get_uri(main_view())) == server_.url("localhost", "/second.html"); }));
  pump_for(300ms);
  EXPECT_TRUE(opened().empty());
}

TEST_F(LinkOpening, WindowOpenGoesToTheSystemAndNeverMakesASecondWindow) {
  // GTK's list of toplevels must be freed, but its windows are not ours to release, so only the
  // list cells are.
  const auto count_windows = [] {
    GList* windows = gtk_window_list_toplevels();
    const auto count = g_list_length(windows);
    g_list_free(windows);
    return count;
  };
  const auto windows_before = count_windows();
  // The web address and the file address are requested by one script, with the file last. Once the
  // first has arrived, a short wait is enough to check that the second does not.
  run_js(main_view(),
         "window.open('https://example.invalid/popup'); window.open('file:///etc/hostname');"
         " return null;");
  EXPECT_TRUE(wait_until([] { return contains(opened(), "https://example.invalid/popup"); }, 20s))
      << ::testing::PrintToString(opened());
  pump_for(300ms);
  EXPECT_FALSE(contains(opened(), "file:///etc/hostname"));
  // Compared with the count from before the calls, so windows that were already there don't
  // matter.
  EXPECT_EQ(count_windows(), windows_before);
}

// The main window stays on its own pages: whatever a page does, another origin is never shown
// there. Web addresses a person asked for go to the system's browser instead.
class MainFrameNavigation : public LinkOpening {
 protected:
  void SetUp() override {
    fs::remove(opened_file());
    foreign_target_ = other_server_.url("localhost", "/elsewhere.html");
    other_server_.page("/elsewhere.html", "<!DOCTYPE html><title>elsewhere</title>");
    server_.page("/nav.html", nav_page(server_.url("127.0.0.2", "/frame.html")));
    server_.page("/nav-auto.html", std::string(R"(<!DOCTYPE html><html><body>
<iframe id="frame" src=")") + server_.url("127.0.0.2", "/frame.html#auto") +
                                       R"("></iframe><script>window.marker = "still here";</script></body></html>)");
    // Moves the top window to ?to= (or the other server's page; "blob" for a page of its own
    // made into a blob), on a click on its button or by itself with #auto.
    server_.page("/frame.html", R"(<!DOCTYPE html><body style="margin:0">
<button id="go" style="width:400px;height:200px">go</button><script>
var target = new URLSearchParams(location.search).get("to") || )" +
                                    js_string(foreign_target_) + R"(;
if (target === "blob") target = URL.createObjectURL(new Blob(["<p>blob</p>"], {type: "text/html"}));
function leave() {
  parent.postMessage("leaving", "*");
  if (new URLSearchParams(location.search).get("how") === "replace") top.location.replace(target);
  else top.location = target;
}
document.getElementById("go").addEventListener("click", leave);
if (location.hash === "#auto") setTimeout(leave, 200);
parent.postMessage("ready", "*");
</script></body>)");
    server_.page("/second.html", "<!DOCTYPE html><title>second</title>");
    const auto redirect = [](std::string to) {
      return [to = std::move(to)](const std::string&, const TestHttpServer::Writer& write) {
        (void)write("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      };
    };
    server_.route("/to-elsewhere", redirect(foreign_target_));
    // Closes the connection unanswered: the load there fails.
    unanswering_server_.route("/closes", [](const std::string&, const TestHttpServer::Writer&) {});
    nowhere_ = unanswering_server_.url("127.0.0.1", "/closes");
    server_.route("/to-nowhere", redirect(nowhere_));
    page_ = server_.url("localhost", "/nav.html");
    ASSERT_TRUE(load_and_wait(main_view(), page_));
    ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return frames.length;") == "1"; }, 60s));
  }

  // The window's page, with a frame of another origin loaded from `frame`.
  [[nodiscard]] std::string nav_page(const std::string& frame) const {
    return std::string(R"(<!DOCTYPE html><html>
<style>body { margin: 0; padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<iframe id="frame" style="width:400px;height:200px;border:0" src=")") +
           frame + R"("></iframe>
<a id="plain" href=")" +
           foreign_target_ +
           R"(">plain</a>
<a id="same" href="/second.html">same</a>
<a id="redirect" href="/to-elsewhere">redirect</a>
<a id="redirect-nowhere" href="/to-nowhere">redirect nowhere</a>
<script>window.marker = "still here";
window.heard = [];
addEventListener("message", function (e) { window.heard.push(e.data); });
// Navigations the test asks for, made by the page's own timer: a script the test evaluates
// counts as a person's gesture, one the page runs by itself does not.
setInterval(function () { if (window.next) { var t = window.next; window.next = null; top.location = t; } }, 50);
</script></body></html>)";
  }

  // What the frame said so far ("ready", "leaving").
  static std::string heard() { return run_js(main_view(), "return window.heard.join(' ');"); }

  // The page shown is the one loaded at the start, with its own document. (The other origin
  // may have been asked for its page; its answer is never shown.)
  void expect_unmoved() {
    pump_for(500ms);
    EXPECT_EQ(webkit_web_view_get_uri(main_view()), page_);
    EXPECT_EQ(run_js(main_view(), "return window.marker;"), "\"still here\"");
  }

  TestHttpServer other_server_;
  TestHttpServer unanswering_server_;
  std::string foreign_target_;
  std::string nowhere_;
  std::string page_;
};

TEST_F(MainFrameNavigation, AForeignFramesTopLocationChangeWithAClickGoesToTheSystem) {
  ASSERT_TRUE(real_click_on("frame"));
  EXPECT_TRUE(wait_until([&] { return contains(opened(), foreign_target_); }, 20s))
      << ::testing::PrintToString(opened());
  expect_unmoved();
}

TEST_F(MainFrameNavigation, APlainLinkToAnotherOriginGoesToTheSystem) {
  ASSERT_TRUE(real_click_on("plain"));
  EXPECT_TRUE(wait_until([&] { return contains(opened(), foreign_target_); }, 20s))
      << ::testing::PrintToString(opened());
  expect_unmoved();
}

// The person clicked the window's own link; where its server sends them is the server's choice,
// not theirs: nothing goes to the browser, whether the other address answers or the load fails.
TEST_F(MainFrameNavigation, AClickOnALinkThatRedirectsElsewhereOpensNothing) {
  LogCapture log;
  const LogLine refused = warning("tidewell_desktop::shell::navigation",
                                  "Refused a navigation of the main window away from its own pages (a redirect)");
  struct Case {
    const char* link;
    std::function<bool()> reached;
  };
  const Case cases[] = {
      {"redirect", [&] { return other_server_.request_count() > 0; }},
      {"redirect-nowhere", [&] { return unanswering_server_.request_count() > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    pump_for(shell::kLinkRefillInterval);
    ASSERT_TRUE(real_click_on(c.link));
    ASSERT_TRUE(wait_until(c.reached, 20s)) << ::testing::PrintToString(log.lines());
    expect_unmoved();
  }
  pump_for(500ms);
  EXPECT_TRUE(opened().empty()) << ::testing::PrintToString(opened());
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << ::testing::PrintToString(lines);
}

TEST_F(MainFrameNavigation, ScriptNavigationsElsewhereAreRefused) {
  LogCapture log;
  const std::string targets[] = {foreign_target_, "https://example.invalid/script", "file:///etc/hostname",
                                 "data:text/html,<p>data</p>", "about:blank"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    (void)run_js(main_view(), "window.next = " + js_string(target) + "; return 0;");
    ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return window.next;") == "null"; }));
    expect_unmoved();
  }
  // From the foreign frame too, by itself once it has loaded.
  page_ = server_.url("localhost", "/nav-auto.html");
  ASSERT_TRUE(load_and_wait(main_view(), page_));
  ASSERT_TRUE(wait_until([&] { return other_server_.request_count() > 0; }));
  expect_unmoved();
  pump_for(300ms);
  EXPECT_TRUE(opened().empty()) << ::testing::PrintToString(opened());
  const auto lines = log.lines();
  const LogLine refused = warning("tidewell_desktop::shell::navigation",
                                  "Refused a navigation of the main window away from its own pages (no user gesture)");
  const LogLine not_web =
      warning("tidewell_desktop::shell::navigation",
              "Refused a navigation of the main window away from its own pages (not a web address)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), not_web), lines.end()) << ::testing::PrintToString(lines);
}

// Addresses with no origin of their own never keep the window's place when a frame of another
// origin moves the top window there, by itself or on a person's click: the page is back with its
// own document and what its script had (what the frame said before leaving).
TEST_F(MainFrameNavigation, AForeignFrameCannotPutAnAddressWithoutAnOriginInTheWindow) {
  const std::string targets[] = {"about:blank", "about:blank#top",   "about:srcdoc", "data:text/html,<p>data</p>",
                                 "blob",        "javascript:'moved'"};
  int pages = 0;
  for (const auto& target : targets) {
    for (const bool click : {false, true}) {
      SCOPED_TRACE(target + (click ? " on a click" : " by itself"));
      gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
      const std::string frame = server_.url("127.0.0.2", "/frame.html") + "?to=" + escaped + (click ? "" : "#auto");
      g_free(escaped);
      const std::string path = "/nav-" + std::to_string(++pages) + ".html";
      server_.page(path, nav_page(frame));
      page_ = server_.url("localhost", path);
      ASSERT_TRUE(load_and_wait(main_view(), page_));
      ASSERT_TRUE(wait_until([] { return heard().find("ready") != std::string::npos; })) << heard();
      if (click) {
        ASSERT_TRUE(real_click_on("frame"));
      }
      ASSERT_TRUE(wait_until([] { return heard().find("leaving") != std::string::npos; })) << heard();
      expect_unmoved();
    }
  }
  pump_for(300ms);
  EXPECT_TRUE(opened().empty()) << ::testing::PrintToString(opened());
}

// A frame that replaces the window's history entry leaves an older page of the window's own
// behind it: the window comes back to the very page it left, not to that one.
TEST_F(MainFrameNavigation, AReplacedEntryBringsBackThePageLeftNotTheOneBeforeIt) {
  server_.page("/before.html", "<!DOCTYPE html><title>before</title>");
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/before.html")));
  gchar* escaped = g_uri_escape_string("about:blank", nullptr, FALSE);
  server_.page("/replaced.html", nav_page(server_.url("127.0.0.2", "/frame.html") + "?how=replace&to=" + escaped));
  g_free(escaped);
  page_ = server_.url("localhost", "/replaced.html");
  ASSERT_TRUE(load_and_wait(main_view(), page_));
  ASSERT_TRUE(wait_until([] { return heard().find("ready") != std::string::npos; })) << heard();
  (void)run_js(main_view(), "window.before_leaving = true; return 0;");
  ASSERT_TRUE(real_click_on("frame"));
  // Back in a new document of the same page (the replaced entry is in no cache).
  EXPECT_TRUE(wait_until([&] {
    const char* uri = webkit_web_view_get_uri(main_view());
    return uri != nullptr && uri == page_ &&
           run_js(main_view(), "return window.before_leaving === undefined;") == "true";
  })) << webkit_web_view_get_uri(main_view());
  // The page's script runs before its load has finished: the next test must not start mid-load.
  EXPECT_TRUE(wait_until([] { return webkit_web_view_is_loading(main_view()) == FALSE; }));
}

// One click in a frame of another origin lets it move the top window again and again: after a
// few returns from the back-forward cache, which keep the frame and its click, the page is
// loaded anew, where the frame has no click to move the window with.
TEST_F(MainFrameNavigation, AFrameThatKeepsMovingTheWindowAwayLosesItsClick) {
  LogCapture log;
  server_.page("/bouncing-frame.html", R"(<!DOCTYPE html><body style="margin:0">
<button id="go" style="width:400px;height:200px">go</button><script>
document.getElementById("go").addEventListener("click", function () {
  setInterval(function () { top.location = "about:blank"; }, 20);
});
parent.postMessage("ready", "*");
</script></body>)");
  server_.page("/bounced.html", nav_page(server_.url("127.0.0.2", "/bouncing-frame.html")));
  page_ = server_.url("localhost", "/bounced.html");
  ASSERT_TRUE(load_and_wait(main_view(), page_));
  ASSERT_TRUE(wait_until([] { return heard().find("ready") != std::string::npos; })) << heard();
  (void)run_js(main_view(), "window.first_document = true; return 0;");
  struct Commits {
    int away = 0;
    int own = 0;
  } commits;
  const gulong watch = g_signal_connect(main_view(), "load-changed",
                                        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                                          if (event != WEBKIT_LOAD_COMMITTED) return;
                                          auto* seen = static_cast<Commits*>(data);
                                          const std::string uri = webkit_web_view_get_uri(view);
                                          ++(uri.starts_with("about:") ? seen->away : seen->own);
                                        }),
                                        &commits);
  ASSERT_TRUE(real_click_on("frame"));
  // The page comes back in a document of its own: the old one, with the frame's timer, is left.
  EXPECT_TRUE(wait_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(main_view());
        return uri != nullptr && uri == page_ && webkit_web_view_is_loading(main_view()) == FALSE &&
               run_js(main_view(), "return window.marker === 'still here' && window.first_document === undefined;") ==
                   "true";
      },
      60s))
      << commits.away << " times away, " << commits.own << " back";
  const int away = commits.away;
  // A frame that still could would be away again within a few of its 20 ms ticks.
  pump_for(3s);
  g_signal_handler_disconnect(main_view(), watch);
  EXPECT_EQ(commits.away, away) << commits.own << " back";
  EXPECT_EQ(away, 4);  // three returns from the cache, then the new load
  EXPECT_EQ(commits.own, 4);
  EXPECT_EQ(webkit_web_view_get_uri(main_view()), page_);
  const auto lines = log.lines();
  const LogLine anew = warning("tidewell_desktop::shell::navigation",
                               "A frame keeps moving the main window away from its page; loading the page anew");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), anew), 1) << ::testing::PrintToString(lines);
}

// An address of the window's own origin that redirects elsewhere: the other page is never shown.
TEST_F(MainFrameNavigation, ARedirectElsewhereIsRefused) {
  LogCapture log;
  const std::string foreign = foreign_target_;
  server_.route("/moved", [foreign](const std::string&, const TestHttpServer::Writer& write) {
    (void)write("HTTP/1.1 302 Found\r\nLocation: " + foreign + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  (void)run_js(main_view(), "window.next = " + js_string(server_.url("localhost", "/moved")) + "; return 0;");
  ASSERT_TRUE(wait_until([] { return run_js(main_view(), "return window.next;") == "null"; }));
  ASSERT_TRUE(wait_until([&] { return other_server_.request_count() > 0; }));
  expect_unmoved();
  EXPECT_TRUE(opened().empty()) << ::testing::PrintToString(opened());
}

// A person's clicks on a link (no new window) to an address that is no web address leave the
// window where it is and hand nothing to the system: they do not even use up the window's link
// budget, so a link the person clicks next still opens.
TEST_F(MainFrameNavigation, APersonsClicksOnANonWebAddressOpenNothing) {
  // data: and blob: pages answer; the webview has no load of its own for mailto:, which fails.
  const std::string targets[] = {"data:text/html,<p>data</p>", "blob", "mailto:someone@example.invalid"};
  int pages = 0;
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const std::string path = "/non-web-" + std::to_string(++pages) + ".html";
    const std::string after = "https://example.invalid/after-" + std::to_string(pages);
    server_.page(path, R"html(<!DOCTYPE html><body style="margin:0">
<div style="height: calc(var(--tidewell-title-bar-height, 0px) + 20px)"></div>
<a id="link" style="display:block;width:300px;height:100px">link</a>
<a id="real" target="_blank" style="display:block;width:300px;height:100px" href=")html" +
                           after + R"html(">real</a><script>
var target = )html" + js_string(target) +
                           R"html(;
if (target === "blob") target = URL.createObjectURL(new Blob(["<p>blob</p>"], {type: "text/html"}));
document.getElementById("link").href = target;
window.marker = "still here";
</script></body>)html");
    page_ = server_.url("localhost", path);
    ASSERT_TRUE(load_and_wait(main_view(), page_));
    // More clicks, quicker, than the budget's burst and refill allow.
    ASSERT_TRUE(real_click_on("link", {}, 1, 2 * shell::kMaxLinkBurstPerWindow, 40ms));
    ASSERT_TRUE(real_click_on("real"));
    EXPECT_TRUE(wait_until([&] { return contains(opened(), after); }, 20s)) << ::testing::PrintToString(opened());
    expect_unmoved();
  }
  EXPECT_EQ(opened().size(), std::size(targets)) << ::testing::PrintToString(opened());
}

TEST_F(MainFrameNavigation, TheWindowsOwnOriginIsFollowed) {
  ASSERT_TRUE(real_click_on("same"));
  EXPECT_TRUE(wait_until(
      [&] { return std::string(webkit_web_view_get_uri(main_view())) == server_.url("localhost", "/second.html"); }));
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace tidewell_desktop::testing
