/*
 * Finds the window a command is about, releases what pages and windows held, and gathers the
 * command groups into one map. shell_window turns an optional label into a Window through the
 * application handle, and window goes one step further to the GTK widget; both report failure as
 * an error that ends up in the reply. When content goes away, its page key or window label is
 * passed to the resource table, the event hub and the menu installer in turn.
 */
#include "shell/gtk/command_groups/command_context.hpp"

#include "shell/gtk/command_groups/gtk_menus.hpp"
#include "shell/gtk/gtk_native.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

CommandContext::CommandContext(std::function<std::shared_ptr<Application>()> app_handle,
                               std::function<std::vector<std::string>()> labels,
                               std::shared_ptr<const Manifest> manifest_ptr)
    : app(std::move(app_handle)),
      window_labels(std::move(labels)),
      manifest(std::move(manifest_ptr)),
      menus(std::make_unique<MenuInstaller>()) {}

// Defined here because destroying the unique_ptr needs the complete MenuInstaller type, which the
// header only declares.
CommandContext::~CommandContext() = default;

Result<NoArgs> decode_none(const json& args) {
  if (auto none = shell::command_core::decode_no_args(args); !none) return none.error();
  return NoArgs{};
}

Result<std::shared_ptr<Window>> CommandContext::shell_window(const CommandCaller& caller,
                                                             const std::optional<std::string>& label) const {
  // Both branches are existing strings, so this binds without a copy. An absent label means the
  // caller's own window.
  const std::string& wanted = label ? *label : caller.window_label;
  // An empty function and an application that is gone both end as null here.
  auto handle = app ? app() : nullptr;
  if (!handle) return make_error("the application has ended");
  auto found = handle->get_window(wanted);
  if (!found) return make_error("no window labelled \"" + wanted + "\"");
  return found;
}

Result<GtkWindow*> CommandContext::window(const CommandCaller& caller, const std::optional<std::string>& label) const {
  auto found = shell_window(caller, label);
  if (!found) return found.error();
  // The Window object can outlive its GTK widget, hence the second null check.
  GtkWindow* native = native_window(*found.value());
  if (native == nullptr) return make_error("the window has been destroyed");
  return native;
}

void CommandContext::menus_changed() const {
  for (const auto& observer : menu_observers) observer();
}

void CommandContext::release_page(const PageKey& page) {
  resources.release_page(page);
  events->release_page(page);
  menus->release_page(page);
}

void CommandContext::release_window(const std::string& label) {
  resources.release_window(label);
  events->release_window(label);
  menus->release_window(label);
}

void CommandContext::release_all() {
  // Covers the labels reported at this moment, so call it while window_labels still lists the
  // windows to release.
  for (const auto& label : window_labels()) release_window(label);
}

CommandMap standard_commands(const Context& ctx) {
  // The add functions assign by name, so a name used twice would keep the handler of the later
  // group.
  CommandMap map;
  add_app_commands(map, ctx);
  add_event_commands(map, ctx);
  add_window_commands(map, ctx);
  add_webview_commands(map, ctx);
  add_opener_commands(map, ctx);
  add_path_commands(map, ctx);
  add_resource_commands(map, ctx);
  add_image_commands(map, ctx);
  add_menu_commands(map, ctx);
  add_tray_commands(map, ctx);
  return map;
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
