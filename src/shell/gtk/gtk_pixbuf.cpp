/*
 * Turns tightly packed 8-bit RGBA pixels into a new GdkPixbuf, first checking that the byte count
 * fits the dimensions: a 2 by 3 image needs exactly 24 bytes.
 */
#include "shell/gtk/gtk_pixbuf.hpp"

namespace tidewell_desktop::shell::gtk {

glib::Object<GdkPixbuf> pixbuf_from(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return {};
  }
  // g_bytes_new copies the pixels, so the pixbuf can outlive the image.
  const glib::Bytes bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return glib::Object<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

}  // namespace tidewell_desktop::shell::gtk
