#include "shell/gtk/user_activation.hpp"

#include <set>
#include <string>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::user_activation";
constexpr const char* kRecordKey = "tidewell-user-activation";

struct Record {
  UserActivation activation;
  // The last key press counted: WebKit hands a key the page left unhandled back to GTK, and
  // that second delivery is the same press.
  guint32 key_time = 0;
  guint16 key_code = 0;
  // Keys held down: a press of one of them is its auto-repeat (X with detectable auto-repeat,
  // and Wayland, repeat the press alone). Plain X repeats a release and a press at one time.
  std::set<guint16> keys_down;
  guint32 released_time = 0;
  guint16 released_code = 0;
  RefusalLog refusal_log;
};

Record* record_of(WebKitWebView* view) { return static_cast<Record*>(g_object_get_data(G_OBJECT(view), kRecordKey)); }

void note_input(GtkWidget* widget) {
  if (auto* record = record_of(WEBKIT_WEB_VIEW(widget))) record->activation.note_input(UserActivation::Clock::now());
}

// Only the press: its release belongs to the same act, and the double-click event GDK adds
// after the second press is no new one.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer /*data*/) {
  return guarded(FALSE, "Noting a button press", [&]() -> gboolean {
    if (event->type == GDK_BUTTON_PRESS) note_input(widget);
    return FALSE;
  });
}

gboolean on_button_release(GtkWidget* widget, GdkEventButton* /*event*/, gpointer /*data*/) {
  return guarded(FALSE, "Noting a button release", [&]() -> gboolean {
    if (auto* record = record_of(WEBKIT_WEB_VIEW(widget)))
      record->activation.note_release(UserActivation::Clock::now());
    return FALSE;
  });
}

// Any key a browser would count (Enter and space activate buttons, typing is a person too);
// a modifier alone and Escape ask for nothing. Keys the window takes as shortcuts never get here.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer /*data*/) {
  return guarded(FALSE, "Noting a key press", [&]() -> gboolean {
    if (event->is_modifier != 0 || event->keyval == GDK_KEY_Escape) return FALSE;
    auto* record = record_of(WEBKIT_WEB_VIEW(widget));
    if (record == nullptr) return FALSE;
    if (record->key_time == event->time && record->key_code == event->hardware_keycode) return FALSE;
    const bool repeat = !record->keys_down.insert(event->hardware_keycode).second ||
                        (record->released_time == event->time && record->released_code == event->hardware_keycode);
    if (repeat) return FALSE;
    record->key_time = event->time;
    record->key_code = event->hardware_keycode;
    note_input(widget);
    return FALSE;
  });
}

gboolean on_key_release(GtkWidget* widget, GdkEventKey* event, gpointer /*data*/) {
  return guarded(FALSE, "Noting a key release", [&]() -> gboolean {
    if (auto* record = record_of(WEBKIT_WEB_VIEW(widget))) {
      record->keys_down.erase(event->hardware_keycode);
      record->released_time = event->time;
      record->released_code = event->hardware_keycode;
    }
    return FALSE;
  });
}

// A key let go elsewhere is never released here.
gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* /*event*/, gpointer /*data*/) {
  return guarded(FALSE, "Noting a focus change", [&]() -> gboolean {
    if (auto* record = record_of(WEBKIT_WEB_VIEW(widget))) record->keys_down.clear();
    return FALSE;
  });
}

// A tap on a touch screen, which reaches the view as touch events rather than a button.
gboolean on_touch(GtkWidget* widget, GdkEventTouch* event, gpointer /*data*/) {
  return guarded(FALSE, "Noting a touch", [&]() -> gboolean {
    if (event->type == GDK_TOUCH_END) note_input(widget);
    return FALSE;
  });
}

// Input on one page does not speak for the next.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
  guarded("Forgetting input for a new page", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (auto* record = record_of(view)) record->activation.forget();
  });
}

void log_refusal(Record& record, std::string_view command) {
  switch (record.refusal_log.count(RefusalLog::Clock::now())) {
    case RefusalLog::Verdict::Log:
      return log::warn(kLogTarget, "Refused " + std::string(command) + ": no user gesture");
    case RefusalLog::Verdict::LogQuietFromNow:
      return log::warn(kLogTarget, "Refusing more calls without a user gesture without logging them for a minute");
    case RefusalLog::Verdict::Quiet:
      return;
  }
}

}  // namespace

void watch_user_activation(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kRecordKey, new Record(),
                         [](gpointer data) { delete static_cast<Record*>(data); });
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key_release), nullptr);
  g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void withdraw_user_activation(WebKitWebView* view) {
  if (auto* record = record_of(view)) record->activation.forget();
}

bool take_user_activation(WebKitWebView* view, std::string_view command) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), false);
  auto* record = record_of(view);
  // A view nobody watches has had no person's input anyone knows of.
  if (record == nullptr) return false;
  if (record->activation.take(UserActivation::Clock::now())) return true;
  log_refusal(*record, command);
  return false;
}

std::optional<UserInput> latest_user_input(WebKitWebView* view) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), std::nullopt);
  auto* record = record_of(view);
  return record != nullptr ? record->activation.latest() : std::nullopt;
}

bool user_input_on_page_shown(WebKitWebView* view, std::uint64_t serial) {
  g_return_val_if_fail(g_main_context_is_owner(g_main_context_default()), false);
  auto* record = record_of(view);
  return record != nullptr && record->activation.on_page_shown(serial);
}

}  // namespace tidewell_desktop::shell::gtk
