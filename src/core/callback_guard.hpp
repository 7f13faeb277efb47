// The one way into C++ from a callback that C code calls: GLib sources, GObject signals, GIO's
// async replies, GDBus objects, GTask threads, WebKit's signals. An exception unwinding into C
// ends the process (or worse, leaves GLib's state torn), so every such callback body is one
// call of `guarded` (or `guarded_or`): what the body throws, anything at all, stops there and is
// logged under `what` with the std::exception's text where there is one, and the callback
// answers `fallback`.
//
//   gboolean on_timer(gpointer data) {
//     return guarded(G_SOURCE_REMOVE, "The stalled-load watch", [&] { ... return G_SOURCE_REMOVE; });
//   }
//
// The test callback_guards checks that every callback the GLib rooms hand over starts so.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tidewell_desktop {

// The text of the exception being handled: a std::exception's what(), else a fixed text. Only
// inside a catch block.
[[nodiscard]] std::string current_exception_text();

// Logs the exception being handled as the failure of `what`. Only inside a catch block.
void log_callback_failure(std::string_view what) noexcept;

// For callbacks that return nothing.
template <class Body>
void guarded(std::string_view what, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    log_callback_failure(what);
  }
}

// For callbacks that answer C with a value: the body's, or `fallback` when it threw.
template <class Body>
std::invoke_result_t<Body> guarded(std::type_identity_t<std::invoke_result_t<Body>> fallback, std::string_view what,
                                   Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    log_callback_failure(what);
    return fallback;
  }
}

// As guarded, for a callback that must act when its body failed, where a value alone would not
// be safe (a policy decision left open is taken as "use"; GDBus wants the GError set):
// `on_failure` runs after the body threw and answers the callback. It must not throw itself.
template <class OnFailure, class Body>
std::invoke_result_t<Body> guarded_or(OnFailure&& on_failure, std::string_view what, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    log_callback_failure(what);
    return std::forward<OnFailure>(on_failure)();
  }
}

}  // namespace tidewell_desktop
