// Without a compositor GTK draws a client-side window's resize border as a solid frame. Here
// it takes the colour of the page's background, so the frame reads as the page's edge rather
// than a dark (or light) rim around it. UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

struct FrameColour {
  double red = 0, green = 0, blue = 0, alpha = 1;  // 0..1
  bool operator==(const FrameColour&) const = default;
};

// A colour as getComputedStyle serialises it: "rgb(r, g, b)" or "rgba(r, g, b, a)". Anything
// else (other colour spaces, a page's text of any length) is none. Pure.
[[nodiscard]] std::optional<FrameColour> parse_computed_colour(std::string_view text);

// Keeps `window`'s no-compositor frame in the background colour of the page `view` shows.
void frame_follows_page_background(GtkWindow* window, WebKitWebView* view);

}  // namespace tidewell_desktop::shell::gtk
