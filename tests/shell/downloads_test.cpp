// Downloads as a person makes them (real clicks through the X server) and as a page tries to
// start them alone: what lands in the download folder, under which name, and what the person is
// told through a stand-in notification server (python3-dbusmock's) on the test's session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "../shell_integration/log_capture.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;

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

std::string attachment(const std::string& name, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
         name + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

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
    server_.page("/dl.html", R"(<!DOCTYPE html><html>
<style>body { margin: 0; font-size: 20px; padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<a id="report" href="/files/report.pdf">report</a><br>
<a id="desktop" href="/files/evil.desktop">desktop</a><br>
<a id="big" href="/files/big.bin">big</a><br>
<script>
setInterval(function () {
  if (window.clickNext) { var id = window.clickNext; window.clickNext = null; document.getElementById(id).click(); }
}, 50);
</script>
<iframe id="frame" style="width:300px;height:150px;border:0" src=")" +
                                 foreign_.url("127.0.0.2", "/frame.html") + R"("></iframe>
</body></html>)");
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
