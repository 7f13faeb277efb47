// quit_app and exit codes end a real shell process; the process runs as a child of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "agent/background_tasks.hpp"
#include "app/manifest.hpp"
#include "app/system_commands.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// Child: "load <url>" runs the shipped manifest with quit_app and loads url in the main
// window (the origins of further urls may be shown there too); "exit <code>" asks for exit with
// that code from another thread.
int child_main(int argc, char** argv) {
  // The arguments here start after "--child": run_child passes {"load", url, more urls} or
  // {"exit", code}, so argv[0] is the mode and argv[1] its value. The failure codes 90 and 91 are
  // none of the codes the tests expect.
  if (argc < 2) return 90;
  const std::string mode = argv[0];
  const std::string value = argv[1];
  std::vector<std::string> admitted(argv + 2, argv + argc);
  auto* pools = new TaskPools();  // outlives the shell, as in the application
  auto manifest = build_manifest();
  manifest.identifier.clear();
  shell::ShellConfig config;
  config.commands.emplace(system_commands::kQuitApp, system_commands::quit_app(*pools));
  config.setup = [mode, value, admitted](const std::shared_ptr<shell::Application>& app) -> Result<void> {
    if (mode == "load") {
      auto window = app->get_window("main");
      // These origins are admitted before the first load, so that a page can later move the window
      // to one of them by itself through location.href.
      for (const auto& url : admitted) shell::gtk::admit_main_frame_origin(shell::gtk::native_web_view(*window), url);
      return window->load_url(value);
    }
    // The number is parsed before the thread starts. The thread holds its own reference to the
    // application and is detached, so setup returns at once whichever of the two gets further
    // first.
    std::thread([app, code = std::stoi(value)] { app->exit(code); }).detach();
    return {};
  };
  auto shell = shell::build_shell(std::move(config), std::move(manifest));
  if (!shell) return 91;
  return shell.value()->run({});
}

// Runs during static initialisation, so the entry is set before main begins.
const bool registered = [] {
  child_entry() = child_main;
  return true;
}();

// The status is the raw wait status and means something only when exited is true.
struct ChildOutcome {
  bool exited = false;
  int status = 0;
};

// Runs this program as a child and waits for it to end.
ChildOutcome run_child(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv_text = {"/proc/self/exe", "--child"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change from here until the spawn.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib would reap the child itself and the watch below could not
  // report its status.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  ChildOutcome outcome;
  // The callback runs from the main loop and writes to a local variable, so the timeout path also
  // waits for it after the kill.
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto* out = static_cast<ChildOutcome*>(data);
        out->exited = true;
        out->status = status;
        g_spawn_close_pid(child);
      },
      &outcome);
  if (!wait_until([&] { return outcome.exited; }, timeout)) {
    ::kill(pid, SIGKILL);
    (void)wait_until([&] { return outcome.exited; }, 10s);
    // The kill made the watch set this to true; a child that had to be killed must still count as
    // not ended.
    outcome.exited = false;
  }
  return outcome;
}

// Call it only for a child that ended. A signal gives 128 plus its number, as in a shell: SIGKILL,
// 9, becomes 137.
int exit_code_of(const ChildOutcome& outcome) {
  return WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : 128 + WTERMSIG(outcome.status);
}

TEST(QuitApp, RefusedForOtherOriginsThenEndsTheProcessWithZero) {
  TestHttpServer server;
  const std::string quit_page = server.url("localhost", "/quit.html");
  server.page("/quit.html",
              "<!DOCTYPE html><script>window.__TIDEWELL__.invoke('quit_app').then(function (v) {"
              " fetch('/replied?value=' + JSON.stringify(v)); });</script>");
  server.page("/refused.html",
              "<!DOCTYPE html><script>window.__TIDEWELL__.invoke('quit_app').then("
              "function () { return fetch('/report?outcome=resolved'); },"
              "function (e) { return fetch('/report?outcome=' + encodeURIComponent(e.message)); })"
              ".then(function () { location.href = " +
                  js_string(quit_page) + "; });</script>");
  server.page("/report", "ok", "text/plain");
  server.page("/replied", "ok", "text/plain");

  const auto outcome = run_child({"load", server.url("127.0.0.2", "/refused.html"), quit_page}, 60s);
  ASSERT_TRUE(outcome.exited) << "the child did not end";
  EXPECT_EQ(exit_code_of(outcome), 0);
  const auto requests = server.request_targets();
  const auto report =
      std::find_if(requests.begin(), requests.end(), [](const std::string& r) { return r.starts_with("/report?"); });
  ASSERT_NE(report, requests.end()) << ::testing::PrintToString(requests);
  EXPECT_NE(report->find("not%20allowed"), std::string::npos) << *report;
  // The request for the second page shows that the process outlived the refusal, so the exit came
  // from the permitted call.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/quit.html"), requests.end());
}

TEST(QuitApp, ExitFromAnotherThreadEndsTheProcessWithItsCode) {
  for (const int code : {0, 3, 42}) {
    const auto outcome = run_child({"exit", std::to_string(code)}, 60s);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(exit_code_of(outcome), code);
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
