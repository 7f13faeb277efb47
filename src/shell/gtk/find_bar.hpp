// Find in page on GTK: a GtkSearchBar with a GtkSearchEntry laid over the page, below the title
// strip, driving WebKit's find controller. It is the window's, not the page's: a page can neither
// read what is typed there nor work it, and a page that handles the find keys itself keeps them.
// UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tidewell_desktop::shell::gtk {

// Accessible names of the bar's parts; the match count is the entry's description.
inline constexpr const char* kFindEntryName = "Find in page";
inline constexpr const char* kFindPreviousName = "Previous match";
inline constexpr const char* kFindNextName = "Next match";
inline constexpr const char* kFindCloseName = "Close find bar";

// Matches counted at most; a page with more reads "More than 1000 matches".
inline constexpr guint kMaxCountedMatches = 1000;

// What the bar says for `count` matches, as WebKit reports it (G_MAXUINT: more than the most
// counted).
[[nodiscard]] std::string match_count_text(guint count);

// Offers find in page in `view`, which must lie in a GtkOverlay. `strip` is the title strip laid
// over the page's top in that overlay, which the bar stays below, or null. Ctrl+F, Ctrl+G and
// Ctrl+Shift+G that the page leaves unhandled open it, except on the built-in content; a new
// page closes it. Nothing is built until it first opens.
void offer_find_in_page(WebKitWebView* view, GtkWidget* strip);

}  // namespace tidewell_desktop::shell::gtk
