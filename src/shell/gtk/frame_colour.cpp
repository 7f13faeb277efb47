/*
 * Paints a GTK window's solid frame in the background colour of the page it shows. A script
 * injected into the page reports its computed background as text; on_colour parses that, blends it
 * over the view's own background, and show writes the result as one CSS rule into a provider
 * attached to the window. The Follower carries the state from one message to the next and lives as
 * long as the signal connection. Text that does not parse leaves the frame in its last colour.
 */
#include "shell/gtk/frame_colour.hpp"

#include <charconv>
#include <cstdio>
#include <string>

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// The script and its message handler must be registered under the same world name, or the script
// finds no handler and returns at once.
constexpr const char* kWorld = "tidewell-frame-colour";
// Spelled out again inside kScript, which cannot use this constant, so a rename has to change
// both.
constexpr const char* kHandler = "tidewellFrameColour";
constexpr std::size_t kMaxColourText = 64;

// In a world of its own, so the page can neither read nor fake what it reports. The canvas
// shows the root's background, else the body's; it is looked at again when either element's
// class or style changes, a style sheet comes or goes, or the colour scheme changes.
constexpr const char* kScript = R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewellFrameColour;
  if (!handler || !document.documentElement) return;
  var last = null, queued = false;
  var transparent = function (c) { return c === "transparent" || /^rgba\(.*,\s*0\)$/.test(c); };
  var report = function () {
    queued = false;
    var colour = getComputedStyle(document.documentElement).backgroundColor;
    if (transparent(colour) && document.body) colour = getComputedStyle(document.body).backgroundColor;
    if (colour !== last) { last = colour; handler.postMessage(String(colour)); }
  };
  var later = function () { if (!queued) { queued = true; requestAnimationFrame(report); } };
  var observer = new MutationObserver(later);
  var watch = { attributes: true, attributeFilter: ["class", "style"] };
  observer.observe(document.documentElement, watch);
  if (document.body) observer.observe(document.body, watch);
  if (document.head) observer.observe(document.head, { childList: true, subtree: true });
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", later);
  addEventListener("load", later);
  report();
})();)js";

// Takes one number and the spaces on either side off the front of text. std::from_chars ignores
// the locale, so the decimal point is a dot under every setting. It also accepts "inf" and "nan",
// which is why the caller checks the range.
bool read_number(std::string_view& text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto* begin = text.data();
  const auto [end, error] = std::from_chars(begin, begin + text.size(), value);
  if (error != std::errc{} || end == begin) return false;
  text.remove_prefix(static_cast<std::size_t>(end - begin));
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}

bool read_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Owned by the message handler's closure; the view it reads goes with the window, and a
// message that comes later finds it gone.
struct Follower {
  explicit Follower(WebKitWebView* shown_view) : view(shown_view) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  // GLib holds the address of the view member, so a Follower must stay where it was built.
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  Follower(Follower&&) = delete;
  Follower& operator=(Follower&&) = delete;
  ~Follower() {
    // Without this GLib would later write null into the freed Follower when the view goes.
    if (view != nullptr) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }

  WebKitWebView* view;
  glib::Object<GtkCssProvider> provider = glib::Object<GtkCssProvider>::adopt(gtk_css_provider_new());
  std::optional<FrameColour> shown;
};

// The colour the frame shows: a see-through page background lies on the view's own.
FrameColour over_view_background(const FrameColour& page, WebKitWebView* view) {
  GdkRGBA below{1, 1, 1, 1};
  webkit_web_view_get_background_color(view, &below);
  const double a = page.alpha;
  // Black at alpha 0.25 over a white view gives 0 * 0.25 + 1 * 0.75 = 0.75 in each channel, which
  // show writes as 191.
  return {page.red * a + below.red * (1 - a), page.green * a + below.green * (1 - a),
          page.blue * a + below.blue * (1 - a), 1};
}

void show(Follower& follower, const FrameColour& colour) {
  // Before the first report shown is empty and equals no colour, so the first one is written.
  if (follower.shown == colour) return;
  follower.shown = colour;
  char css[160];
  std::snprintf(css, sizeof css, "window.solid-csd decoration { background-color: rgb(%d, %d, %d); }",
                static_cast<int>(colour.red * 255 + .5), static_cast<int>(colour.green * 255 + .5),
                static_cast<int>(colour.blue * 255 + .5));
  // Loading replaces the rule loaded before, so the provider never holds more than one.
  gtk_css_provider_load_from_data(follower.provider.get(), css, -1, nullptr);
}

void on_colour(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  guarded("The page's colour", [&] {
    auto& follower = *static_cast<Follower*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (follower.view == nullptr || !jsc_value_is_string(value)) return;
    const auto text = glib::Handle<char, g_free>(jsc_value_to_string(value));
    const auto page = parse_computed_colour(text.get() != nullptr ? text.get() : "");
    if (page) show(follower, over_view_background(*page, follower.view));
  });
}

}  // namespace

std::optional<FrameColour> parse_computed_colour(std::string_view text) {
  if (text.size() > kMaxColourText) return std::nullopt;
  // "rgba(0, 0, 0, 0.5)" must bring four numbers and "rgb(0, 0, 0)" three; the latter keeps the
  // preset alpha of 1.
  const bool with_alpha = text.starts_with("rgba(");
  if (!with_alpha && !text.starts_with("rgb(")) return std::nullopt;
  text.remove_prefix(with_alpha ? 5 : 4);
  double channels[4] = {0, 0, 0, 1};
  for (int i = 0; i < (with_alpha ? 4 : 3); ++i) {
    if (i > 0 && !read_char(text, ',')) return std::nullopt;
    if (!read_number(text, channels[i])) return std::nullopt;
    const double top = i < 3 ? 255 : 1;
    // Written as a negated test because NaN fails both comparisons and is thus refused too.
    if (!(channels[i] >= 0 && channels[i] <= top)) return std::nullopt;
  }
  // Anything after the closing bracket makes the whole text invalid.
  if (!read_char(text, ')') || !text.empty()) return std::nullopt;
  return FrameColour{channels[0] / 255, channels[1] / 255, channels[2] / 255, channels[3]};
}

void frame_follows_page_background(GtkWindow* window, WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* follower = new Follower(view);
  // Above the screen-wide look of the overlay title bar, which gives the frame its shape.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(follower->provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // Top frame only, so an embedded frame's background is not reported; at document end the body
  // can already be observed.
  const auto script = glib::Handle<WebKitUserScript, webkit_user_script_unref>(
      webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  // The destroy notify frees the Follower when the connection goes, so nothing else may delete it.
  g_signal_connect_data(
      content, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(on_colour), follower,
      [](gpointer data, GClosure*) { delete static_cast<Follower*>(data); }, GConnectFlags{});
}

}  // namespace tidewell_desktop::shell::gtk
