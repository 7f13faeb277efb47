// Link opener: addresses to the default handler; files shown in the file manager.
#include <gio/gio.h>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/command_core/opener_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/user_activation.hpp"
#include "shell/mailto_filter.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// Hands links to the desktop's default handler and files to its file manager, answering the page
// once the outcome is known. Both routes are asynchronous: the reply moves into a heap-allocated
// Pending that the GLib callback takes back and frees. A file manager that cannot be reached or
// does not answer leads to open_folder, which goes through launch_default, so the page's answer
// says which route worked. This constant limits the wait for the file manager to five seconds.
constexpr int kBusCallTimeoutMs = 5000;
constexpr std::string_view kLogTarget = "tidewell_desktop::shell::command_core::opener";

// Launches the default handler for `uri` and answers once it has started (or failed).
void launch_default(const std::string& uri, CommandReply reply, json result) {
  struct Pending {
    CommandReply reply;
    json result;
  };
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* outcome, gpointer data) {
        guarded("An opened address's outcome", [&] {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          glib::Error error;
          if (!g_app_info_launch_default_for_uri_finish(outcome, error.out())) {
            pending->reply(make_error("no default handler could open it: " + glib::error_text(error)));
            return;
          }
          pending->reply(std::move(pending->result));
        });
      },
      new Pending{std::move(reply), std::move(result)});
}

// The fallback of reveal: logs why it was needed, then answers "folder" once a handler has
// started, where the direct route answers "file-manager".
void open_folder(const std::string& folder_uri, CommandReply reply, const std::string& why) {
  log::info(kLogTarget, "The file manager did not take the request (" + why + "); opening the folder instead");
  // The address is empty when the path has no parent, as with the root directory.
  if (folder_uri.empty()) return reply(make_error("the file has no folder to open"));
  launch_default(folder_uri, std::move(reply), json("folder"));
}

// Asks the file manager to show the file selected in its folder; falls back to opening the
// folder itself with the default handler.
void reveal(const std::string& path, CommandReply reply) {
  const auto file = glib::Object<GFile>::adopt(g_file_new_for_path(path.c_str()));
  const GFileType type = g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr);
  if (type == G_FILE_TYPE_UNKNOWN) return reply(make_error("no such file: " + path));
  const glib::String uri(g_file_get_uri(file.get()));
  const auto parent = glib::Object<GFile>::adopt(g_file_get_parent(file.get()));
  std::string parent_uri;
  if (parent) parent_uri = glib::String(g_file_get_uri(parent.get())).get();

  glib::Error error;
  const auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  struct Pending {
    CommandReply reply;
    std::string parent_uri;
  };
  if (!bus) return open_folder(parent_uri, std::move(reply), glib::error_text(error));
  auto* pending = new Pending{std::move(reply), parent_uri};
  const gchar* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* outcome, gpointer data) {
        guarded("The file manager's answer", [&] {
          std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
          glib::Error call_error;
          const glib::Variant answer(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), outcome, call_error.out()));
          if (!answer) return open_folder(owned->parent_uri, std::move(owned->reply), glib::error_text(call_error));
          owned->reply(json("file-manager"));
        });
      },
      pending);
}

}  // namespace

void add_opener_commands(CommandMap& map, const Context& ctx) {
  add_async_command<sc::OpenUrlArgs>(
      map, ctx, "opener.open_url", sc::decode_opener_open_url,
      [](CommandContext& c, const CommandCaller& caller, sc::OpenUrlArgs& args, CommandReply reply) {
        // The same check the link interception uses, on the parsed address.
        if (!is_externally_openable(args.url)) {
          return reply(make_error("the address cannot be opened"));
        }
        auto window = c.shell_window(caller, std::nullopt);
        if (!window) return reply(window.error());
        WebKitWebView* view = native_web_view(*window.value());
        if (view == nullptr) return reply(make_error("the window has been destroyed"));
        // The page's own word is no gesture: a person's input on the view must come first.
        if (!take_user_activation(view, "opener.open_url")) return reply(make_error("no user gesture"));
        // The caller's window shares one budget between its clicked links and these calls.
        if (!take_link_slot(view)) return reply(make_error("too many links opened in a short time"));
        launch_default(filtered_mailto(args.url), std::move(reply), json(nullptr));
      });
  add_async_command<sc::RevealArgs>(
      map, ctx, "opener.reveal", sc::decode_opener_reveal,
      [](CommandContext& c, const CommandCaller& caller, sc::RevealArgs& args, CommandReply reply) {
        // Each reveal starts the file manager, and its answer tells whether a file exists: the
        // same gesture and link budget as an open.
        auto window = c.shell_window(caller, std::nullopt);
        if (!window) return reply(window.error());
        WebKitWebView* view = native_web_view(*window.value());
        if (view == nullptr) return reply(make_error("the window has been destroyed"));
        if (!take_user_activation(view, "opener.reveal")) return reply(make_error("no user gesture"));
        if (!take_link_slot(view)) return reply(make_error("too many links opened in a short time"));
        reveal(args.path, std::move(reply));
      });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
