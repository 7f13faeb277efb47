// Downloads as a person makes them (real clicks through the X server) and as a page tries to
// start them alone: what lands in the download folder, under which name, and what the person is
// told through a stand-in notification server (python3-dbusmock's) on the test's session bus.
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "../shell_integration/log_capture.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/link_rate.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
using shell::gtk::kMaxDownloadsAtOnce;

fs::path home() { return std::getenv("HOME"); }
fs::path downloads() { return home() / "Downloads"; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& command) {
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) return {};
  std::string text = out != nullptr ? out : "";
  g_free(out);
  return text;
}

// The program's output, or nothing when it could not run or failed.
std::optional<std::string> run_argv(const std::vector<std::string>& args) {
  // GLib takes a non-const argv; each element is a copy it never writes to.
  std::vector<std::string> copies = args;
  std::vector<gchar*> argv;
  argv.reserve(copies.size() + 1);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    nullptr)) {
    return std::nullopt;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

std::vector<std::string> gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                                    const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", dest,
                                   "--object-path", path,   "--method",  method};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// `pred` asked at most every half second: a wait that runs a program each time would leave the
// UI loop, which it iterates once between two asks, too little time for the page.
std::function<bool()> now_and_then(std::function<bool()> pred) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [pred = std::move(pred), last] {
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < 500ms) return false;
    *last = now;
    return pred();
  };
}

// Every call the stand-in notification server got, as gdbus prints them.
std::string notification_calls() {
  return run(
      "gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
      "--method org.freedesktop.DBus.Mock.GetCalls");
}

// The WebKit network processes this test program started.
std::vector<pid_t> network_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitNetworkPr") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

std::string attachment(const std::string& name, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Every download WebKit starts in the test's web context from now on, and how many of them have
// ended (finished, failed, cancelled or refused: WebKit ends each with "finished").
class DownloadWatch {
 public:
  explicit DownloadWatch(WebKitWebView* view)
      : context_(webkit_web_view_get_context(view)),
        handler_(g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this)) {}
  ~DownloadWatch() {
    g_signal_handler_disconnect(context_, handler_);
    for (auto* download : downloads_) {
      g_signal_handlers_disconnect_by_data(download, this);
      g_object_unref(download);
    }
  }
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;
  DownloadWatch(DownloadWatch&&) = delete;
  DownloadWatch& operator=(DownloadWatch&&) = delete;

  [[nodiscard]] std::size_t started() const { return downloads_.size(); }
  [[nodiscard]] std::size_t ended() const { return ended_; }

 private:
  static void on_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<DownloadWatch*>(data);
    self->downloads_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    g_signal_connect(download, "finished",
                     G_CALLBACK(+[](WebKitDownload*, gpointer watch) { ++static_cast<DownloadWatch*>(watch)->ended_; }),
                     self);
  }

  WebKitWebContext* context_;
  gulong handler_;
  std::vector<WebKitDownload*> downloads_;
  std::size_t ended_ = 0;
};

// A file whose body the server holds back after its first bytes until `gate` opens.
TestHttpServer::Handler held_back(Gate gate, std::string name, std::size_t size) {
  return
      [gate = std::move(gate), name = std::move(name), size](const std::string&, const TestHttpServer::Writer& write) {
        const std::string head =
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"" +
            name + "\"\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        if (!write(head + std::string(size / 4, 'h'))) return;
        gate.wait();
        (void)write(std::string(size - size / 4, 't'));
      };
}

// Regular files in the download folder whose names end in `suffix`.
std::size_t files_ending_in(const std::string& suffix) {
  const auto names = names_in(downloads());
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& name) { return name.ends_with(suffix); }));
}

constexpr const char* kApplicationId = "com.tidewell.desktop.downloadstest";

// Notifications name the application by its id, as the real program's do. Set before main runs,
// as the harness asks; nothing in it throws.
const bool g_with_id = [] {  // NOLINT(cert-err58-cpp)
  testing::manifest_hook() = [](shell::Manifest& manifest) { manifest.identifier = kApplicationId; };
  return true;
}();

class Downloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The desktop's download folder is the home folder itself: downloads must not land there.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
    daemon_pid_ = 0;
    const char* argv[] = {"/usr/bin/python3",    "-m",   "dbusmock", "--session", "--template",
                          "notification_daemon", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                              &daemon_pid_, nullptr));
    ASSERT_TRUE(wait_until([] { return notification_calls().find("@a(tsav) []") != std::string::npos; }, 30s))
        << "the stand-in notification server did not come up";
  }
  static void TearDownTestSuite() {
    if (daemon_pid_ != 0) ::kill(daemon_pid_, SIGTERM);
  }

  void SetUp() override {
    fs::remove_all(downloads());
    server_.route("/files/report.pdf", [](const std::string&, const TestHttpServer::Writer& write) {
      (void)write(attachment("../.report.pdf", "the report"));
    });
    server_.route("/files/evil.desktop", [](const std::string&, const TestHttpServer::Writer& write) {
      (void)write(attachment("evil.desktop", "[Desktop Entry]\nExec=true\n"));
    });
    server_.route("/files/big.bin", [](const std::string&, const TestHttpServer::Writer& write) {
      (void)write(attachment("big.bin", std::string(std::size_t{1} << 20, 'x')));
    });
    foreign_.route("/files/foreign.txt", [](const std::string&, const TestHttpServer::Writer& write) {
      (void)write(attachment("foreign.txt", "from the frame"));
    });
    foreign_.page("/frame.html",
                  "<!DOCTYPE html><body style=\"margin:0\"><a id=\"get\" href=\"/files/foreign.txt\" download "
                  "style=\"display:block;width:300px;height:150px\">get</a></body>");
    // Moves the window to the agent's own download address: by script when clicked (?how=click)
    // or when it loses the focus (?how=blur), or through a link aimed at the window that sends
    // no referrer (?how=link).
    foreign_.route("/mover.html", [this](const std::string& target, const TestHttpServer::Writer& write) {
      const std::string how = target.substr(target.find("how=") + 4);
      const std::string agents = js_string(server_.url("localhost", "/files/report.pdf"));
      const std::string body =
          "<!DOCTYPE html><html><body style=\"margin:0\">" +
          (how == "link"
               ? "<a id=\"go\" target=\"_top\" rel=\"noreferrer\" style=\"display:block;width:300px;"
                 "height:100px\">go</a><script>document.getElementById('go').href = " +
                     agents + ";</script>"
               : "<button id=\"go\" style=\"width:300px;height:100px\">go</button><script>"
                 "function go() { top.location = " +
                     agents + "; }" +
                     (how == "blur" ? "addEventListener('blur', go);" : "document.getElementById('go').onclick = go;") +
                     "</script>") +
          "</body></html>";
      (void)write(TestHttpServer::head("text/html") + body);
    });
    std::string raw(4096, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i % 256);
    server_.page("/files/raw.bin", raw, "application/zip");
    server_.route("/files/shown.txt", [](const std::string&, const TestHttpServer::Writer& write) {
      (void)write(
          "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
          "filename=\"shown.txt\"\r\nConnection: close\r\n\r\ntext a frame could show");
    });
    server_.route("/files/note.txt", [](const std::string& target, const TestHttpServer::Writer& write) {
      (void)write(attachment("note-" + target.substr(target.find('?') + 1) + ".txt", "a note"));
    });
    server_.page("/dl.html", R"(<!DOCTYPE html><html>
<style>body { margin: 0; font-size: 20px; padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<a id="report" href="/files/report.pdf">report</a><br>
<a id="desktop" href="/files/evil.desktop">desktop</a><br>
<a id="big" href="/files/big.bin">big</a><br>
<div id="empty" style="width:300px;height:40px">nothing to click here</div>
<button id="burst" style="width:200px;height:30px">burst</button>
<button id="in-frame" style="width:200px;height:30px">in frame</button><br>
<iframe id="own-frame" style="width:300px;height:40px;border:0" src="/files/empty.html"></iframe>
<iframe id="mover" style="width:300px;height:100px;border:0"></iframe><br>
<script>
setInterval(function () {
  if (window.clickNext) { var id = window.clickNext; window.clickNext = null; document.getElementById(id).click(); }
}, 50);
</script>
<iframe id="frame" style="width:300px;height:150px;border:0" src=")" +
                                 foreign_.url("127.0.0.2", "/frame.html") + R"("></iframe>
</body></html>)");
    server_.page("/files/empty.html", "<!DOCTYPE html><body></body>");
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/dl.html")));
  }

  static GPid daemon_pid_;
  TestHttpServer server_;
  TestHttpServer foreign_;
};

GPid Downloads::daemon_pid_ = 0;

TEST_F(Downloads, AClickSavesTheFileUnderItsCleanedNameAndASecondOneIsNumbered) {
  ASSERT_TRUE(real_click_on("report"));
  ASSERT_TRUE(wait_until([] { return names_in(downloads()).contains("report.pdf"); }, 30s))
      << ::testing::PrintToString(names_in(downloads()));
  pump_for(1100ms);  // a link of the window's budget back
  ASSERT_TRUE(real_click_on("report"));
  ASSERT_TRUE(wait_until([] { return names_in(downloads()).contains("report (1).pdf"); }, 30s))
      << ::testing::PrintToString(names_in(downloads()));
  pump_for(300ms);
  EXPECT_EQ(names_in(downloads()), (std::set<std::string>{"report.pdf", "report (1).pdf"}));
  EXPECT_EQ(read(downloads() / "report.pdf"), "the report");
  EXPECT_FALSE(fs::exists(home() / "report.pdf"));
  EXPECT_TRUE(wait_until([] { return notification_calls().find("report (1).pdf") != std::string::npos; }, 20s))
      << notification_calls();
  const auto calls = notification_calls();
  EXPECT_NE(calls.find("Download complete"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Show in Folder"), std::string::npos) << calls;
  EXPECT_NE(calls.find(std::string("'desktop-entry': <'") + kApplicationId + "'>"), std::string::npos) << calls;
}

TEST_F(Downloads, DownloadsNoPersonAskedForAreRefused) {
  LogCapture log;
  const auto home_before = names_in(home());
  // The page's own clicks on the links, with no person behind them (made by its timer: a script
  // the test evaluates would count as a person's gesture).
  const auto refusals = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const LogLine& l) { return l.text.starts_with("Refused a download"); });
  };
  for (const char* id : {"desktop", "report"}) {
    const auto before = refusals();
    (void)run_js(main_view(), std::string("window.clickNext = '") + id + "'; return 0;");
    ASSERT_TRUE(wait_until([&] { return refusals() > before; }, 20s)) << id;
  }
  // A person's click inside a frame of another origin.
  ASSERT_TRUE(real_click_on("frame"));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const LogLine& l) { return l.text.starts_with("Refused a download"); }) >= 3;
      },
      20s))
      << ::testing::PrintToString(log.lines());
  pump_for(500ms);
  EXPECT_TRUE(names_in(downloads()).empty()) << ::testing::PrintToString(names_in(downloads()));
  EXPECT_EQ(names_in(home()), home_before);
}

// The person clicked, but not on anything of the window's page: inside a frame of another
// origin, which then moves the window to the agent's own download address (naming itself as
// referrer or not); or on the page, when the frame had the focus and moves the window as it
// loses it.
TEST_F(Downloads, AForeignFrameMovingTheWindowToADownloadSavesNothing) {
  struct Case {
    const char* query;
    const char* clicks_on;
  };
  const Case cases[] = {
      {"how=click", "mover"},
      {"how=link", "mover"},
      {"how=blur", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    fs::remove_all(downloads());
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/dl.html")));
    (void)run_js(main_view(), "const f = document.getElementById('mover'); f.src = " +
                                  js_string(foreign_.url("127.0.0.2", std::string("/mover.html?") + c.query)) +
                                  "; await new Promise(r => f.onload = r); return 0;");
    DownloadWatch watch(main_view());
    ASSERT_TRUE(real_click_on("mover"));
    if (std::string(c.clicks_on) != "mover") {
      ASSERT_TRUE(real_click_on(c.clicks_on));
    }
    ASSERT_TRUE(wait_until([&] { return watch.ended() >= 1; }, 20s))
        << watch.started() << " started, " << watch.ended() << " ended";
    pump_for(500ms);
    EXPECT_TRUE(names_in(downloads()).empty()) << ::testing::PrintToString(names_in(downloads()));
    pump_for(shell::kLinkRefillInterval);
  }
}

// A page the grant does not admit (here another origin the window was made to show) downloads
// nothing, not even from the agent's own address on a person's click.
TEST_F(Downloads, APageOutsideTheGrantDownloadsNothing) {
  foreign_.page("/outside.html",
                "<!DOCTYPE html><html><head><meta name=\"referrer\" content=\"no-referrer\"></head>"
                "<body style=\"padding-top: var(--tidewell-title-bar-height, 0px)\">"
                "<a id=\"agents\" href=\"" +
                    server_.url("localhost", "/files/report.pdf") + "\">the agent's file</a></body></html>");
  ASSERT_TRUE(load_and_wait(main_view(), foreign_.url("127.0.0.2", "/outside.html")));
  DownloadWatch watch(main_view());
  ASSERT_TRUE(real_click_on("agents"));
  ASSERT_TRUE(wait_until([&] { return watch.ended() >= 1; }, 20s));
  pump_for(500ms);
  EXPECT_TRUE(names_in(downloads()).empty()) << ::testing::PrintToString(names_in(downloads()));
}

// A frame of the page itself, sent to a file by the person's click on the page: one it cannot
// show, and one its server asks to save though the frame could show it. Frames never download;
// the page's own links still do.
TEST_F(Downloads, AFrameSentToAFileSavesNothing) {
  for (const std::string file : {"/files/raw.bin", "/files/shown.txt"}) {
    SCOPED_TRACE(file);
    fs::remove_all(downloads());
    (void)run_js(main_view(),
                 "document.getElementById('in-frame').onclick = () => {"
                 " document.getElementById('own-frame').src = " +
                     js_string(file) + "; }; return 0;");
    DownloadWatch watch(main_view());
    const auto before = server_.request_targets().size();
    ASSERT_TRUE(real_click_on("in-frame"));
    const auto asked = [&] {
      const auto targets = server_.request_targets();
      return std::find(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end(), file) != targets.end();
    };
    ASSERT_TRUE(wait_until(asked, 20s));
    ASSERT_TRUE(real_click_on("report"));
    ASSERT_TRUE(wait_until([] { return names_in(downloads()).contains("report.pdf"); }, 30s))
        << ::testing::PrintToString(names_in(downloads()));
    pump_for(500ms);
    EXPECT_EQ(names_in(downloads()), std::set<std::string>{"report.pdf"});
    EXPECT_EQ(watch.started(), 1U);
    pump_for(shell::kLinkRefillInterval * 2);
  }
}

// A script that starts a download well after a click on nothing of the kind, and a burst of
// download links clicked by one handler: the person asked for one download at most.
TEST_F(Downloads, AScriptsDownloadsGetOneClickOneFileAndOnlyRightAfterIt) {
  {
    DownloadWatch watch(main_view());
    (void)run_js(main_view(),
                 "document.getElementById('empty').onclick = () => setTimeout(() => {"
                 " location.href = '/files/report.pdf'; }, 900); return 0;");
    ASSERT_TRUE(real_click_on("empty"));
    ASSERT_TRUE(wait_until([&] { return watch.ended() >= 1; }, 20s));
    pump_for(500ms);
    EXPECT_TRUE(names_in(downloads()).empty()) << ::testing::PrintToString(names_in(downloads()));
  }
  pump_for(shell::kLinkRefillInterval * shell::kMaxLinkBurstPerWindow);
  DownloadWatch watch(main_view());
  (void)run_js(main_view(),
               "document.getElementById('burst').onclick = () => { for (let i = 1; i <= 5; i++) {"
               " const a = document.createElement('a'); a.href = '/files/note.txt?' + i; a.download = '';"
               " document.body.append(a); setTimeout(() => a.click(), (i - 1) * 100); } }; return 0;");
  ASSERT_TRUE(real_click_on("burst"));
  ASSERT_TRUE(wait_until([&] { return watch.ended() >= 5; }, 30s))
      << watch.started() << " started, " << watch.ended() << " ended";
  pump_for(500ms);
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"note-1.txt"});
  EXPECT_EQ(watch.started(), 5U);
}

// Downloads whose server never sends the whole body hold a connection each; the window runs
// only a few at once, so its page can still reach the agent, and starts the rest as they end.
TEST_F(Downloads, StalledDownloadsLeaveThePageConnectionsAndTheRestWaitTheirTurn) {
  Gate gate;
  constexpr int kDownloads = 9;
  constexpr std::size_t kSize = std::size_t{256} * 1024;
  std::string links;
  for (int i = 1; i <= kDownloads; ++i) {
    const std::string n = std::to_string(i);
    server_.route("/files/stall-" + n, held_back(gate, "stall-" + n + ".bin", kSize));
    links.append("<a id=\"stall-").append(n).append("\" href=\"/files/stall-").append(n).append("\">stall ");
    links.append(n).append("</a> ");
  }
  server_.page("/api/ping", "pong", "text/plain");
  server_.page("/stall.html", "<!DOCTYPE html><body style=\"padding-top: var(--tidewell-title-bar-height, 0px)\">" +
                                  links + "</body>");
  const OpenOnExit open_at_the_end(gate);
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/stall.html")));
  DownloadWatch watch(main_view());
  for (int i = 1; i <= kDownloads; ++i) {
    ASSERT_TRUE(real_click_on("stall-" + std::to_string(i)));
    pump_for(shell::kLinkRefillInterval);
  }
  // The page's own requests to the agent still get answers.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run_js(main_view(),
                     "const c = new AbortController(); setTimeout(() => c.abort(), 10000);"
                     " try { return await (await fetch('/api/ping?' + Math.random(), {signal: c.signal})).text(); }"
                     " catch (e) { return e.name; }"),
              "\"pong\"");
  }
  // Every one was asked for; those past the window's few wait without a connection.
  ASSERT_TRUE(wait_until([&] { return watch.started() >= static_cast<std::size_t>(kDownloads); }, 30s))
      << watch.started();
  EXPECT_EQ(files_ending_in(".part"), kMaxDownloadsAtOnce) << ::testing::PrintToString(names_in(downloads()));
  gate.open();
  std::set<std::string> all;
  for (int i = 1; i <= kDownloads; ++i) all.insert("stall-" + std::to_string(i) + ".bin");
  EXPECT_TRUE(wait_until([&] { return names_in(downloads()) == all; }, 60s))
      << ::testing::PrintToString(names_in(downloads()));
  for (const auto& name : all) {
    std::error_code error;
    EXPECT_EQ(fs::file_size(downloads() / name, error), kSize) << name;
  }
}

// Two downloads of one name whose answers come at the same moment: each gets a name of its own
// before either file is on disk, so neither writes over the other or fails.
TEST_F(Downloads, TwoDownloadsOfOneNameAtOnceGetNamesOfTheirOwn) {
  Gate gate;
  const std::string body(std::size_t{64} * 1024, 's');
  server_.route("/files/same", [gate, body](const std::string&, const TestHttpServer::Writer& write) {
    gate.wait();
    (void)write(attachment("same.bin", body));
  });
  server_.page("/same.html",
               "<!DOCTYPE html><body style=\"padding-top: var(--tidewell-title-bar-height, 0px)\">"
               "<a id=\"same\" href=\"/files/same\" download>same</a></body>");
  const OpenOnExit open_at_the_end(gate);
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/same.html")));
  const auto asked = [&] {
    const auto targets = server_.request_targets();
    return std::count(targets.begin(), targets.end(), "/files/same");
  };
  ASSERT_TRUE(real_click_on("same"));
  ASSERT_TRUE(wait_until([&] { return asked() == 1; }, 20s));
  ASSERT_TRUE(real_click_on("same"));
  ASSERT_TRUE(wait_until([&] { return asked() == 2; }, 20s));
  gate.open();
  const std::set<std::string> both = {"same.bin", "same (1).bin"};
  EXPECT_TRUE(wait_until([&] { return names_in(downloads()) == both; }, 30s))
      << ::testing::PrintToString(names_in(downloads()));
  for (const auto& name : both) EXPECT_EQ(read(downloads() / name), body) << name;
}

// The process that fetches for the web views dies under a download: WebKit leaves its partial
// files behind, the window removes them and says so.
TEST_F(Downloads, AKilledNetworkProcessLeavesNoPartialFileAndThePersonIsTold) {
  Gate gate;
  server_.route("/files/cut-off", held_back(gate, "cut-off.bin", std::size_t{512} * 1024));
  server_.page("/cut.html",
               "<!DOCTYPE html><body style=\"padding-top: var(--tidewell-title-bar-height, 0px)\">"
               "<a id=\"cut\" href=\"/files/cut-off\">cut</a></body>");
  const OpenOnExit open_at_the_end(gate);
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/cut.html")));
  ASSERT_TRUE(real_click_on("cut"));
  ASSERT_TRUE(wait_until([&] { return files_ending_in(".part") + files_ending_in(".wkdownload") >= 1; }, 20s));
  const auto network = network_processes();
  ASSERT_EQ(network.size(), 1U);
  ASSERT_EQ(::kill(network[0], SIGKILL), 0);
  EXPECT_TRUE(wait_until(now_and_then([] {
                           const auto calls = notification_calls();
                           return calls.find("cut-off.bin") != std::string::npos &&
                                  calls.find("Download failed") != std::string::npos;
                         }),
                         30s))
      << notification_calls();
  EXPECT_TRUE(wait_until([] { return names_in(downloads()).empty(); }, 10s))
      << ::testing::PrintToString(names_in(downloads()));
  // A new network process serves the page again.
  EXPECT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/dl.html")));
}

// A stand-in file manager (python3-dbusmock) on the session bus, recording ShowItems calls.
class FileManager {
 public:
  static constexpr const char* kName = "org.freedesktop.FileManager1";
  static constexpr const char* kPath = "/org/freedesktop/FileManager1";

  FileManager() {
    std::string args[] = {"/usr/bin/python3", "-m", "dbusmock", "--session", kName, kPath, kName};
    gchar* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                     args[4].data(), args[5].data(), args[6].data(), nullptr};
    started_ =
        g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, &pid_, nullptr) != FALSE;
  }
  ~FileManager() {
    if (started_) ::kill(pid_, SIGTERM);
  }
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;
  FileManager(FileManager&&) = delete;
  FileManager& operator=(FileManager&&) = delete;

  // Up and answering ShowItems.
  [[nodiscard]] bool ready() const {
    return started_ && wait_until(now_and_then([] {
                                    return run_argv(gdbus_call(kName, kPath, "org.freedesktop.DBus.Mock.AddMethod",
                                                               {kName, "ShowItems", "ass", "", ""}))
                                        .has_value();
                                  }),
                                  30s);
  }
  static std::string calls() {
    return run_argv(gdbus_call(kName, kPath, "org.freedesktop.DBus.Mock.GetCalls")).value_or("");
  }

 private:
  bool started_ = false;
  GPid pid_ = 0;
};

TEST_F(Downloads, ShowInFolderOnTheNotificationSelectsTheFileInTheFileManager) {
  // The notification server is the one that knows a notification's id and its button's key:
  // the id is the count of notifications it was sent, the key the one before the button's label.
  const auto notifications = [] {
    std::vector<std::string> each;
    const auto calls = notification_calls();
    for (auto at = calls.find("'Notify', ["); at != std::string::npos;) {
      const auto next = calls.find("'Notify', [", at + 1);
      each.push_back(calls.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    return each;
  };
  const auto before = notifications().size();
  ASSERT_TRUE(real_click_on("report"));
  const std::regex show_button(R"(<\['([^']+)', 'Show in Folder'\]>)");
  std::string key;
  std::size_t id = 0;
  ASSERT_TRUE(wait_until(now_and_then([&] {
                           const auto sent = notifications();
                           for (std::size_t i = before; i < sent.size() && id == 0; ++i) {
                             std::smatch match;
                             if (sent[i].find("'report.pdf'") != std::string::npos &&
                                 std::regex_search(sent[i], match, show_button)) {
                               key = match[1];
                               id = i + 1;
                             }
                           }
                           return id != 0;
                         }),
                         30s))
      << notification_calls();
  FileManager file_manager;
  ASSERT_TRUE(file_manager.ready()) << "the stand-in file manager did not come up";
  ASSERT_FALSE(FileManager::calls().find("ShowItems") != std::string::npos) << FileManager::calls();

  // The person presses the button: the server says so as the desktop's would.
  ASSERT_TRUE(run_argv(gdbus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.DBus.Mock.EmitSignal",
                                  {"org.freedesktop.Notifications", "ActionInvoked", "us",
                                   "[<uint32 " + std::to_string(id) + ">, <'" + key + "'>]"})));
  gchar* file_uri = g_filename_to_uri((downloads() / "report.pdf").c_str(), nullptr, nullptr);
  ASSERT_NE(file_uri, nullptr);
  const std::string uri = file_uri;
  g_free(file_uri);
  ASSERT_TRUE(wait_until(now_and_then([] { return FileManager::calls().find("ShowItems") != std::string::npos; }), 20s))
      << FileManager::calls();
  const auto calls = FileManager::calls();
  EXPECT_NE(calls.find("'ShowItems', [<['" + uri + "']>, <''>]"), std::string::npos) << calls;
  pump_for(300ms);
  EXPECT_EQ(FileManager::calls(), calls) << "ShowItems more than once";
}

// A small file system of its own mounted on the download folder, in the test's private mount
// namespace (with_display.sh's throwaway root as root); unmounted again at the end.
class SmallDownloadFolder {
 public:
  SmallDownloadFolder() {
    fs::create_directories(downloads());
    mounted_ = run_argv({"mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tidewell-full", downloads().string()})
                   .has_value();
  }
  ~SmallDownloadFolder() {
    if (mounted_) (void)run_argv({"umount", downloads().string()});
  }
  SmallDownloadFolder(const SmallDownloadFolder&) = delete;
  SmallDownloadFolder& operator=(const SmallDownloadFolder&) = delete;
  SmallDownloadFolder(SmallDownloadFolder&&) = delete;
  SmallDownloadFolder& operator=(SmallDownloadFolder&&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  bool mounted_ = false;
};

TEST_F(Downloads, AFullDiskLeavesNothingBehindAndTheNotificationSaysWhy) {
  SmallDownloadFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root in a private namespace)";
  ASSERT_TRUE(real_click_on("big"));
  ASSERT_TRUE(
      wait_until(now_and_then([] { return notification_calls().find("'big.bin: ") != std::string::npos; }), 60s))
      << notification_calls();
  const auto calls = notification_calls();
  EXPECT_NE(calls.find("Download failed"), std::string::npos) << calls;
  EXPECT_NE(calls.find("space"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("<'Download complete'>, <'big.bin"), std::string::npos) << calls;
  EXPECT_TRUE(wait_until([] { return names_in(downloads()).empty(); }))
      << ::testing::PrintToString(names_in(downloads()));
}

}  // namespace
}  // namespace tidewell_desktop::testing
