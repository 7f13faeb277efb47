/*
 * Edits WebKit's own context menu in place before it is shown. use_application_context_menu
 * connects a handler to the view's signal; for each menu the handler reads the view's developer
 * setting and runs filter over the entries and their submenus. filter puts the action of each
 * plain entry to keeps_context_menu_action, which works as an allow list. The handler's return
 * value then lets WebKit show the rest, or suppresses the menu when nothing remains. No state is
 * kept from one menu to the next.
 */
#include "shell/gtk/context_menu.hpp"

#include "core/callback_guard.hpp"

#include <vector>

namespace tidewell_desktop::shell::gtk {
namespace {

// Drops the entries the application does not offer, then separators left at either end or
// next to each other. True when something is left to show.
bool filter(WebKitContextMenu* menu, DeveloperTools tools) {
  // Entries are collected first and removed after the walk, because removing one changes the list
  // being walked.
  std::vector<WebKitContextMenuItem*> doomed;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    // Separators wait for the second pass: which of them are superfluous depends on what the first
    // pass removes.
    if (webkit_context_menu_item_is_separator(item) != FALSE) continue;
    // An entry with a submenu is judged by what is left inside it and not by its own action, so it
    // goes when its submenu ends up empty.
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item); submenu != nullptr) {
      if (!filter(submenu, tools)) doomed.push_back(item);
      continue;
    }
    // Entries that are not stock ones report a custom action, which the allow list does not name,
    // so they go as well.
    if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item), tools)) doomed.push_back(item);
  }
  for (auto* item : doomed) webkit_context_menu_remove(menu, item);

  doomed.clear();
  // Starting as true makes a leading separator look like a repeated one. With separator, Copy,
  // separator, separator, the first and fourth are dropped in the loop and the third by the check
  // after it, which leaves Copy.
  bool previous_was_separator = true;  // a separator at the top goes
  WebKitContextMenuItem* last = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    if (separator && previous_was_separator) {
      doomed.push_back(item);
      continue;
    }
    previous_was_separator = separator;
    // Only entries that stay get here, so the check after the loop cannot mark a separator that is
    // already on the list.
    last = item;
  }
  if (last != nullptr && webkit_context_menu_item_is_separator(last) != FALSE) doomed.push_back(last);
  for (auto* item : doomed) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return guarded(TRUE, "The context menu", [&]() -> gboolean {
    // Read anew for each menu, so switching the developer tools on or off takes effect at the next
    // right click.
    const bool extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE;
    // TRUE shows no menu at all when nothing is left.
    return filter(menu, extras ? DeveloperTools::Enabled : DeveloperTools::Disabled) ? FALSE : TRUE;
  });
}

}  // namespace

bool keeps_context_menu_action(WebKitContextMenuAction action, DeveloperTools tools) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
      return true;
    // The one action that depends on `tools`; the answer for the others is the same in both modes.
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return tools == DeveloperTools::Enabled;
    default:
      // Navigation, new windows, downloads, saving, full screen and anything newer.
      return false;
  }
}

void use_application_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace tidewell_desktop::shell::gtk
