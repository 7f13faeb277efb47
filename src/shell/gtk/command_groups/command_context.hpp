// What the GTK command groups share: the application, the resources pages hold, the event
// hub and the menus installed in windows. UI thread, except the event hub.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/command_core/args.hpp"
#include "shell/command_core/event_hub.hpp"
#include "shell/command_core/resource_table.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

using shell::command_core::json;
using shell::command_core::PageKey;
using shell::command_core::ResourceId;

class MenuInstaller;

struct CommandContext {
  CommandContext(std::function<std::shared_ptr<Application>()> app, std::function<std::vector<std::string>()> labels,
                 std::shared_ptr<const Manifest> manifest);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  std::function<std::shared_ptr<Application>()> app;
  std::function<std::vector<std::string>()> window_labels;
  std::shared_ptr<const Manifest> manifest;
  shell::command_core::ResourceTable resources;
  std::shared_ptr<shell::command_core::EventHub> events = std::make_shared<shell::command_core::EventHub>();
  std::unique_ptr<MenuInstaller> menus;
  // Image files being read off the UI thread, per window.
  std::map<std::string, std::size_t, std::less<>> image_reads;
  // Called after any menu changed, so whatever shows menus (window bars, trays) rebuilds.
  std::vector<std::function<void()>> menu_observers;
  // The ids and texts of the application's own tray icons: a page's tray may not pose as one.
  std::vector<std::string> application_tray_names;

  [[nodiscard]] static PageKey page_of(const CommandCaller& caller) {
    return PageKey{caller.window_label, caller.page};
  }

  // The window a call is about: `label`, or the caller's own.
  [[nodiscard]] Result<GtkWindow*> window(const CommandCaller& caller, const std::optional<std::string>& label) const;
  [[nodiscard]] Result<std::shared_ptr<Window>> shell_window(const CommandCaller& caller,
                                                             const std::optional<std::string>& label) const;

  void menus_changed() const;

  // A document or a whole window's content went away: what it held goes with it.
  void release_page(const PageKey& page);
  void release_window(const std::string& label);
  void release_all();
};

using CommandMap = std::map<std::string, CommandHandler, std::less<>>;
using Context = std::shared_ptr<CommandContext>;

// A command that answers at once: decode, run, reply; errors are prefixed with the command name.
template <class Args>
void add_command(CommandMap& map, const Context& ctx, const std::string& name, Result<Args> (*decode)(const json&),
                 std::function<Result<json>(CommandContext&, const CommandCaller&, Args&)> run) {
  map[name] = [ctx, name, decode, run = std::move(run)](const std::shared_ptr<Application>&,
                                                        const CommandCaller& caller, json args,
                                                        const CommandReply& reply) {
    auto decoded = decode(args);
    if (!decoded) return reply(make_error(name + ": " + decoded.error().message));
    auto outcome = run(*ctx, caller, decoded.value());
    if (!outcome) return reply(make_error(name + ": " + outcome.error().message));
    reply(std::move(outcome).value());
  };
}

// A command that answers later through `reply` (which prefixes errors with the command name).
template <class Args>
void add_async_command(CommandMap& map, const Context& ctx, const std::string& name,
                       Result<Args> (*decode)(const json&),
                       std::function<void(CommandContext&, const CommandCaller&, Args&, CommandReply)> run) {
  map[name] = [ctx, name, decode, run = std::move(run)](const std::shared_ptr<Application>&,
                                                        const CommandCaller& caller, json args,
                                                        const CommandReply& reply) {
    auto decoded = decode(args);
    if (!decoded) return reply(make_error(name + ": " + decoded.error().message));
    run(*ctx, caller, decoded.value(), [name, reply](Result<json> outcome) {
      if (!outcome) return reply(make_error(name + ": " + outcome.error().message));
      reply(std::move(outcome).value());
    });
  };
}

struct NoArgs {};
[[nodiscard]] Result<NoArgs> decode_none(const json& args);

// One function per group; each adds its commands.
void add_app_commands(CommandMap& map, const Context& ctx);
void add_event_commands(CommandMap& map, const Context& ctx);
void add_window_commands(CommandMap& map, const Context& ctx);
void add_webview_commands(CommandMap& map, const Context& ctx);
void add_opener_commands(CommandMap& map, const Context& ctx);
void add_path_commands(CommandMap& map, const Context& ctx);
void add_resource_commands(CommandMap& map, const Context& ctx);
void add_image_commands(CommandMap& map, const Context& ctx);
void add_menu_commands(CommandMap& map, const Context& ctx);
void add_tray_commands(CommandMap& map, const Context& ctx);
// Records the id and texts of a tray the application itself makes, before it is made.
void reserve_tray_names(CommandContext& context, const TrayConfig& config);
// Records a text the application's tray is given later (a new tooltip or title).
void reserve_tray_name(CommandContext& context, std::string text);

// Every group's commands.
[[nodiscard]] CommandMap standard_commands(const Context& ctx);

}  // namespace tidewell_desktop::shell::gtk::command_groups
