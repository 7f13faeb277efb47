#include "shell/gtk/find_bar.hpp"

#include <algorithm>
#include <string_view>

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/builtin_content.hpp"
#include "shell/gtk/window_keys.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kOfferKey = "tidewell-find-offer";
constexpr const char* kBarKey = "tidewell-find-bar";
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr int kEntryWidthChars = 28;

enum class Direction { Forward, Backward };

void watch(GtkWidget*& widget) { g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget)); }

void unwatch(GtkWidget*& widget) {
  if (widget != nullptr) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
}

// The bar once built. It belongs to its GtkSearchBar and goes with it; it holds the view so that
// its handlers never meet a view already gone, whichever of the window's children goes first.
struct Bar {
  Bar() = default;
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  Bar(Bar&&) = delete;
  Bar& operator=(Bar&&) = delete;
  ~Bar() { unwatch(strip); }

  glib::Object<WebKitWebView> view;
  GtkWidget* search_bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  GtkWidget* strip = nullptr;  // weak
  // What WebKit's find controller was last asked to find; empty when it holds nothing.
  std::string searched;
};

// What the view keeps before and after the bar exists.
struct Offer {
  Offer() = default;
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  Offer(Offer&&) = delete;
  Offer& operator=(Offer&&) = delete;
  ~Offer() {
    unwatch(strip);
    unwatch(search_bar);
  }

  GtkWidget* strip = nullptr;       // weak
  GtkWidget* search_bar = nullptr;  // weak; null until built
  // Whether the page shown (the last committed one) gets the bar: not the built-in content.
  bool page_offers_find = false;
};

Offer* offer_of(WebKitWebView* view) { return static_cast<Offer*>(g_object_get_data(G_OBJECT(view), kOfferKey)); }

Bar* bar_on(gpointer search_bar) { return static_cast<Bar*>(g_object_get_data(G_OBJECT(search_bar), kBarKey)); }

Bar* bar_of(const Offer& offer) { return offer.search_bar != nullptr ? bar_on(offer.search_bar) : nullptr; }

WebKitFindController* finder(const Bar& bar) { return webkit_web_view_get_find_controller(bar.view.get()); }

bool is_open(const Bar& bar) {
  return gtk_widget_get_visible(bar.search_bar) != FALSE &&
         gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar.search_bar)) != FALSE;
}

std::string entry_text(const Bar& bar) { return gtk_entry_get_text(GTK_ENTRY(bar.entry)); }

// Shown beside the entry and given as its description, so a screen reader that reads the entry
// reads the count with it and hears it change.
void show_count(const Bar& bar, const std::string& text, bool none) {
  gtk_label_set_text(GTK_LABEL(bar.count), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(bar.entry), text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(bar.entry);
  if (none) {
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  } else {
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
  }
}

void count(const Bar& bar, const std::string& text) {
  // The answer comes back in counted-matches.
  webkit_find_controller_count_matches(finder(bar), text.c_str(), kFindOptions, kMaxCountedMatches);
}

// Selects the match from the page's selection on. WebKit passes over a match that is already
// the selection, so the text found again is the next match (or, backwards, the one before).
void find(Bar& bar, const std::string& text, Direction direction) {
  bar.searched = text;
  if (text.empty()) {
    webkit_find_controller_search_finish(finder(bar));
    show_count(bar, "", false);
    return;
  }
  const guint32 options =
      kFindOptions | (direction == Direction::Backward ? guint32{WEBKIT_FIND_OPTIONS_BACKWARDS} : 0U);
  webkit_find_controller_search(finder(bar), text.c_str(), options, kMaxCountedMatches);
  count(bar, text);
}

void step(Bar& bar, Direction direction) {
  const std::string text = entry_text(bar);
  if (text.empty()) return;
  // Reopened with the text of last time, or typed faster than the entry reports it.
  if (text != bar.searched) {
    find(bar, text, direction);
    return;
  }
  if (direction == Direction::Forward) {
    webkit_find_controller_search_next(finder(bar));
  } else {
    webkit_find_controller_search_previous(finder(bar));
  }
}

// How the entry takes the keys when the bar opens.
enum class EntryText {
  Select,  // so typing replaces the text kept from last time
  // Left as it is: selecting it takes the primary selection, and WebKit collapses the page's
  // selection when it loses that, so a step back would find the match it had left.
  Keep,
};

void open(Bar& bar, EntryText entry_text_focus) {
  const bool was_open = is_open(bar);
  gtk_widget_show(bar.search_bar);
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar.search_bar), TRUE);
  if (entry_text_focus == EntryText::Select) {
    gtk_widget_grab_focus(bar.entry);
  } else {
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(bar.entry));
  }
  // The page may have changed since: counted again, but the selection stays where it is until
  // the person steps on.
  const std::string text = entry_text(bar);
  if (!was_open && !text.empty()) count(bar, text);
}

void close(Bar& bar) {
  if (!is_open(bar)) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(bar.search_bar);
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  const bool focus_in_bar = focus != nullptr && gtk_widget_is_ancestor(focus, bar.search_bar) != FALSE;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar.search_bar), FALSE);
  gtk_widget_hide(bar.search_bar);
  webkit_find_controller_search_finish(finder(bar));
  bar.searched.clear();
  // Keys go back to the page rather than nowhere; focus elsewhere (the title bar) stays.
  if (focus_in_bar) gtk_widget_grab_focus(GTK_WIDGET(bar.view.get()));
}

// --- the bar's own input --------------------------------------------------------------------

void on_search_changed(GtkSearchEntry* /*entry*/, gpointer data) {
  guarded("Finding as the text changes", [&] {
    auto& bar = *static_cast<Bar*>(data);
    find(bar, entry_text(bar), Direction::Forward);
  });
}

bool is_enter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

gboolean on_entry_key(GtkWidget* /*entry*/, GdkEventKey* event, gpointer data) {
  return guarded(TRUE, "A key in the find bar", [&]() -> gboolean {
    auto& bar = *static_cast<Bar*>(data);
    if (is_enter(event->keyval)) {
      const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
      if (modifiers != 0 && modifiers != GDK_SHIFT_MASK) return FALSE;
      step(bar, modifiers == 0 ? Direction::Forward : Direction::Backward);
      return TRUE;
    }
    const auto key = find_key_of(*event);
    if (!key) return FALSE;
    switch (*key) {
      case FindKey::Open:
        gtk_editable_select_region(GTK_EDITABLE(bar.entry), 0, -1);
        break;
      case FindKey::Next:
        step(bar, Direction::Forward);
        break;
      case FindKey::Previous:
        step(bar, Direction::Backward);
        break;
      case FindKey::Close:
        close(bar);
        break;
    }
    return TRUE;
  });
}

void on_previous_clicked(GtkButton* /*button*/, gpointer data) {
  guarded("Finding the previous match", [&] {
    step(*static_cast<Bar*>(data), Direction::Backward);
  });
}

void on_next_clicked(GtkButton* /*button*/, gpointer data) {
  guarded("Finding the next match", [&] {
    step(*static_cast<Bar*>(data), Direction::Forward);
  });
}

void on_close_clicked(GtkButton* /*button*/, gpointer data) {
  guarded("Closing the find bar", [&] {
    close(*static_cast<Bar*>(data));
  });
}

// --- what WebKit reports --------------------------------------------------------------------

void on_counted_matches(WebKitFindController* /*finder*/, guint count, gpointer search_bar) {
  guarded("Showing the match count", [&] {
    auto* bar = bar_on(search_bar);
    // A count arriving after the bar closed or its text was cleared belongs to nothing shown.
    if (bar == nullptr || !is_open(*bar) || gtk_entry_get_text_length(GTK_ENTRY(bar->entry)) == 0) return;
    show_count(*bar, match_count_text(count), count == 0);
  });
}

// Below the title strip, across the page; the strip is laid out first, being the older child.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer search_bar) {
  return guarded(FALSE, "Placing the find bar", [&]() -> gboolean {
    if (child != GTK_WIDGET(search_bar)) return FALSE;
    const auto* bar = bar_on(search_bar);
    int top = 0;
    if (bar != nullptr && bar->strip != nullptr && gtk_widget_get_visible(bar->strip) != FALSE) {
      top = gtk_widget_get_allocated_height(bar->strip);
    }
    int min_width = 0;
    gtk_widget_get_preferred_width(child, &min_width, nullptr);
    const int width = std::max(min_width, gtk_widget_get_allocated_width(GTK_WIDGET(overlay)));
    int height = 0;
    gtk_widget_get_preferred_height_for_width(child, width, nullptr, &height);
    *allocation = GdkRectangle{0, top, width, height};
    return TRUE;
  });
}

GtkWidget* bar_button(const char* icon, const char* name, GCallback on_clicked, Bar* bar) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_tooltip_text(button, name);
  // A click leaves the keys in the entry, so typing and Enter go on there.
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect(button, "clicked", on_clicked, bar);
  return button;
}

Bar* build(WebKitWebView* view, Offer& offer) {
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
  if (parent == nullptr || !GTK_IS_OVERLAY(parent)) return nullptr;
  auto* bar = new Bar();
  bar->view = glib::Object<WebKitWebView>::retain(view);
  bar->search_bar = gtk_search_bar_new();
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar->search_bar), FALSE);
  g_object_set_data_full(G_OBJECT(bar->search_bar), kBarKey, bar,
                         [](gpointer data) { delete static_cast<Bar*>(data); });

  bar->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(bar->entry), kFindEntryName);
  gtk_entry_set_width_chars(GTK_ENTRY(bar->entry), kEntryWidthChars);
  AtkObject* entry_access = gtk_widget_get_accessible(bar->entry);
  atk_object_set_name(entry_access, kFindEntryName);
  g_signal_connect(bar->entry, "search-changed", G_CALLBACK(on_search_changed), bar);
  g_signal_connect(bar->entry, "key-press-event", G_CALLBACK(on_entry_key), bar);

  bar->count = gtk_label_new("");
  AtkObject* count_access = gtk_widget_get_accessible(bar->count);
  atk_object_add_relationship(entry_access, ATK_RELATION_DESCRIBED_BY, count_access);
  atk_object_add_relationship(count_access, ATK_RELATION_DESCRIPTION_FOR, entry_access);

  GtkWidget* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(steps), GTK_STYLE_CLASS_LINKED);
  gtk_container_add(GTK_CONTAINER(steps),
                    bar_button("go-up-symbolic", kFindPreviousName, G_CALLBACK(on_previous_clicked), bar));
  gtk_container_add(GTK_CONTAINER(steps),
                    bar_button("go-down-symbolic", kFindNextName, G_CALLBACK(on_next_clicked), bar));

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_add(GTK_CONTAINER(row), bar->entry);
  gtk_container_add(GTK_CONTAINER(row), bar->count);
  gtk_container_add(GTK_CONTAINER(row), steps);
  gtk_container_add(GTK_CONTAINER(row),
                    bar_button("window-close-symbolic", kFindCloseName, G_CALLBACK(on_close_clicked), bar));
  gtk_container_add(GTK_CONTAINER(bar->search_bar), row);
  gtk_widget_show_all(row);

  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect_object(controller, "counted-matches", G_CALLBACK(on_counted_matches), bar->search_bar,
                          GConnectFlags{});
  g_signal_connect_object(parent, "get-child-position", G_CALLBACK(on_child_position), bar->search_bar,
                          GConnectFlags{});
  if (offer.strip != nullptr) {
    bar->strip = offer.strip;
    watch(bar->strip);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(parent), bar->search_bar);
  offer.search_bar = bar->search_bar;
  watch(offer.search_bar);
  return bar;
}

// --- the view -------------------------------------------------------------------------------

// Connected after WebKit's own handler, which stops every key it sends to the page; a key the
// page leaves unhandled comes back through GTK once more, and then WebKit lets it pass to here.
gboolean on_unhandled_key(GtkWidget* widget, GdkEventKey* event, gpointer /*data*/) {
  return guarded(TRUE, "A find key", [&]() -> gboolean {
    const auto key = find_key_of(*event);
    if (!key) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    auto* offer = offer_of(view);
    if (offer == nullptr) return FALSE;
    Bar* bar = bar_of(*offer);
    if (*key == FindKey::Close) {
      if (bar == nullptr || !is_open(*bar)) return FALSE;
      close(*bar);
      return TRUE;
    }
    if (!offer->page_offers_find) return FALSE;
    if (bar == nullptr) bar = build(view, *offer);
    if (bar == nullptr) return FALSE;
    if (*key == FindKey::Open) {
      open(*bar, EntryText::Select);
    } else if (!is_open(*bar)) {
      open(*bar, EntryText::Keep);
    }
    if (*key == FindKey::Next) step(*bar, Direction::Forward);
    if (*key == FindKey::Previous) step(*bar, Direction::Backward);

    return TRUE;
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
  guarded("Closing the find bar for a new page", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* offer = offer_of(view);
    if (offer == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view);
    const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
    offer->page_offers_find = scheme != nullptr && std::string_view(scheme) != kBuiltinScheme;
    // What the bar found belongs to the page that went.
    if (Bar* bar = bar_of(*offer)) {
      close(*bar);
    }
  });
}

}  // namespace

std::string match_count_text(guint count) {
  if (count == 0) return "No matches";
  if (count == 1) return "1 match";
  if (count > kMaxCountedMatches) return "More than " + std::to_string(kMaxCountedMatches) + " matches";
  return std::to_string(count) + " matches";
}

void offer_find_in_page(WebKitWebView* view, GtkWidget* strip) {
  auto* offer = new Offer();
  if (strip != nullptr) {
    offer->strip = strip;
    watch(offer->strip);
  }
  g_object_set_data_full(G_OBJECT(view), kOfferKey, offer, [](gpointer data) { delete static_cast<Offer*>(data); });
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_unhandled_key), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace tidewell_desktop::shell::gtk
