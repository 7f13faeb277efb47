// A person's own input on a window's web view: a pointer button or a key pressed, a touch
// lifted, as the display server delivered it to the widget. A page's script can make up DOM
// events and send any bridge message, but none of these. Commands that start another program
// for the page (`opener.open_url`, `opener.reveal`) act only shortly after such input, one per
// input, like a browser's transient activation. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// How long a person's gesture stands for what it asks of the system (an open, a download).
inline constexpr std::chrono::seconds kUserGestureLifetime{10};

// The activation the latest input gives: one use, within kUserGestureLifetime. A run of inputs
// with no use between them gives one, not one each, so a page cannot save them up. Pure.
class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;

  void note_input(Clock::time_point now) {
    input_at_ = now;
    armed_ = true;
  }
  void forget() { armed_ = false; }
  [[nodiscard]] bool take(Clock::time_point now) {
    if (!armed_ || now - input_at_ > kUserGestureLifetime) return false;
    armed_ = false;
    return true;
  }

 private:
  Clock::time_point input_at_{};
  bool armed_ = false;
};

// Records the person's input on `view` from now on; a page that commits in it starts with none.
void watch_user_activation(WebKitWebView* view);

// Spends the activation of `view` for `command`; false (logged, rate-limited) when there is none.
[[nodiscard]] bool take_user_activation(WebKitWebView* view, std::string_view command);

}  // namespace tidewell_desktop::shell::gtk
