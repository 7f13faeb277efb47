#include "shell/gtk/title_bar.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/gtk/decoration_layout.hpp"
#include "shell/gtk/frame_colour.hpp"
#include "shell/gtk/window_menu.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr const char* kOverlayClass = "tidewell-overlay-title-bar";
constexpr const char* kButtonsKey = "tidewell-title-bar-buttons";

// The overlaid strip and its buttons look the same under every theme. They lie over the page,
// not over a theme's title bar, and themes draw title buttons in ways that do not survive being
// restyled in part (symbols as background images, sizes and negative margins made for their own
// bars): so whatever a theme sets on the strip, its buttons and their images is reset first, and
// the look below is all there is. The symbols are the icon theme's symbolic window icons, which
// GTK always finds (Adwaita is its dependency and its fallback). The frame's own title bar is an
// empty box that takes no room. Without a compositor the frame's resize border is drawn solid, in
// the page's background (frame_colour.hpp); white until the page tells.
constexpr const char* kOverlayCss = R"css(
window.tidewell-overlay-title-bar > .titlebar:not(headerbar) { all: unset; }
window.tidewell-overlay-title-bar.solid-csd decoration {
  margin: 0; padding: 4px; border: none; border-radius: 0; box-shadow: none;
  background-image: none; background-color: #fff;
}
headerbar.tidewell-overlay-title-bar { all: unset; min-height: 40px; padding: 0 8px; }
headerbar.tidewell-overlay-title-bar button, headerbar.tidewell-overlay-title-bar button * { all: unset; }
headerbar.tidewell-overlay-title-bar button {
  min-width: 24px; min-height: 24px; border-radius: 50%;
  color: #fff; background-color: rgba(24, 24, 32, .6);
  box-shadow: inset 0 0 0 1px rgba(255, 255, 255, .22);
  transition: background-color 120ms ease-out, color 120ms ease-out;
}
headerbar.tidewell-overlay-title-bar button:hover { background-color: rgba(24, 24, 32, .82); }
headerbar.tidewell-overlay-title-bar button:active,
headerbar.tidewell-overlay-title-bar button:checked { background-color: rgba(0, 0, 0, .92); }
headerbar.tidewell-overlay-title-bar button.close:hover { background-color: #c7162b; }
headerbar.tidewell-overlay-title-bar button.close:active { background-color: #a0101f; }
headerbar.tidewell-overlay-title-bar button:focus {
  outline-style: solid; outline-width: 2px; outline-offset: 1px; outline-color: #3584e4;
  -gtk-outline-radius: 50%;
}
headerbar.tidewell-overlay-title-bar button:backdrop { color: rgba(255, 255, 255, .7); }
headerbar.tidewell-overlay-title-bar button:backdrop:hover { color: #fff; }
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
// chain and rebuilds them at will. GTK's classes, so a theme draws them as its title buttons
// where the bar is the window's own title bar. A click leaves the keyboard focus where it was.
GtkWidget* window_button(const char* icon, const char* kind, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, kind);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(button, TRUE);
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_tooltip_text(button, name);
  return button;
}

void on_minimize_clicked(GtkButton* button, gpointer) {
  guarded("The minimise button", [&] { gtk_window_iconify(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)))); });
}

void on_maximize_clicked(GtkButton* button, gpointer) {
  guarded("The maximise button", [&] {
    auto* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)));
    if (gtk_window_is_maximized(window) != FALSE) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });
}

// Asks as the window manager's close button would, so the window's close rule decides.
void on_close_clicked(GtkButton* button, gpointer) {
  guarded("The close button", [&] { gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button)))); });
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer maximize_button) {
  return guarded(FALSE, "The maximise button's state", [&]() -> gboolean {
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    auto* button = GTK_WIDGET(maximize_button);
    gtk_button_set_image(GTK_BUTTON(button),
                         gtk_image_new_from_icon_name(
                             maximized ? "window-restore-symbolic" : "window-maximize-symbolic", GTK_ICON_SIZE_MENU));
    const char* name = maximized ? kRestoreButtonName : kMaximizeButtonName;
    atk_object_set_name(gtk_widget_get_accessible(button), name);
    gtk_widget_set_tooltip_text(button, name);
    return FALSE;
  });
}

// The bar's buttons, held while they are out of the bar: the desktop's layout decides which are
// packed, and where, and may change while the program runs.
class BarButtons {
 public:
  BarButtons() = default;
  BarButtons(const BarButtons&) = delete;
  BarButtons& operator=(const BarButtons&) = delete;
  BarButtons(BarButtons&&) = delete;
  BarButtons& operator=(BarButtons&&) = delete;
  ~BarButtons() {
    for (auto* button : all()) {
      if (button != nullptr) g_object_unref(button);
    }
  }

  void hold(WindowButton kind, GtkWidget* button) { slot(kind) = GTK_WIDGET(g_object_ref_sink(button)); }
  void hold_menu(GtkWidget* button) { menu_ = GTK_WIDGET(g_object_ref_sink(button)); }
  [[nodiscard]] GtkWidget* menu() const { return menu_; }

  // Packs what `layout` asks for (and the window allows) into `bar`: each side from its edge in,
  // the menu button innermost on its side.
  void pack(GtkHeaderBar* bar, const DecorationLayout& layout) {
    if (packed_ && layout == layout_) return;
    for (auto* button : all()) {
      if (button != nullptr && gtk_widget_get_parent(button) == GTK_WIDGET(bar)) {
        gtk_container_remove(GTK_CONTAINER(bar), button);
      }
    }
    const auto side = menu_button_side(layout);
    for (const auto kind : layout.start) {
      if (auto* button = slot(kind)) gtk_header_bar_pack_start(bar, button);
    }
    if (side == BarSide::Start) gtk_header_bar_pack_start(bar, menu_);
    // From the far end inwards.
    for (auto kind = layout.end.rbegin(); kind != layout.end.rend(); ++kind) {
      if (auto* button = slot(*kind)) gtk_header_bar_pack_end(bar, button);
    }
    if (side == BarSide::End) gtk_header_bar_pack_end(bar, menu_);
    layout_ = layout;
    packed_ = true;
  }

  [[nodiscard]] std::array<GtkWidget*, 4> all() const { return {minimize_, maximize_, close_, menu_}; }

 private:
  GtkWidget*& slot(WindowButton kind) {
    switch (kind) {
      case WindowButton::Minimize:
        return minimize_;
      case WindowButton::Maximize:
        return maximize_;
      case WindowButton::Close:
        break;
    }
    return close_;
  }

  GtkWidget* minimize_ = nullptr;
  GtkWidget* maximize_ = nullptr;
  GtkWidget* close_ = nullptr;
  GtkWidget* menu_ = nullptr;
  DecorationLayout layout_;
  bool packed_ = false;
};

BarButtons* buttons_of(GtkWidget* bar) {
  return static_cast<BarButtons*>(g_object_get_data(G_OBJECT(bar), kButtonsKey));
}

DecorationLayout desktop_layout(GtkWidget* bar) {
  gchar* text = nullptr;
  g_object_get(gtk_widget_get_settings(bar), "gtk-decoration-layout", &text, nullptr);
  const auto owned = glib::Handle<gchar, g_free>(text);
  return parse_decoration_layout(owned.get() != nullptr ? owned.get() : "");
}

void follow_desktop_layout(GtkWidget* bar) {
  if (auto* buttons = buttons_of(bar)) buttons->pack(GTK_HEADER_BAR(bar), desktop_layout(bar));
}

void on_layout_changed(GObject*, GParamSpec*, gpointer bar) {
  guarded("Following the desktop's button layout", [&] { follow_desktop_layout(GTK_WIDGET(bar)); });
}

TitleBar new_header_bar(GtkWindow* window, const WindowSpec& window_spec) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), FALSE);
  g_object_set(bar, "spacing", 8, nullptr);
  if (window_spec.hidden_title) {
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  } else {
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), window_spec.title.c_str());
  }
  auto* buttons = new BarButtons;
  g_object_set_data_full(G_OBJECT(bar), kButtonsKey, buttons,
                         [](gpointer data) { delete static_cast<BarButtons*>(data); });
  if (window_spec.closable) {
    GtkWidget* close = window_button("window-close-symbolic", "close", kCloseButtonName);
    g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), nullptr);
    buttons->hold(WindowButton::Close, close);
  }
  if (window_spec.maximizable) {
    GtkWidget* maximize = window_button("window-maximize-symbolic", "maximize", kMaximizeButtonName);
    g_signal_connect(maximize, "clicked", G_CALLBACK(on_maximize_clicked), nullptr);
    g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), maximize, GConnectFlags{});
    buttons->hold(WindowButton::Maximize, maximize);
  }
  if (window_spec.minimizable) {
    GtkWidget* minimize = window_button("window-minimize-symbolic", "minimize", kMinimizeButtonName);
    g_signal_connect(minimize, "clicked", G_CALLBACK(on_minimize_clicked), nullptr);
    buttons->hold(WindowButton::Minimize, minimize);
  }
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu_button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
  gtk_style_context_add_class(gtk_widget_get_style_context(menu_button), "titlebutton");
  gtk_widget_set_valign(menu_button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(menu_button, TRUE);
  gtk_widget_set_focus_on_click(menu_button, FALSE);
  gtk_button_set_relief(GTK_BUTTON(menu_button), GTK_RELIEF_NONE);
  atk_object_set_name(gtk_widget_get_accessible(menu_button), kMenuButtonName);
  gtk_widget_set_tooltip_text(menu_button, kMenuButtonName);
  buttons->hold_menu(menu_button);
  for (auto* button : buttons->all()) {
    if (button != nullptr) gtk_widget_show_all(button);
  }
  gtk_widget_set_no_show_all(menu_button, TRUE);
  gtk_widget_hide(menu_button);
  follow_desktop_layout(bar);
  // The settings outlive the bar; the handler goes with it.
  g_signal_connect_object(gtk_widget_get_settings(bar), "notify::gtk-decoration-layout", G_CALLBACK(on_layout_changed),
                          bar, GConnectFlags{});
  gtk_widget_show_all(bar);
  return {bar, menu_button};
}

// What the page is told about the strip, in CSS pixels: its height, and how far the buttons
// reach in from either edge.
struct StripMetrics {
  int height = -1;
  int left_inset = 0;
  int right_inset = 0;
  bool operator==(const StripMetrics&) const = default;
};

StripMetrics measure_strip(GtkWidget* bar) {
  GtkAllocation strip;
  gtk_widget_get_allocation(bar, &strip);
  StripMetrics metrics{strip.height, 0, 0};
  const auto* buttons = buttons_of(bar);
  if (buttons == nullptr) return metrics;
  for (auto* button : buttons->all()) {
    if (button == nullptr || gtk_widget_get_parent(button) != bar || gtk_widget_get_visible(button) == FALSE) continue;
    GtkAllocation box;
    gtk_widget_get_allocation(button, &box);
    // The bar has no window of its own: its children lie in the same coordinates as it does.
    const int x = box.x - strip.x;
    if (x + box.width / 2 < strip.width / 2) {
      metrics.left_inset = std::max(metrics.left_inset, x + box.width);
    } else {
      metrics.right_inset = std::max(metrics.right_inset, strip.width - x);
    }
  }
  return metrics;
}

// The strip's metrics as a user style sheet in the view's pages, kept current as the bar is laid
// out (the desktop's layout, the window's size, a theme or scale change alter them), and a
// `tidewell-title-bar-change` event on the shown page's window each time they change.
class StripPublisher {
 public:
  StripPublisher(WebKitWebView* view, WebKitUserContentManager* content)
      : view_(view), content_(glib::Object<WebKitUserContentManager>::retain(content)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  StripPublisher(const StripPublisher&) = delete;
  StripPublisher& operator=(const StripPublisher&) = delete;
  StripPublisher(StripPublisher&&) = delete;
  StripPublisher& operator=(StripPublisher&&) = delete;
  ~StripPublisher() {
    drop_sheet();
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  void publish(const StripMetrics& metrics) {
    if (metrics == metrics_ || metrics.height < 0) return;
    const bool first = metrics_.height < 0;
    metrics_ = metrics;
    drop_sheet();
    const auto px = [](int value) { return std::to_string(value) + "px"; };
    const std::string css = std::string(":root{") + kTitleBarHeightProperty + ":" + px(metrics.height) + ";" +
                            kTitleBarLeftInsetProperty + ":" + px(metrics.left_inset) + ";" +
                            kTitleBarRightInsetProperty + ":" + px(metrics.right_inset) + "}";
    sheet_.reset(webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(content_.get(), sheet_.get());
    if (!first && view_ != nullptr) announce();
  }

 private:
  // After the style sheet, so a handler reads the new values from the custom properties too.
  void announce() {
    const std::string script = std::string("window.dispatchEvent(new CustomEvent(\"") + kTitleBarChangeEvent +
                               "\",{detail:{height:" + std::to_string(metrics_.height) +
                               ",leftInset:" + std::to_string(metrics_.left_inset) +
                               ",rightInset:" + std::to_string(metrics_.right_inset) + "}}));";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void drop_sheet() {
    if (!sheet_) return;
    webkit_user_content_manager_remove_style_sheet(content_.get(), sheet_.get());
    sheet_.reset();
  }

  WebKitWebView* view_;
  glib::Object<WebKitUserContentManager> content_;
  glib::Handle<WebKitUserStyleSheet, webkit_user_style_sheet_unref> sheet_;
  StripMetrics metrics_;
};

// Connected as a plain handler, which runs after the bar's own allocation has placed its buttons.
void on_bar_allocated(GtkWidget* bar, GdkRectangle*, gpointer publisher) {
  guarded("Telling the page the title bar's place",
          [&] { static_cast<StripPublisher*>(publisher)->publish(measure_strip(bar)); });
}

constexpr const char* kMenuWorld = "tidewell-strip-menu";
constexpr const char* kMenuHandler = "tidewellStripMenu";
constexpr const char* kUnhandledKey = "tidewell-strip-menu-unhandled";

// WebKit asks for its menu even after a page cancelled `contextmenu` (once an earlier menu was
// asked for), so the page's answer is read in the page: a listener added while the event is on
// its way runs after every listener of the page's on the window and tells whether one cancelled
// it. A page that stops the event on its way tells nothing, which counts as taking it. Sent
// before WebKit asks for its menu, on the same connection.
constexpr const char* kMenuScript = R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewellStripMenu;
  if (!handler) return;
  addEventListener("contextmenu", function (e) {
    var last = function (f) {
      removeEventListener("contextmenu", last);
      if (f === e) handler.postMessage(!f.defaultPrevented);
    };
    addEventListener("contextmenu", last);
  }, true);
})();)js";

void on_menu_answer(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer bar) {
  guarded("The title strip's menu request", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const bool unhandled = jsc_value_is_boolean(value) != FALSE && jsc_value_to_boolean(value) != FALSE;
    g_object_set_data(G_OBJECT(bar), kUnhandledKey, GINT_TO_POINTER(unhandled ? 1 : 0));
  });
}

void watch_page_menu_answers(WebKitWebView* view, GtkWidget* bar) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const auto script = glib::Handle<WebKitUserScript, webkit_user_script_unref>(
      webkit_user_script_new_for_world(kMenuScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMenuWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMenuHandler, kMenuWorld);
  g_signal_connect_object(content, (std::string("script-message-received::") + kMenuHandler).c_str(),
                          G_CALLBACK(on_menu_answer), bar, GConnectFlags{});
}

// A secondary click in the strip that the page leaves alone (no listener cancelled
// `contextmenu`) on nothing a context menu is for (a link, an image or media, editable text, a
// selection) opens the window menu, as a title bar would; anywhere else the page's own menu comes.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult* hit, gpointer bar) {
  return guarded(FALSE, "The title strip's context menu", [&]() -> gboolean {
    const bool unhandled = g_object_get_data(G_OBJECT(bar), kUnhandledKey) != nullptr;
    g_object_set_data(G_OBJECT(bar), kUnhandledKey, nullptr);
    if (!unhandled) return FALSE;
    if (event == nullptr || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) return FALSE;
    if (webkit_hit_test_result_context_is_link(hit) != FALSE || webkit_hit_test_result_context_is_image(hit) != FALSE ||
        webkit_hit_test_result_context_is_media(hit) != FALSE ||
        webkit_hit_test_result_context_is_editable(hit) != FALSE ||
        webkit_hit_test_result_context_is_selection(hit) != FALSE) {
      return FALSE;
    }
    auto* strip = GTK_WIDGET(bar);
    GdkWindow* surface = gtk_widget_get_window(strip);
    if (surface == nullptr || gtk_widget_get_mapped(strip) == FALSE) return FALSE;
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    GtkAllocation box;
    gtk_widget_get_allocation(strip, &box);
    double x = 0;
    double y = 0;
    if (gdk_event_get_root_coords(event, &x, &y) == FALSE) return FALSE;
    x -= origin_x + box.x;
    y -= origin_y + box.y;
    if (x < 0 || y < 0 || x >= box.width || y >= box.height) return FALSE;
    show_window_menu(GTK_WINDOW(gtk_widget_get_toplevel(strip)), event);
    return TRUE;
  });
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
  frame_follows_page_background(window, view);

  TitleBar title_bar = new_header_bar(window, window_spec);
  GtkWidget* bar = title_bar.bar;
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), kOverlayClass);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  // The strip belongs to the page: presses, double clicks, the wheel and drags on its empty
  // parts go through to the webview (a page moves the window with its start-dragging command).
  // The buttons have input windows of their own, which pass-through leaves alone.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  watch_page_menu_answers(view, bar);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), bar);

  auto* publisher = new StripPublisher(view, webkit_web_view_get_user_content_manager(view));
  g_signal_connect_data(
      bar, "size-allocate", G_CALLBACK(on_bar_allocated), publisher,
      [](gpointer data, GClosure*) { delete static_cast<StripPublisher*>(data); }, GConnectFlags{});
  // Pages loading before the window is first shown already need the metrics: a first layout
  // at the window's opening width tells them.
  GtkRequisition natural;
  gtk_widget_get_preferred_size(bar, nullptr, &natural);
  GtkAllocation opening{0, 0, std::max(natural.width, static_cast<int>(window_spec.width)), natural.height};
  gtk_widget_size_allocate(bar, &opening);
  return title_bar;
}

namespace {

struct MenuHandler {
  std::function<void(const std::string&)> on_entry;
};

using SharedMenuHandler = std::shared_ptr<const MenuHandler>;

void on_menu_item_activated(GtkMenuItem* item, gpointer data) {
  guarded("A title-bar menu entry", [&] {
    const auto& handler = *static_cast<const SharedMenuHandler*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tidewell-entry-id"));
    if (id == nullptr || !handler->on_entry) return;
    handler->on_entry(id);
  });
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
