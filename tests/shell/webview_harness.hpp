// Runs a gtest suite inside a real shell: the tests execute on the UI thread from the setup
// hook and wait by iterating the main context, so pages, WebKit and command replies keep
// moving while a test waits.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.hpp"

namespace tidewell_desktop::testing {

using namespace std::chrono_literals;

struct ProbeCall {
  shell::CommandCaller caller;
  nlohmann::json args;
};

// The running application and the calls the "probe" command has seen.
shell::Application& app();
std::vector<ProbeCall> probe_calls();
void clear_probe_calls();

std::shared_ptr<shell::Window> main_window();
WebKitWebView* main_view();

// Iterates the UI loop until pred holds or the time is up.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
void pump_for(std::chrono::milliseconds duration);

// Runs what is due on the UI thread, then waits until the view's network process has handled
// everything the UI process sent it (a round trip on the same, ordered, connection).
bool sync_with_network_process(WebKitWebView* view);

// Loads uri in the view and waits until it has finished loading.
bool load_and_wait(WebKitWebView* view, const std::string& uri);

// Runs `body` as an async function in the page's main frame and returns its value as JSON
// text, or the exception text prefixed with "error: ".
// `world` names an isolated script world to run in instead of the page's own.
std::string run_js(WebKitWebView* view, const std::string& body, const char* world = nullptr);

// A test program that re-runs itself as a child ("<program> --child args...") sets this
// during static initialisation; the child then runs it instead of the suite.
using ChildEntry = int (*)(int argc, char** argv);
ChildEntry& child_entry();

// Commands a test program adds beside "probe"; fill it during static initialisation.
std::map<std::string, shell::CommandHandler, std::less<>>& extra_commands();

// A test program that gives the shell what the application gives it (the agent's addresses)
// sets this during static initialisation; it runs on the configuration before the shell is built.
using ConfigHook = void (*)(shell::ShellConfig& config);
ConfigHook& config_hook();

// A test program that needs more than the application's manifest (a second window) sets this
// during static initialisation; it runs on the manifest before the shell is built.
using ManifestHook = void (*)(shell::Manifest& manifest);
ManifestHook& manifest_hook();

// A real pointer click through the X server on the middle of the main frame's element with
// this id (the main window is shown first), so the page sees a trusted event with a user
// gesture. `keys` are held while clicking ("shift", "ctrl"); `button` is X's (1 primary,
// 2 middle); `repeat` clicks in a row, `delay` apart. The UI loop runs meanwhile, so the
// window takes each click as it comes. Returns false when the click could not be made.
bool real_click_on(const std::string& id, const std::string& keys = {}, int button = 1, int repeat = 1,
                   std::chrono::milliseconds delay = 40ms);

// Runs the program `argv` (searched in PATH) to its end while the UI loop runs; true when it
// exited with status 0.
bool run_while_pumping(std::vector<std::string> argv);

// Who besides this test program answers for `name` on the session bus: "" for nobody, else the
// owner's command line or that the bus can start a service for it. A test that hands a call to
// its own stand-in (a file manager, say) checks first that it will not meet the machine's own.
std::string other_bus_name_holder(const std::string& name);

// JSON string literal of `text`, for building scripts.
std::string js_string(const std::string& text);

}  // namespace tidewell_desktop::testing
