// RGBA images as GdkPixbufs, for window icons and menu item icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gtk_common/glib_handle.hpp"
#include "shell/image.hpp"

namespace tidewell_desktop::shell::gtk {

// A new pixbuf holding a copy of the pixels; null for an empty or inconsistent image.
[[nodiscard]] glib::Object<GdkPixbuf> pixbuf_from(const Image& image);

}  // namespace tidewell_desktop::shell::gtk
