#include "shell/gtk/own_loads.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kLeavingKey = "tidewell-leaving-for-own-load";

bool leaving(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kLeavingKey) != nullptr; }

void set_leaving(WebKitWebView* view, bool on) {
  g_object_set_data(G_OBJECT(view), kLeavingKey, on ? GINT_TO_POINTER(1) : nullptr);
}

// The question comes before the new load starts; a load that starts without one had nothing to
// ask, and whatever comes after it is no longer the window's load.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer /*unused*/) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || !leaving(view)) {
    return FALSE;
  }
  set_leaving(view, false);
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*unused*/) {
  if (event == WEBKIT_LOAD_STARTED) set_leaving(view, false);
}

}  // namespace

void leave_pages_for_own_loads(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void leaving_for_own_load(WebKitWebView* view) { set_leaving(view, true); }

}  // namespace tidewell_desktop::shell::gtk
