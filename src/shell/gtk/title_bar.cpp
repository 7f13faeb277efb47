#include "shell/gtk/title_bar.hpp"

#include <memory>
#include <string>
#include <utility>

#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kOverlayClass = "tidewell-overlay-title-bar";

// GTK draws a client-side frame only for a window with a title bar widget of its own: an empty
// box serves, stripped of the theme's title bar look so it takes no room. The overlaid header
// bar keeps its height and buttons but shows the page through; the buttons carry their own
// backdrop so they stay visible on light and dark pages alike. Without a compositor the frame's
// resize border is drawn solid; dark suits the pages it frames.
constexpr const char* kOverlayCss = R"css(
window.tidewell-overlay-title-bar > .titlebar:not(headerbar) {
  min-height: 0; padding: 0; border: none; background: none; box-shadow: none;
}
window.tidewell-overlay-title-bar.solid-csd decoration {
  background-color: #24242e; border-color: #000; box-shadow: none;
}
headerbar.tidewell-overlay-title-bar, headerbar.tidewell-overlay-title-bar:backdrop {
  background: none; border: none; box-shadow: none;
}
headerbar.tidewell-overlay-title-bar button.titlebutton {
  color: #fff; background: rgba(0, 0, 0, .45); border: none; box-shadow: none; border-radius: 50%;
}
headerbar.tidewell-overlay-title-bar button.titlebutton:hover {
  background: rgba(0, 0, 0, .7);
}
headerbar.tidewell-overlay-title-bar button.titlebutton:focus {
  box-shadow: inset 0 0 0 2px #fff;
}
headerbar.tidewell-overlay-title-bar button.titlebutton:backdrop {
  color: rgba(255, 255, 255, .6);
}
)css";

void add_overlay_css(GdkScreen* screen) {
  // One provider per screen serves every window; GTK keeps it alive.
  if (screen == nullptr || g_object_get_data(G_OBJECT(screen), kOverlayClass) != nullptr) return;
  auto provider = glib::Object<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kOverlayCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(screen), kOverlayClass, provider.release(), g_object_unref);
}

// A window button of our own rather than GTK's: GTK keeps its title buttons out of the focus
// chain and rebuilds them at will. Same classes, so the theme and the CSS above draw them alike.
GtkWidget* window_button(const char* icon, const char* kind, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, kind);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(button, TRUE);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_tooltip_text(button, name);
  return button;
}

void on_minimize_clicked(GtkButton* button, gpointer /*data*/) {
  gtk_window_iconify(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button))));
}

void on_maximize_clicked(GtkButton* button, gpointer /*data*/) {
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  if (gtk_window_is_maximized(window) != FALSE) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

// Asks as the window manager's close button would, so the window's close rule decides.
void on_close_clicked(GtkButton* button, gpointer /*data*/) {
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button))));
}

gboolean on_window_state(GtkWidget* /*window*/, GdkEventWindowState* event, gpointer maximize_button) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  auto* button = GTK_WIDGET(maximize_button);
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name(maximized ? "window-restore-symbolic" : "window-maximize-symbolic",
                                                    GTK_ICON_SIZE_MENU));
  const char* name = maximized ? kRestoreButtonName : kMaximizeButtonName;
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_tooltip_text(button, name);
  return FALSE;
}

TitleBar new_header_bar(GtkWindow* window, const WindowSpec& window_spec) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), FALSE);
  if (window_spec.hidden_title) {
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  } else {
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), window_spec.title.c_str());
  }
  // Packed at the end from the right: close, maximise, minimise, then the menu button.
  if (window_spec.closable) {
    GtkWidget* close = window_button("window-close-symbolic", "close", kCloseButtonName);
    g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), nullptr);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), close);
  }
  if (window_spec.maximizable) {
    GtkWidget* maximize = window_button("window-maximize-symbolic", "maximize", kMaximizeButtonName);
    g_signal_connect(maximize, "clicked", G_CALLBACK(on_maximize_clicked), nullptr);
    g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), maximize, GConnectFlags{});
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), maximize);
  }
  if (window_spec.minimizable) {
    GtkWidget* minimize = window_button("window-minimize-symbolic", "minimize", kMinimizeButtonName);
    g_signal_connect(minimize, "clicked", G_CALLBACK(on_minimize_clicked), nullptr);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), minimize);
  }
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu_button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
  gtk_style_context_add_class(gtk_widget_get_style_context(menu_button), "titlebutton");
  gtk_widget_set_valign(menu_button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(menu_button, TRUE);
  gtk_button_set_relief(GTK_BUTTON(menu_button), GTK_RELIEF_NONE);
  atk_object_set_name(gtk_widget_get_accessible(menu_button), kMenuButtonName);
  gtk_widget_set_tooltip_text(menu_button, kMenuButtonName);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menu_button);
  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(menu_button, TRUE);
  gtk_widget_hide(menu_button);
  return {bar, menu_button};
}

// The strip's height as a user style sheet in the view's pages, kept current as the header bar
// is laid out (a theme or scale change alters it).
class StripHeight {
 public:
  explicit StripHeight(WebKitUserContentManager* content)
      : content_(glib::Object<WebKitUserContentManager>::retain(content)) {}
  StripHeight(const StripHeight&) = delete;
  StripHeight& operator=(const StripHeight&) = delete;
  StripHeight(StripHeight&&) = delete;
  StripHeight& operator=(StripHeight&&) = delete;
  ~StripHeight() { drop_sheet(); }

  void publish(int height) {
    if (height == height_ || height < 0) return;
    drop_sheet();
    const std::string css = std::string(":root{") + kTitleBarHeightProperty + ":" + std::to_string(height) + "px}";
    sheet_.reset(webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(content_.get(), sheet_.get());
    height_ = height;
  }

 private:
  void drop_sheet() {
    if (!sheet_) return;
    webkit_user_content_manager_remove_style_sheet(content_.get(), sheet_.get());
    sheet_.reset();
  }

  glib::Object<WebKitUserContentManager> content_;
  glib::Handle<WebKitUserStyleSheet, webkit_user_style_sheet_unref> sheet_;
  int height_ = -1;
};

void on_bar_allocated(GtkWidget* /*bar*/, GdkRectangle* allocation, gpointer strip) {
  static_cast<StripHeight*>(strip)->publish(allocation->height);
}

// The strip is the window's, not the page's: its presses never reach the webview, where they
// would pass for the person's input on the page (a gesture for the page's commands and a trusted
// mousedown). So it does what a title bar does itself. The move starts once the pointer has
// travelled, so a click or double click stays one (a window manager's move grab would swallow
// the second press).
struct StripPress {
  bool pending = false;
  int x_root = 0;
  int y_root = 0;
};

GtkWindow* window_of(GtkWidget* strip) { return GTK_WINDOW(gtk_widget_get_toplevel(strip)); }

gboolean on_strip_pressed(GtkWidget* strip, GdkEventButton* event, gpointer data) {
  auto* press = static_cast<StripPress*>(data);
  GtkWindow* window = window_of(strip);
  press->pending = false;
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_2BUTTON_PRESS) {
    if (gtk_window_get_resizable(window) == FALSE) return TRUE;
    if (gtk_window_is_maximized(window) != FALSE) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    *press = {true, static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
  } else if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)); surface != nullptr) {
      (void)gdk_window_show_window_menu(surface, reinterpret_cast<GdkEvent*>(event));
    }
  }
  return TRUE;
}

gboolean on_strip_motion(GtkWidget* strip, GdkEventMotion* event, gpointer data) {
  auto* press = static_cast<StripPress*>(data);
  if (!press->pending) return TRUE;
  if (gtk_drag_check_threshold(strip, press->x_root, press->y_root, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root)) == FALSE) {
    return TRUE;
  }
  press->pending = false;
  gtk_window_begin_move_drag(window_of(strip), GDK_BUTTON_PRIMARY, press->x_root, press->y_root, event->time);
  return TRUE;
}

gboolean on_strip_released(GtkWidget* /*strip*/, GdkEventButton* /*event*/, gpointer data) {
  static_cast<StripPress*>(data)->pending = false;
  return TRUE;
}

// An input-only event box under the bar's buttons takes every pointer event on its empty parts;
// the buttons have input windows of their own above it.
GtkWidget* new_strip(GtkWidget* bar) {
  GtkWidget* strip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
  gtk_container_add(GTK_CONTAINER(strip), bar);
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_widget_add_events(strip, GDK_BUTTON_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
  auto* press = new StripPress();
  g_object_set_data_full(G_OBJECT(strip), "tidewell-strip-press", press,
                         [](gpointer data) { delete static_cast<StripPress*>(data); });
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_pressed), press);
  g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_strip_motion), press);
  g_signal_connect(strip, "button-release-event", G_CALLBACK(on_strip_released), press);
  gtk_widget_show(strip);
  return strip;
}

}  // namespace

TitleBar install_header_bar(GtkWindow* window, const WindowSpec& window_spec) {
  TitleBar title_bar = new_header_bar(window, window_spec);
  gtk_window_set_titlebar(window, title_bar.bar);
  return title_bar;
}

TitleBar install_overlay_title_bar(GtkWindow* window, WebKitWebView* view, const WindowSpec& window_spec) {
  add_overlay_css(gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kOverlayClass);
  GtkWidget* frame_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_show(frame_title_bar);
  gtk_window_set_titlebar(window, frame_title_bar);

  TitleBar title_bar = new_header_bar(window, window_spec);
  GtkWidget* bar = title_bar.bar;
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), kOverlayClass);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), new_strip(bar));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);

  // Pages loading before the window is first shown already need the height.
  auto* height = new StripHeight(webkit_web_view_get_user_content_manager(view));
  int natural = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &natural);
  height->publish(natural);
  g_signal_connect_data(
      bar, "size-allocate", G_CALLBACK(on_bar_allocated), height,
      [](gpointer data, GClosure*) { delete static_cast<StripHeight*>(data); }, GConnectFlags{});
  return title_bar;
}

namespace {

struct MenuHandler {
  std::function<void(const std::string&)> on_entry;
};

using SharedMenuHandler = std::shared_ptr<const MenuHandler>;

void on_menu_item_activated(GtkMenuItem* item, gpointer data) {
  const auto& handler = *static_cast<const SharedMenuHandler*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tidewell-entry-id"));
  if (id == nullptr || !handler->on_entry) return;
  try {
    handler->on_entry(id);
  } catch (...) {
    // Nothing may escape into GTK; the handler logs its own failures.
  }
}

}  // namespace

void set_title_bar_menu(const TitleBar& title_bar, const std::vector<MenuEntry>& entries,
                        std::function<void(const std::string&)> on_entry) {
  if (title_bar.menu_button == nullptr) return;
  auto* button = GTK_MENU_BUTTON(title_bar.menu_button);
  if (entries.empty()) {
    gtk_menu_button_set_popup(button, nullptr);
    gtk_widget_hide(title_bar.menu_button);
    return;
  }
  GtkWidget* menu = gtk_menu_new();
  const auto handler = std::make_shared<const MenuHandler>(MenuHandler{std::move(on_entry)});
  for (const auto& entry : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), "tidewell-entry-id", g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_menu_item_activated), new SharedMenuHandler(handler),
        [](gpointer data, GClosure*) { delete static_cast<SharedMenuHandler*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_button_set_popup(button, menu);
  gtk_widget_show(title_bar.menu_button);
}

}  // namespace tidewell_desktop::shell::gtk
