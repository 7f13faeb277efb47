// The application handle the rest of the program talks to, and the way a shell is built and run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/manifest.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop::shell {

// QuitRequested: a later launch asked the running application to quit.
enum class RunEvent { Ready, Reopen, QuitRequested, ExitRequested, Exit };

// What this launch asks for: to run (or bring the running instance forward), or that the
// running instance quits.
enum class LaunchRequest { Run, QuitRunning };

// Every method is pure: a backend that leaves one out does not compile.
class Application {
 public:
  Application() = default;
  virtual ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  Application(Application&&) = delete;
  Application& operator=(Application&&) = delete;

  // The window with this label, or nullptr. Any thread.
  [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Runs fn on the UI thread. Any thread.
  virtual void run_on_ui_thread(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool is_ui_thread() const = 0;
  // Ends the application; the process exits with this code. Any thread.
  virtual void exit(int code) = 0;
  // Registers a tray icon that lives for the rest of the run, whether or not the handle is
  // kept. UI thread.
  virtual Result<std::shared_ptr<Tray>> add_tray(TrayConfig config) = 0;
  [[nodiscard]] virtual const Manifest& manifest() const = 0;

  // Named events shared with pages (docs/web-api.md). Emits to every page listening for
  // `event`, or only to pages in the window labelled `target`. Any thread.
  virtual Result<void> emit_event(const std::string& event, const nlohmann::json& payload,
                                  const std::optional<std::string>& target) = 0;
  // Hears events that pages (or native code) emit without a target; runs on the emitting
  // thread (the UI thread for pages). Returns an id for unlisten_event.
  using EventListener = std::function<void(const std::string& event, const nlohmann::json& payload)>;
  virtual Result<std::uint64_t> listen_event(std::string event, EventListener listener) = 0;
  virtual void unlisten_event(std::uint64_t id) = 0;
};

// Who called a native command: the window and the origin of the calling frame.
struct CommandCaller {
  std::string window_label;
  std::string origin;  // "tidewell://localhost" for built-in content, else the frame's location.origin
  std::string page;    // a token for the calling document, new for every load; what it creates belongs to it
};

// Answers a command once, from any thread.
using CommandReply = std::function<void(Result<nlohmann::json>)>;
using CommandHandler =
    std::function<void(const std::shared_ptr<Application>&, const CommandCaller&, nlohmann::json args, CommandReply)>;

struct ShellConfig {
  // Runs once on the UI thread after the windows exist. An error stops the application.
  std::function<Result<void>(const std::shared_ptr<Application>&)> setup;
  std::map<std::string, CommandHandler, std::less<>> commands;
  // Hands primary-button links with a new-window target (or Ctrl/Shift) to the system.
  bool open_links_externally = true;
  // Addresses the application will show in its windows (the agent's web interface): their
  // origins may notify from the start, when a grant admits them there. Web processes learn
  // which origins may notify only as they start, so these are known before any starts.
  std::vector<std::string> known_page_addresses;
  // QuitRunning hands the request to the running instance and ends; with none running it
  // ends at once with 0, starting nothing.
  LaunchRequest launch = LaunchRequest::Run;
  // A folder holding an icon theme with the windows' icon, searched before the desktop's own
  // (the build tree's, when the program runs from there); empty for none.
  std::string icon_theme_path;
};

using RunEventHandler = std::function<void(const std::shared_ptr<Application>&, RunEvent)>;

class Shell {
 public:
  Shell() = default;
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  Shell(Shell&&) = delete;
  Shell& operator=(Shell&&) = delete;
  // Runs the event loop on the calling (main) thread; returns the exit code.
  virtual int run(RunEventHandler handler) = 0;
};

// Implemented by the backend chosen at build time.
[[nodiscard]] Result<std::unique_ptr<Shell>> build_shell(ShellConfig config, Manifest manifest);

}  // namespace tidewell_desktop::shell
