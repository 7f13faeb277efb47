#include "shell/gtk/title_bar.hpp"

#include <string>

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

GtkWidget* new_header_bar(const WindowSpec& window_spec) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  std::string layout = ":";
  auto add = [&layout](const char* button) {
    if (layout.size() > 1) layout += ',';
    layout += button;
  };
  if (window_spec.minimizable) add("minimize");
  if (window_spec.maximizable) add("maximize");
  if (window_spec.closable) add("close");
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.c_str());
  if (window_spec.hidden_title) {
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  } else {
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), window_spec.title.c_str());
  }
  gtk_widget_show_all(bar);
  return bar;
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

// A header bar that is not the window's title bar does not move the window: the strip does it
// itself, as a title bar would. The move starts once the pointer has travelled, so a click or
// double click stays one (a window manager's move grab would swallow the second press).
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
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    *press = {true, static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    return TRUE;
  }
  if (event->button == GDK_BUTTON_SECONDARY) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface != nullptr && gdk_window_show_window_menu(surface, reinterpret_cast<GdkEvent*>(event)) != FALSE;
  }
  return FALSE;
}

gboolean on_strip_motion(GtkWidget* strip, GdkEventMotion* event, gpointer data) {
  auto* press = static_cast<StripPress*>(data);
  if (!press->pending) return FALSE;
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
  return FALSE;
}

}  // namespace

void install_header_bar(GtkWindow* window, const WindowSpec& window_spec) {
  gtk_window_set_titlebar(window, new_header_bar(window_spec));
}

void install_overlay_title_bar(GtkWindow* window, WebKitWebView* view, const WindowSpec& window_spec) {
  add_overlay_css(gtk_widget_get_screen(GTK_WIDGET(window)));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), kOverlayClass);
  GtkWidget* frame_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_show(frame_title_bar);
  gtk_window_set_titlebar(window, frame_title_bar);

  GtkWidget* bar = new_header_bar(window_spec);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), kOverlayClass);
  // An input-only event box under the bar's buttons receives the presses on its empty parts.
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
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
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
}

}  // namespace tidewell_desktop::shell::gtk
