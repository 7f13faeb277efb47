/*
 * Builds a shell, runs the gtest suite from its setup callback and gives the tests helpers to
 * drive pages, scripts, clicks and child programs. The callback stores the application in g_app,
 * which the window and view helpers read, so they work only while the suite runs. Helpers that
 * await an asynchronous answer go through wait_until, which keeps the main context turning. Where
 * a callback may outlast its wait, the state is shared between the two, so a late answer still
 * finds it alive. Test programs adjust the manifest, configuration and commands through hooks read
 * before the shell is built.
 */
#include "webview_harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "app/manifest.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/local_port_rules.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/stalled_load_watch.hpp"

namespace tidewell_desktop::testing {
namespace {

std::shared_ptr<shell::Application> g_app;
// Held for each append, copy and clear of g_probe_calls.
std::mutex g_probe_mutex;
std::vector<ProbeCall> g_probe_calls;

}  // namespace

shell::Application& app() { return *g_app; }

// Returns a copy, so a test can go through it while further calls are being recorded.
std::vector<ProbeCall> probe_calls() {
  const std::lock_guard lock(g_probe_mutex);
  return g_probe_calls;
}

void clear_probe_calls() {
  const std::lock_guard lock(g_probe_mutex);
  g_probe_calls.clear();
}

std::shared_ptr<shell::Window> main_window() { return g_app->get_window("main"); }

WebKitWebView* main_view() { return shell::gtk::native_web_view(*main_window()); }

// Checks pred before the first iteration, so a condition that already holds returns without
// dispatching anything. The clock is read only between iterations, so a slow callback can make the
// wait longer than the timeout.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so a blocking iteration wakes up to look at the clock.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = pred();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = pred();
  }
  // The tick source asks to continue each time, so without this every wait would leave another
  // timer running.
  g_source_remove(tick);
  return met;
}

// The clock itself is the condition; the limit is a second longer so that the condition, not the
// timeout, ends the wait.
void pump_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  (void)wait_until([until] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

namespace {

// What happened to a load, told when it never finishes.
struct LoadState {
  bool finished = false;
  std::string seen;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<LoadState*>(data);
  // Indexed by the event's enum value, so the order must stay that of WebKitLoadEvent, which
  // starts at 0 with started.
  constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
  state->seen += std::string(kNames[event]) + " ";
  if (event == WEBKIT_LOAD_FINISHED) state->finished = true;
}

// Only notes the message. FALSE leaves WebKit's own error handling in place, and WebKit also
// reports finished after an error, so a failed load can still make load_and_wait return true.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  static_cast<LoadState*>(data)->seen += std::string("failed(") + error->message + ") ";
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  static_cast<LoadState*>(data)->seen += "web-process-terminated(" + std::to_string(static_cast<int>(reason)) + ") ";
}

}  // namespace

bool sync_with_network_process(WebKitWebView* view) {
  // What is already due on the UI thread (a settings notice, a lookup's answer) goes first.
  while (g_main_context_pending(nullptr) != FALSE) g_main_context_iteration(nullptr, FALSE);
  // Shared with the callback, which may come after this call has given up waiting.
  auto done = std::make_shared<bool>(false);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  webkit_website_data_manager_fetch(
      manager, WEBKIT_WEBSITE_DATA_COOKIES, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* flag = static_cast<std::shared_ptr<bool>*>(data);
        // The cookie records are thrown away, as only the arrival of the answer matters. An error
        // gives an empty list and still sets the flag, so a failed fetch ends the wait too.
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        **flag = true;
        delete flag;
      },
      new std::shared_ptr<bool>(done));
  return wait_until([&] { return *done; }, 60s);
}

bool load_and_wait(WebKitWebView* view, const std::string& uri) {
  LoadState state;
  // Connected before the load is asked for, so its first events are not missed.
  const gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  const gulong failed_id = g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
  const gulong crashed_id =
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
  // As the native side's own loads do: the page's origin becomes one the window may show.
  shell::gtk::admit_main_frame_origin(view, uri);
  // As they do too: held back until the window has its network rules, and
  // asked for again should it go nowhere.
  shell::gtk::expect_page(view, uri);
  shell::gtk::load_when_network_rules_ready(view, uri);
  // A bound for a machine busy with other builds and tests; a load here takes about a second,
  // but a process's first load starts WebKit's web and network processes, which on a starved
  // machine has taken over a minute.
  const bool ok = wait_until([&] { return state.finished; }, 180s);
  // The handlers point at state on this stack frame, so they must be gone before the function
  // returns, on a timeout as well.
  g_signal_handler_disconnect(view, id);
  g_signal_handler_disconnect(view, failed_id);
  g_signal_handler_disconnect(view, crashed_id);
  if (!ok) {
    std::cerr << "load_and_wait: " << uri << " did not finish; seen: " << (state.seen.empty() ? "nothing" : state.seen)
              << "; progress " << webkit_web_view_get_estimated_load_progress(view) << ", loading "
              << (webkit_web_view_is_loading(view) != FALSE) << '\n';
  }
  return ok;
}

std::string run_js(WebKitWebView* view, const std::string& body, const char* world) {
  struct State {
    bool done = false;
    std::string result;
  };
  // Shared with the callback, which may come after this call has given up waiting.
  auto* state = new std::shared_ptr<State>(std::make_shared<State>());
  // A second reference: the callback deletes the holder it was given, and the result has to
  // outlive that.
  const auto mine = *state;
  // The line breaks around body keep a closing // comment in it from swallowing the wrapper. A
  // body of "return 1 + 1;" gives the text 2, and one that returns nothing gives null, because
  // JSON.stringify would make no text of undefined.
  const std::string wrapped = "const __value = await (async () => {\n" + body +
                              "\n})();\nreturn JSON.stringify(__value === undefined ? null : __value);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<State>*>(data);
        auto& out = **holder;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A script that throws ends up here, with its message in error.
        if (value == nullptr) {
          out.result = std::string("error: ") + (error != nullptr ? error->message : "unknown");
          if (error != nullptr) g_error_free(error);
        } else {
          gchar* text = jsc_value_to_string(value);
          out.result = text;
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
        delete holder;
      },
      state);
  if (!wait_until([&] { return mine->done; }, 60s)) {
    ADD_FAILURE() << "script did not finish: " << body;
    return "error: timed out";
  }
  return mine->result;
}

std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

std::string other_bus_name_holder(const std::string& name) {
  const auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return "";
  // Errors are dropped and give an empty result, so a name without an owner falls through to the
  // second question, whether the bus could start it.
  const auto ask = [&](const char* method, GVariant* args) {
    return glib::Variant(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", method, args, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  };
  if (const auto pid = ask("GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()))) {
    guint32 owner = 0;
    g_variant_get(pid.get(), "(u)", &owner);
    if (owner == static_cast<guint32>(::getpid())) return "";
    // The kernel separates the arguments in cmdline with NUL bytes, which become spaces below so
    // that the message prints whole.
    std::ifstream in("/proc/" + std::to_string(owner) + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(command.begin(), command.end(), '\0', ' ');
    return name + " is owned by process " + std::to_string(owner) + " (" + command + ")";
  }
  if (const auto names = ask("ListActivatableNames", nullptr)) {
    const gchar** listed = nullptr;
    // This format allocates the array but borrows the strings from names, so only the array is
    // freed, and only after the search.
    g_variant_get(names.get(), "(^a&s)", &listed);
    const bool startable = listed != nullptr && g_strv_contains(listed, name.c_str());
    g_free(static_cast<gpointer>(listed));
    if (startable) return name + " can be started by the session bus: a service the test did not provide";
  }
  return "";
}

bool real_click_on(const std::string& id, const std::string& keys, int button, int repeat,
                   std::chrono::milliseconds delay) {
  auto window = main_window();
  if (!window->show() || !wait_until([&] { return window->is_visible().value_or(false); })) return false;
  pump_for(300ms);
  // Parsing is told not to throw: an "error: " text becomes a discarded value and a missing
  // element gives null, and neither is an array, so both return false below.
  const auto rect = nlohmann::json::parse(
      run_js(main_view(), "const e = document.getElementById(" + js_string(id) +
                              "); if (!e) return null; const r = e.getBoundingClientRect();"
                              " const strip = parseFloat(getComputedStyle(document.documentElement)"
                              ".getPropertyValue('--tidewell-title-bar-height')) || 0;"
                              " return [r.left + r.width / 2, r.top + r.height / 2, strip];"),
      nullptr, false);
  if (!rect.is_array()) return false;
  // The window's buttons lie over the page's top and take the pointer where they are: a target
  // under the strip is a fault of the test page.
  if (rect[1].get<double>() < rect[2].get<double>()) {
    ADD_FAILURE() << "#" << id << " lies under the title bar strip; keep test pages below it";
    return false;
  }
  int offset_x = 0;
  int offset_y = 0;
  GtkWidget* toplevel = GTK_WIDGET(shell::gtk::native_window(*window));
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(main_view()), toplevel, 0, 0, &offset_x, &offset_y)) return false;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  // Window origin on the screen, plus the view's offset in the window, plus the element's middle
  // in the page: 100 + 10 + 50 puts x at 160.
  const int x = origin_x + offset_x + static_cast<int>(rect[0].get<double>());
  const int y = origin_y + offset_y + static_cast<int>(rect[1].get<double>());
  // No --sync: it waits for the pointer to move, which it does not when it is there already.
  std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1"};
  // Keys go down before the click and up after it within one xdotool run: "ctrl" gives keydown
  // ctrl, click, keyup ctrl.
  if (!keys.empty()) argv.insert(argv.end(), {"keydown", keys});
  argv.insert(argv.end(), {"click", "--repeat", std::to_string(repeat), "--delay", std::to_string(delay.count()),
                           std::to_string(button)});
  if (!keys.empty()) argv.insert(argv.end(), {"keyup", keys});
  return run_while_pumping(argv);
}

bool run_while_pumping(std::vector<std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn call is
  // done.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  GPid pid = 0;
  // Without the do-not-reap flag GLib would collect the child itself, and the watch below could
  // not report its exit status.
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     nullptr)) {
    return false;
  }
  struct Exit {
    bool done = false;
    gint status = 0;
  };
  // Shared with the watch, which outlives a wait that gives up.
  auto* shared = new std::shared_ptr<Exit>(std::make_shared<Exit>());
  const auto mine = *shared;
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        std::unique_ptr<std::shared_ptr<Exit>> holder(static_cast<std::shared_ptr<Exit>*>(data));
        (**holder).done = true;
        (**holder).status = status;
        g_spawn_close_pid(child);
      },
      shared);
  // Giving up does not stop the child; the watch stays and frees its holder when the child exits.
  if (!wait_until([&] { return mine->done; }, 60s)) return false;
  return g_spawn_check_wait_status(mine->status, nullptr) != FALSE;
}

}  // namespace tidewell_desktop::testing

namespace {

int run_suite_in_shell() {
  using namespace tidewell_desktop;
  auto manifest = build_manifest();
  // Non-unique, so test programs never hand over to one another.
  manifest.identifier.clear();
  if (auto hook = tidewell_desktop::testing::manifest_hook()) hook(manifest);
  shell::ShellConfig config;
  config.open_links_externally = true;
  config.commands.emplace("probe", [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller& caller,
                                      nlohmann::json args, const shell::CommandReply& reply) {
    {
      // The lock ends with this block, before reply runs, so code reached from the reply can read
      // the calls without deadlocking on the non-recursive mutex.
      const std::lock_guard lock(tidewell_desktop::testing::g_probe_mutex);
      tidewell_desktop::testing::g_probe_calls.push_back({caller, args});
    }
    reply(nlohmann::json{{"origin", caller.origin}, {"window", caller.window_label}, {"args", args}});
  });
  for (const auto& [name, handler] : tidewell_desktop::testing::extra_commands())
    config.commands.emplace(name, handler);
  // Runs after the commands are filled in but before setup is assigned, so a setup set by the hook
  // would be replaced.
  if (auto hook = tidewell_desktop::testing::config_hook()) hook(config);
  // The whole suite runs inside this callback. Its outcome becomes the exit code, 0 or 1, while 2
  // below means that no shell could be built.
  config.setup = [](const std::shared_ptr<shell::Application>& app) -> Result<void> {
    tidewell_desktop::testing::g_app = app;
    const int failed = RUN_ALL_TESTS();
    app->exit(failed == 0 ? 0 : 1);
    return {};
  };
  auto shell = shell::build_shell(std::move(config), std::move(manifest));
  if (!shell) {
    std::fprintf(stderr, "cannot build the shell: %s\n", shell.error().message.c_str());
    return 2;
  }
  const int code = shell.value()->run({});
  tidewell_desktop::testing::g_app.reset();
  return code;
}

}  // namespace

namespace tidewell_desktop::testing {

// A function-local static is made on first use, so another source file's static initialiser can
// fill it whatever the initialisation order. The hooks below work the same way, with null meaning
// not set.
std::map<std::string, shell::CommandHandler, std::less<>>& extra_commands() {
  static std::map<std::string, shell::CommandHandler, std::less<>> commands;
  return commands;
}

ConfigHook& config_hook() {
  static ConfigHook hook = nullptr;
  return hook;
}

ManifestHook& manifest_hook() {
  static ManifestHook hook = nullptr;
  return hook;
}

ChildEntry& child_entry() {
  static ChildEntry entry = nullptr;
  return entry;
}

}  // namespace tidewell_desktop::testing

int main(int argc, char** argv) {
  // Checked before gtest starts, so gtest does not take flags from the child's arguments. The
  // entry gets only what follows --child: "prog --child a b" passes 2 and a, b.
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0 && tidewell_desktop::testing::child_entry() != nullptr) {
    return tidewell_desktop::testing::child_entry()(argc - 2, argv + 2);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // Listing runs no test, so it needs no shell.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  return run_suite_in_shell();
}
