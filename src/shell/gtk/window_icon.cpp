/*
 * Gives a window its icon: by name if the icon theme has it, otherwise as pictures decoded from
 * PNG data, or the fallback picture when none decodes. The choice also becomes the default for the
 * program's other windows; with nothing usable, both are left as they were.
 */
#include "shell/gtk/window_icon.hpp"

#include <cstring>

#include "shell/gtk/gtk_pixbuf.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// Once per process: the icon theme is shared by every window on the screen.
void search_first(GtkIconTheme* theme, const std::string& path) {
  if (path.empty()) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool known = false;
  // Keeps a second window with the same folder from adding it again.
  for (gint i = 0; i < count && !known; ++i) known = path == paths[i];
  g_strfreev(paths);
  if (!known) gtk_icon_theme_prepend_search_path(theme, path.c_str());
}

glib::Object<GdkPixbuf> decoded(std::string_view png) {
  const auto loader = glib::Object<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) != FALSE;
  // A loader must be closed before it is released, even after a failed write, and closing is also
  // what reports truncated data.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!written || !closed) return {};
  // The loader owns the pixbuf, so a reference is taken to outlive it.
  return glib::Object<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// A GList of the pixbufs, which GTK copies; the caller frees the list.
GList* as_list(const std::vector<glib::Object<GdkPixbuf>>& pixbufs) {
  GList* list = nullptr;
  for (const auto& pixbuf : pixbufs) list = g_list_append(list, pixbuf.get());
  return list;
}

}  // namespace

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_screen(gtk_window_get_screen(window));
  // Comes before the lookup, which would otherwise miss an icon found only in this folder.
  search_first(theme, icon.theme_path);
  if (!icon.name.empty() && gtk_icon_theme_has_icon(theme, icon.name.c_str()) != FALSE) {
    gtk_window_set_default_icon_name(icon.name.c_str());
    gtk_window_set_icon_name(window, icon.name.c_str());
    return;
  }
  std::vector<glib::Object<GdkPixbuf>> pixbufs;
  for (const auto png : icon.pngs) {
    if (auto pixbuf = decoded(png)) pixbufs.push_back(std::move(pixbuf));
  }
  if (pixbufs.empty() && icon.fallback != nullptr) {
    if (auto pixbuf = pixbuf_from(*icon.fallback)) pixbufs.push_back(std::move(pixbuf));
  }
  if (pixbufs.empty()) return;
  GList* list = as_list(pixbufs);
  gtk_window_set_default_icon_list(list);
  gtk_window_set_icon_list(window, list);
  // Frees the list cells alone; the vector still holds the pixbufs.
  g_list_free(list);
}

}  // namespace tidewell_desktop::shell::gtk
