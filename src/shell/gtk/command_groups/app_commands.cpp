// Application: identity, how the program was packaged, and application event listeners.
#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "shell/command_core/app_args.hpp"
#include "shell/gtk/command_groups/listener_resource.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// How this copy was installed, as far as the running program can tell; null for a build tree.
json bundle_type() {
  // Only the presence of a variable counts. The AppImage runtime sets the first and Flatpak the
  // second, so these explicit signs are tried before the path is used as a hint.
  if (std::getenv("APPIMAGE") != nullptr) return "appimage";
  if (std::getenv("FLATPAK_ID") != nullptr) return "flatpak";
  std::error_code error;
  // The error_code overload makes a failed read give an empty path instead of throwing.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // /usr/bin/tool gives "deb", while a program in /home/me/build falls through to null.
  if (!error && exe.starts_with("/usr/")) return "deb";
  return nullptr;
}

}  // namespace

void add_app_commands(CommandMap& map, const Context& ctx) {
  using Getter = std::function<json(const Manifest&)>;
  const std::pair<const char*, Getter> getters[] = {
      {"app.name", [](const Manifest& m) { return json(m.product_name); }},
      {"app.version", [](const Manifest& m) { return json(m.version); }},
      {"app.identifier", [](const Manifest& m) { return json(m.identifier); }},
      {"app.shell_version", [](const Manifest&) { return json(TIDEWELL_SHELL_VERSION); }},
      {"app.bundle_type", [](const Manifest&) { return bundle_type(); }},
  };
  // Each row becomes a command without arguments. The getter runs at call time against the
  // context's manifest, so no answer is stored at registration.
  for (const auto& [name, getter] : getters) {
    // Captured by an init-capture: clang 14 cannot capture a structured binding.
    add_command<NoArgs>(
        map, ctx, name, decode_none,
        [get = getter](CommandContext& c, const CommandCaller&, NoArgs&) -> Result<json> { return get(*c.manifest); });
  }
  // The decoded event is translated to the hub's event name first; from there it takes the same
  // path as event.listen and returns a resource id.
  add_command<sc::AppListenArgs>(map, ctx, "app.listen", sc::decode_app_listen,
                                 [](CommandContext& c, const CommandCaller& caller, sc::AppListenArgs& args) {
                                   return add_listener(c, caller, sc::app_event_name(args.event));
                                 });
  // Takes the id that app.listen returned and shares remove_listener with event.unlisten.
  add_command<sc::AppUnlistenArgs>(map, ctx, "app.unlisten", sc::decode_app_unlisten,
                                   [](CommandContext& c, const CommandCaller& caller, sc::AppUnlistenArgs& args) {
                                     return remove_listener(c, caller, args.rid);
                                   });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
