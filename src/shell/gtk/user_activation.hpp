// A person's own input on a window's web view: a pointer button or a key pressed, a touch
// lifted, as the display server delivered it to the widget. A page's script can make up DOM
// events and send any bridge message, but none of these. A key's auto-repeat is the same press
// held, and Escape asks for nothing (as in a browser): neither counts. Commands that start
// another program for the page (`opener.open_url`, `opener.reveal`) act only shortly after such
// input, one per input, like a browser's transient activation. UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// How long a person's gesture stands for what it asks of the system (an open, a reveal).
inline constexpr std::chrono::seconds kUserGestureLifetime{10};

// One input of a person on the page shown: which one (counted from 1 per view) and when the
// person last touched the view in it (a button's release belongs to its press).
struct UserInput {
  std::uint64_t serial = 0;
  std::chrono::steady_clock::time_point at{};
};

// The activation the latest input gives: one use, within kUserGestureLifetime. A run of inputs
// with no use between them gives one, not one each, so a page cannot save them up. Pure.
class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;

  void note_input(Clock::time_point now) {
    input_at_ = now;
    armed_ = true;
    latest_ = UserInput{++serial_, now};
  }
  // The end of the latest input (a button let go): no new activation.
  void note_release(Clock::time_point now) {
    if (latest_) latest_->at = now;
  }
  void forget() {
    armed_ = false;
    latest_.reset();
    forgotten_through_ = serial_;
  }
  [[nodiscard]] bool take(Clock::time_point now) {
    if (!armed_ || now - input_at_ > kUserGestureLifetime) return false;
    armed_ = false;
    return true;
  }
  // The latest input on the page shown; none since the page was replaced.
  [[nodiscard]] std::optional<UserInput> latest() const { return latest_; }
  // Whether input `serial` was made on the page shown, not on one before it.
  [[nodiscard]] bool on_page_shown(std::uint64_t serial) const { return serial > forgotten_through_; }

 private:
  Clock::time_point input_at_{};
  bool armed_ = false;
  std::optional<UserInput> latest_;
  std::uint64_t serial_ = 0;
  std::uint64_t forgotten_through_ = 0;
};

// Records the person's input on `view` from now on; a page that commits in it starts with none.
void watch_user_activation(WebKitWebView* view);

// Spends the activation of `view` for `command`; false (logged, rate-limited) when there is none.
[[nodiscard]] bool take_user_activation(WebKitWebView* view, std::string_view command);

// The person's latest input on `view` was theirs for the window (a press that moved it), not
// for the page: it allows the page nothing, neither a call nor a download.
void withdraw_user_activation(WebKitWebView* view);

// The latest input of a person on the page `view` shows, activation spent or not; none when no
// one watches the view or the page has had none.
[[nodiscard]] std::optional<UserInput> latest_user_input(WebKitWebView* view);

// Whether input `serial` on `view` was made on the page it shows now.
[[nodiscard]] bool user_input_on_page_shown(WebKitWebView* view, std::uint64_t serial);

}  // namespace tidewell_desktop::shell::gtk
