#include "service/linux/linux_dialogs.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "core/log.hpp"
#include "service/linux/linux_service.hpp"
#include "shell/window.hpp"

namespace tidewell_desktop::platform::linux_layer {
namespace {

// One question, shared by the asking thread and the UI thread.
struct Question {
  DialogForm form;
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  std::optional<std::string> answer;
  GtkWidget* dialog = nullptr;  // UI thread only

  void answer_with(std::optional<std::string> value) {
    {
      const std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      answer = std::move(value);
    }
    answered_cv.notify_all();
  }
};

}  // namespace

struct DialogPresenter::State {
  std::mutex mutex;
  std::vector<std::shared_ptr<Question>> open;  // asked and not yet answered
  bool ended = false;                           // the application has shut down
  bool watching_shutdown = false;               // UI thread only

  void forget(const Question* question) {
    const std::lock_guard lock(mutex);
    std::erase_if(open, [question](const auto& q) { return q.get() == question; });
  }

  // UI thread, when the application shuts down: every open question is declined.
  void end_all() {
    std::vector<std::shared_ptr<Question>> pending;
    {
      const std::lock_guard lock(mutex);
      ended = true;
      pending.swap(open);
    }
    for (const auto& question : pending) {
      if (question->dialog != nullptr) gtk_widget_destroy(question->dialog);
      question->answer_with(std::nullopt);
    }
  }
};

namespace {

struct ShowJob {
  std::shared_ptr<DialogPresenter::State> state;
  std::shared_ptr<Question> question;
};

// The main window when it is shown; dialogs are modal to it then. The GTK backend gives each
// window its label as its role.
GtkWindow* visible_main_window(GtkApplication* app) {
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* role = gtk_window_get_role(window);
    if (role != nullptr && std::string_view(shell::kMainWindowLabel) == role &&
        gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE) {
      return window;
    }
  }
  return nullptr;
}

void watch_shutdown(const std::shared_ptr<DialogPresenter::State>& state, GApplication* app) {
  if (state->watching_shutdown) return;
  state->watching_shutdown = true;
  g_signal_connect_data(
      app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
        try {
          static_cast<std::shared_ptr<DialogPresenter::State>*>(data)->get()->end_all();
        } catch (...) {
          // Nothing may leave a GTK callback.
        }
      }),
      new std::shared_ptr<DialogPresenter::State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogPresenter::State>*>(data); },
      G_CONNECT_DEFAULT);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* question = static_cast<std::shared_ptr<Question>*>(data)->get();
  std::optional<std::string> chosen;
  if (response >= 0 && static_cast<std::size_t>(response) < question->form.buttons.size()) {
    chosen = question->form.buttons[static_cast<std::size_t>(response)];
  }
  question->answer_with(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* /*dialog*/, gpointer data) {
  auto* question = static_cast<std::shared_ptr<Question>*>(data)->get();
  question->dialog = nullptr;
  question->answer_with(std::nullopt);
}

GtkWidget* build_dialog(const DialogForm& form, GtkWindow* parent) {
  const auto flags = static_cast<GtkDialogFlags>(parent != nullptr ? GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT
                                                                   : GTK_DIALOG_MODAL);
  const auto type = form.icon == DialogIcon::Caution ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER;
  // "%s": the text is shown as it is, never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", form.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), form.title.c_str());
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* default_widget = nullptr;
  for (std::size_t i = 0; i < form.buttons.size(); ++i) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), form.buttons[i].c_str(), static_cast<gint>(i));
    // Labels are plain text: an underscore is shown, not taken as a mnemonic.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    if (form.buttons[i] == form.default_button) {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
      default_widget = button;
    }
  }
  if (default_widget != nullptr) gtk_widget_grab_focus(default_widget);
  return dialog;
}

// UI thread: shows the question's dialog, or declines it when it cannot be shown.
void show_question(const ShowJob& job) {
  auto& question = *job.question;
  {
    const std::lock_guard lock(job.state->mutex);
    if (job.state->ended) return;  // already declined
  }
  GApplication* app = g_application_get_default();
  if (app == nullptr || !GTK_IS_APPLICATION(app) || gdk_display_get_default() == nullptr) {
    log::warn(kLogTarget, "Could not show the dialog \"" + question.form.text + "\": no running GTK application");
    job.state->forget(&question);
    question.answer_with(std::nullopt);
    return;
  }
  watch_shutdown(job.state, app);
  GtkWidget* dialog = build_dialog(question.form, visible_main_window(GTK_APPLICATION(app)));
  question.dialog = dialog;
  // Each handler holds the question: the asking thread may let go of it once it is answered.
  const auto hold = [&job] { return static_cast<gpointer>(new std::shared_ptr<Question>(job.question)); };
  const auto release = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Question>*>(data); };
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), hold(), release, G_CONNECT_DEFAULT);
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), hold(), release, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

DialogForm install_consent_dialog(std::string_view question) {
  return DialogForm{
      std::string(kInstallConsentTitle), std::string(question), {"Not Now", "Install"}, "Install", DialogIcon::Caution};
}

DialogForm uninstall_confirmation_dialog(std::string_view question) {
  return DialogForm{std::string(kUninstallConfirmationTitle),
                    std::string(question),
                    {"Cancel", "Uninstall"},
                    "Cancel",
                    DialogIcon::Caution};
}

DialogForm notice_dialog(std::string_view text) {
  return DialogForm{std::string(kNoticeTitle), std::string(text), {"OK"}, "OK", DialogIcon::None};
}

DialogPresenter::DialogPresenter() : state_(std::make_shared<State>()) {}

DialogPresenter::~DialogPresenter() = default;

std::optional<std::string> DialogPresenter::ask(const DialogForm& form) {
  if (g_main_context_is_owner(g_main_context_default()) != FALSE) {
    log::error(kLogTarget, "Refused to wait for a dialog on the UI thread: \"" + form.text + "\"");
    return std::nullopt;
  }
  auto question = std::make_shared<Question>();
  question->form = form;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->ended) return std::nullopt;
    state_->open.push_back(question);
  }
  // Always queued (an idle source), never g_main_context_invoke: that would run the GTK code
  // right here on this thread whenever the loop is not running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          show_question(*static_cast<ShowJob*>(data));
        } catch (const std::exception& e) {
          auto* job = static_cast<ShowJob*>(data);
          job->state->forget(job->question.get());
          job->question->answer_with(std::nullopt);
          log::warn(kLogTarget, std::string("Could not show a dialog: ") + e.what());
        }
        return G_SOURCE_REMOVE;
      },
      new ShowJob{state_, question}, [](gpointer data) { delete static_cast<ShowJob*>(data); });

  std::unique_lock lock(question->mutex);
  question->answered_cv.wait(lock, [&] { return question->answered; });
  auto answer = question->answer;
  lock.unlock();
  state_->forget(question.get());
  return answer;
}

}  // namespace tidewell_desktop::platform::linux_layer
