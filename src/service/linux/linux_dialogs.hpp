// Questions and notices of the Linux layer as GTK message dialogs. A worker thread asks and
// waits; the dialog itself is built, shown and answered on the UI thread, which never waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_desktop::platform::linux_layer {

enum class DialogIcon { None, Caution };

// Each form has a title of its own that names what it is: window managers number windows of one
// application with the same title ("Tidewell <2>" beside the main window "Tidewell").
inline constexpr std::string_view kInstallConsentTitle = "Install Tidewell Service";
inline constexpr std::string_view kUninstallConfirmationTitle = "Uninstall Tidewell";
inline constexpr std::string_view kNoticeTitle = "Tidewell Service";

struct DialogForm {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // left to right
  std::string default_button;
  DialogIcon icon = DialogIcon::None;
};

// The three forms, with the buttons and default button of their macOS counterparts.
[[nodiscard]] DialogForm install_consent_dialog(std::string_view question);
[[nodiscard]] DialogForm uninstall_confirmation_dialog(std::string_view question);
[[nodiscard]] DialogForm notice_dialog(std::string_view text);

class DialogPresenter {
 public:
  DialogPresenter();
  DialogPresenter(const DialogPresenter&) = delete;
  DialogPresenter& operator=(const DialogPresenter&) = delete;
  DialogPresenter(DialogPresenter&&) = delete;
  DialogPresenter& operator=(DialogPresenter&&) = delete;
  ~DialogPresenter();

  // Shows the dialog and blocks the calling thread until it is answered. The label of the
  // button chosen, or nothing when it was closed without a button, could not be shown, or
  // the application ended first (every waiting thread is then released). Asking on the UI
  // thread is refused (it would stop the very loop that shows the dialog).
  [[nodiscard]] std::optional<std::string> ask(const DialogForm& form);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tidewell_desktop::platform::linux_layer
