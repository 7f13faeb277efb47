// Hostile pages in a real shell: one that floods the command channel, and one that takes the
// main window to an outside origin, which must lose every grant while its links still go to
// the system's browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/gtk/request_limit.hpp"
#include "test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;

// "hold" keeps its replies until the test lets them go.
std::mutex g_held_mutex;
std::vector<shell::CommandReply> g_held;

std::size_t held_count() {
  const std::lock_guard lock(g_held_mutex);
  return g_held.size();
}

void release_held() {
  std::vector<shell::CommandReply> replies;
  {
    const std::lock_guard lock(g_held_mutex);
    replies.swap(g_held);
  }
  for (auto& reply : replies) reply(nlohmann::json("released"));
}

const bool g_registered = [] {
  extra_commands().emplace("hold", [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&,
                                      nlohmann::json, shell::CommandReply reply) {
    const std::lock_guard lock(g_held_mutex);
    g_held.push_back(std::move(reply));
  });
  return true;
}();

fs::path scratch() {
  const char* dir = std::getenv("TIDEWELL_TEST_SCRATCH");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
}

fs::path opened_file() { return scratch() / "opened.txt"; }

// A desktop entry of ours as the default web browser, recording what it is asked to open.
void install_stand_in_browser() {
  const auto script = scratch() / "open-link.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(data / "applications");
  {
    std::ofstream out(data / "applications" / "tidewell-test-browser.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  }
  std::ofstream out(config / "mimeapps.list");
  out << "[Default Applications]\nx-scheme-handler/http=tidewell-test-browser.desktop\n"
         "x-scheme-handler/https=tidewell-test-browser.desktop\n";
}

std::vector<std::string> opened() {
  std::ifstream in(opened_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr const char* kPage = R"(<!DOCTYPE html><html><body>
<a id="out" href="https://example.invalid/from-outside" target="_blank">out</a>
<script>
window.clickOut = function () {
  var event = new MouseEvent("click", {bubbles: true, cancelable: true, composed: true, button: 0});
  return !document.getElementById("out").dispatchEvent(event);
};
</script></body></html>)";

class HostilePage : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/page.html", kPage);
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
    clear_probe_calls();
  }
  void TearDown() override { release_held(); }

  std::string probe() {
    return run_js(main_view(),
                  "try { return await window.__TIDEWELL__.invoke('probe', {n: 1}) && 'answered'; }"
                  " catch (e) { return 'refused: ' + e.message; }");
  }

  TestHttpServer server_;
};

TEST_F(HostilePage, AFloodOfCommandsIsCappedAndTheChannelRecovers) {
  constexpr int kSent = 1000;
  const int cap = static_cast<int>(shell::gtk::kMaxOpenRequestsPerWindow);
  ASSERT_EQ(run_js(main_view(),
                   "window.tally = {ok: 0, capped: 0, other: []};"
                   "for (let i = 0; i < " +
                       std::to_string(kSent) +
                       "; i++) {"
                       "  window.__TIDEWELL__.invoke('hold', {i}).then(() => tally.ok++, e =>"
                       "    /too many/.test(e.message) ? tally.capped++ : tally.other.push(e.message));"
                       "}"
                       "return 0;"),
            "0");
  const auto tally = [] { return nlohmann::json::parse(run_js(main_view(), "return window.tally;")); };
  ASSERT_TRUE(wait_until([&] { return tally()["capped"] == kSent - cap; }, 30s)) << tally().dump();
  pump_for(300ms);
  EXPECT_EQ(held_count(), static_cast<std::size_t>(cap)) << "every request beyond the cap must be refused unrun";
  EXPECT_EQ(tally()["ok"], 0);
  EXPECT_EQ(tally()["other"].size(), 0U) << tally().dump();

  release_held();
  ASSERT_TRUE(wait_until([&] { return tally()["ok"] == cap; }, 30s)) << tally().dump();
  // Answered requests give their slots back: the page can use the channel again.
  EXPECT_EQ(probe(), "\"answered\"");
}

TEST_F(HostilePage, NavigatingToAnOutsideOriginLosesEveryGrantButLinksStillOpen) {
  install_stand_in_browser();
  fs::remove(opened_file());
  ASSERT_EQ(probe(), "\"answered\"");
  ASSERT_EQ(probe_calls().size(), 1U);

  // The page itself takes the main window to another origin on this machine.
  const auto outside = server_.url("127.0.0.2", "/page.html");
  struct Load {
    bool finished = false;
  } load;
  const gulong id = g_signal_connect(main_view(), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Load*>(data)->finished = true;
                                     }),
                                     &load);
  (void)run_js(main_view(), "setTimeout(() => { location.href = " + js_string(outside) + "; }, 0); return 0;");
  ASSERT_TRUE(wait_until([&] { return load.finished; }, 20s));
  g_signal_handler_disconnect(main_view(), id);
  ASSERT_EQ(std::string(webkit_web_view_get_uri(main_view())), outside);

  for (const char* command : {"probe", "hold", "quit_app", "no_such_command"}) {
    SCOPED_TRACE(command);
    const auto result = run_js(main_view(), std::string("try { await window.__TIDEWELL__.invoke('") + command +
                                                "'); return 'answered'; } catch (e) { return e.message; }");
    EXPECT_NE(result.find("is not allowed for this page"), std::string::npos) << result;
  }
  EXPECT_EQ(probe_calls().size(), 1U) << "a refused command must not run";
  EXPECT_EQ(held_count(), 0U);

  EXPECT_EQ(run_js(main_view(), "return window.clickOut();"), "true");
  EXPECT_TRUE(wait_until(
      [] {
        const auto lines = opened();
        return std::find(lines.begin(), lines.end(), "https://example.invalid/from-outside") != lines.end();
      },
      20s))
      << ::testing::PrintToString(opened());

  // Back on the agent's origin, the grant applies again.
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
  EXPECT_EQ(probe(), "\"answered\"");
}

}  // namespace
}  // namespace tidewell_desktop::testing
