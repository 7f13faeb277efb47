// Webviews: one per window here, labelled like its window.
#include <webkit2/webkit2.h>

#include "shell/command_core/window_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/gtk_native.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// The webview.bounds and webview.toggle_devtools handlers both resolve their target here. A window
// that can't be resolved passes on the context's own error, while a resolved window whose native
// view is null gets the "destroyed" message. The returned pointer is borrowed: no reference is
// added, so use it within the handler.
Result<WebKitWebView*> view_of(CommandContext& c, const CommandCaller& caller,
                               const std::optional<std::string>& label) {
  auto window = c.shell_window(caller, label);
  if (!window) return window.error();
  WebKitWebView* view = native_web_view(*window.value());
  if (view == nullptr) return make_error("the webview has been destroyed");
  return view;
}

}  // namespace

void add_webview_commands(CommandMap& map, const Context& ctx) {
  add_command<NoArgs>(map, ctx, "webview.list", decode_none,
                      [](CommandContext& c, const CommandCaller&, NoArgs&) -> Result<json> {
                        // Starts as an explicit array, because a default json is null and would be
                        // answered as null if there were no windows.
                        json out = json::array();
                        for (const auto& label : c.window_labels())
                          out.push_back({{"label", label}, {"window", label}});
                        return out;
                      });
  // Position within the window's client area and size, in logical pixels.
  add_command<sc::WindowTarget>(
      map, ctx, "webview.bounds", sc::decode_window_target,
      [](CommandContext& c, const CommandCaller& caller, sc::WindowTarget& args) -> Result<json> {
        auto view = view_of(c, caller, args.label);
        if (!view) return view.error();
        GtkWidget* widget = GTK_WIDGET(view.value());
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        int x = 0;
        int y = 0;
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        // The translation only works on realized widgets that share a toplevel. When it can't be
        // done the origin is reset to 0,0 and the allocated size is still reported. A view placed
        // 30 pixels below the top of its toplevel answers x 0, y 30.
        if (gtk_widget_get_realized(widget) == FALSE ||
            gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y) == FALSE) {
          x = 0;
          y = 0;
        }
        return json{{"position", {{"x", x}, {"y", y}}},
                    {"size", {{"width", allocation.width}, {"height", allocation.height}}}};
      });
  // Answers whether the developer tools are open afterwards.
  add_command<sc::WindowTarget>(
      map, ctx, "webview.toggle_devtools", sc::decode_window_target,
      [](CommandContext& c, const CommandCaller& caller, sc::WindowTarget& args) -> Result<json> {
        auto view = view_of(c, caller, args.label);
        if (!view) return view.error();
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view.value());
        // The inspector has a view of its own only while it is open, so this pointer serves as the
        // open state and no flag has to be kept in step when the user closes the tools by hand.
        if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
          webkit_web_inspector_close(inspector);
          return json(false);
        }
        // Must come before the show call, since WebKit offers the inspector only with developer
        // extras enabled. The setting stays on after the tools are closed.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view.value()), TRUE);
        webkit_web_inspector_show(inspector);
        return json(true);
      });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
