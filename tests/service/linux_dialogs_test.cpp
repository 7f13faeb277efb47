// The Linux layer's GTK message dialogs, real ones under Xvfb: what they show, whom they are
// modal to, and how the asking thread learns the answer. Answered on the UI thread as the
// keyboard and mouse would (activating the default, clicking a button, closing).
#include "service/linux/linux_dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../shell_integration/log_capture.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::linux_layer;

namespace {

using Answer = std::optional<std::string>;

constexpr std::string_view kConsent =
    "Tidewell runs a background service so transfers keep working before login and for every user on this "
    "machine. Install it now? (administrator password required)";
constexpr std::string_view kUninstall =
    "Remove Tidewell from this machine?\n\nThe Tidewell folder and any files you've received are kept.";

// Returns a borrowed pointer, good only until the dialog is destroyed, or null when no message
// dialog is visible. With several open, the last one in GTK's list wins. Call it on the UI thread.
GtkMessageDialog* open_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) != FALSE) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  // The caller owns the list but not the windows in it, so only the links are freed.
  g_list_free(toplevels);
  return found;
}

// The buttons in the order they were added (response ids 0, 1, ...), which is left to right.
std::vector<GtkButton*> buttons_of(GtkMessageDialog* dialog) {
  std::vector<GtkButton*> out;
  // Stops at the first id without a button, so ids must run from 0 without gaps. For two buttons,
  // ids 0 and 1 are found and id 2 ends the loop.
  for (gint id = 0;; ++id) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id);
    if (button == nullptr || !GTK_IS_BUTTON(button)) break;
    out.push_back(GTK_BUTTON(button));
  }
  return out;
}

std::vector<std::string> labels_of(GtkMessageDialog* dialog) {
  std::vector<std::string> out;
  for (auto* button : buttons_of(dialog)) out.emplace_back(gtk_button_get_label(button));
  return out;
}

GtkButton* button_labelled(GtkMessageDialog* dialog, const std::string& label) {
  for (auto* button : buttons_of(dialog)) {
    // With a std::string on the left this compares characters, not pointers.
    if (label == gtk_button_get_label(button)) return button;
  }
  return nullptr;
}

// A GtkApplication with the shell's main window (role "main") running on this thread; `body`
// runs on the UI thread once the loop is up and ends the run by calling the quit it is given.
class DialogRun {
 public:
  using Body = std::function<void(DialogRun&)>;

  // Every run uses the same application id. The non-unique flag keeps GApplication from looking
  // for another instance under that id, so each run activates in this process.
  explicit DialogRun(bool main_window_visible)
      : app_(gtk_application_new("com.tidewell.desktop.dialogtest", G_APPLICATION_NON_UNIQUE)),
        visible_(main_window_visible) {}
  // The window goes with the run: it holds the application, which must go too, so that the
  // next run's application becomes the process's default one, as in the program.
  ~DialogRun() {
    if (main_ != nullptr) gtk_widget_destroy(GTK_WIDGET(main_));
    g_object_unref(app_);
  }
  // Neither copied nor moved: the activate handler and the worker thread both hold the address of
  // this object.
  DialogRun(const DialogRun&) = delete;
  DialogRun& operator=(const DialogRun&) = delete;
  DialogRun(DialogRun&&) = delete;
  DialogRun& operator=(DialogRun&&) = delete;

  // Blocks until quit() is called. The body is stored before the loop starts because activate()
  // calls it from inside g_application_run.
  void run(Body body) {
    body_ = std::move(body);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DialogRun*>(self)->activate(); }),
                     this);
    char* argv[] = {nullptr};
    (void)g_application_run(G_APPLICATION(app_), 0, argv);
  }

  // Asks on a worker thread, as the blocking pool does.
  void ask(DialogForm form) {
    // The form is moved into the task, so the worker has its own copy whatever happens to the
    // caller's. Only the future is kept here, and the UI thread polls it.
    asked_ = std::async(std::launch::async, [this, form = std::move(form)] { return presenter.ask(form); });
  }

  // Polls the UI until `ready` holds, then runs `then` (all on the UI thread).
  static void when(std::function<bool()> ready, std::function<void()> then) {
    // Lives on the heap because this function returns before the timer first fires. GLib owns it
    // from here and deletes it through the destroy callback when the source is removed.
    auto* step = new std::pair<std::function<bool()>, std::function<void()>>(std::move(ready), std::move(then));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<std::pair<std::function<bool()>, std::function<void()>>*>(data);
          // Checked again every 20 ms. Once the condition holds, the action runs in the same
          // callback and the timer ends, so it runs once.
          if (!s->first()) return G_SOURCE_CONTINUE;
          s->second();
          return G_SOURCE_REMOVE;
        },
        step,
        [](gpointer data) { delete static_cast<std::pair<std::function<bool()>, std::function<void()>>*>(data); });
  }

  static void when_dialog(const std::function<void(GtkMessageDialog*)>& then) {
    // The dialog is looked up a second time for the action. No other UI event is handled between
    // the two lookups, so the second finds the dialog the first one saw.
    when([] { return open_dialog() != nullptr; }, [then] { then(open_dialog()); });
  }

  void when_answered(const std::function<void()>& then) {
    // A zero wait only polls. Blocking here would stop the very loop that has to show the dialog
    // and deliver its answer.
    when([this] { return asked_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, then);
  }

  void quit() { g_application_quit(G_APPLICATION(app_)); }
  // Waits if the worker is still busy, and empties the future, so it can be called once for each
  // ask().
  [[nodiscard]] Answer answer() { return asked_.get(); }
  // Null until activate() has run.
  [[nodiscard]] GtkWindow* main_window() const { return main_; }

  DialogPresenter presenter;

 private:
  void activate() {
    main_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_role(main_, "main");
    gtk_window_set_default_size(main_, 400, 300);
    if (visible_) gtk_widget_show_all(GTK_WIDGET(main_));
    // Keeps the application running while the main window is hidden.
    g_application_hold(G_APPLICATION(app_));
    // Called last, so the body finds the main window in place and the application held.
    body_(*this);
  }

  GtkApplication* app_;
  GtkWindow* main_ = nullptr;
  bool visible_;
  Body body_;
  // Declared after presenter and therefore destroyed before it. The destructor of a std::async
  // future waits for its task, which is still using the presenter.
  std::future<Answer> asked_;
};

}  // namespace

TEST(LinuxDialogs, ConsentIsAModalWarningWithItsButtonsAndInstallAsDefault) {
  DialogRun run(true);
  std::vector<std::string> labels;
  std::string title;
  std::string text;
  bool modal = false;
  bool default_is_install = false;
  bool focused_install = false;
  GtkWindow* parent = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  run.run([&](DialogRun& r) {
    r.ask(install_consent_dialog(kConsent));
    r.when_dialog([&](GtkMessageDialog* dialog) {
      labels = labels_of(dialog);
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      gchar* shown = nullptr;
      g_object_get(dialog, "text", &shown, "message-type", &type, nullptr);
      text = shown;
      g_free(shown);
      modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
      parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
      GtkButton* install = button_labelled(dialog, "Install");
      default_is_install = install != nullptr && gtk_widget_has_default(GTK_WIDGET(install)) != FALSE;
      focused_install = install != nullptr && gtk_window_get_focus(GTK_WINDOW(dialog)) == GTK_WIDGET(install);
      // Enter: the default button.
      gtk_window_activate_default(GTK_WINDOW(dialog));
      r.when_answered([&r] { r.quit(); });
    });
  });
  EXPECT_EQ(run.answer(), Answer("Install"));
  EXPECT_EQ(labels, (std::vector<std::string>{"Not Now", "Install"}));
  EXPECT_EQ(title, "Install Tidewell Service");
  EXPECT_EQ(text, kConsent);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_TRUE(modal);
  EXPECT_EQ(parent, run.main_window());
  EXPECT_TRUE(default_is_install);
  EXPECT_TRUE(focused_install);
}

// Each form's own title: none is the main window's "Tidewell", which window managers would number.
TEST(LinuxDialogs, EachButtonAnswersWithItsLabelAndClosingAnswersNothing) {
  struct Case {
    const char* name = "";
    DialogForm form;
    std::optional<std::string> click;  // nothing: closed with Escape
    Answer answer;
    std::string title;
  };
  const Case cases[] = {
      {"not now", install_consent_dialog(kConsent), "Not Now", "Not Now", "Install Tidewell Service"},
      {"uninstall", uninstall_confirmation_dialog(kUninstall), "Uninstall", "Uninstall", "Uninstall Tidewell"},
      {"cancel", uninstall_confirmation_dialog(kUninstall), "Cancel", "Cancel", "Uninstall Tidewell"},
      {"escape on the uninstall question", uninstall_confirmation_dialog(kUninstall), std::nullopt, std::nullopt,
       "Uninstall Tidewell"},
      {"notice", notice_dialog("Uninstall didn't complete."), "OK", "OK", "Tidewell Service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run(true);
    std::string title;
    run.run([&](DialogRun& r) {
      r.ask(c.form);
      r.when_dialog([&](GtkMessageDialog* dialog) {
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        if (c.click) {
          GtkButton* button = button_labelled(dialog, *c.click);
          ASSERT_NE(button, nullptr);
          gtk_button_clicked(button);
        } else {
          g_signal_emit_by_name(dialog, "close");
        }
        r.when_answered([&r] { r.quit(); });
      });
    });
    EXPECT_EQ(run.answer(), c.answer);
    EXPECT_EQ(title, c.title);
  }
}

TEST(LinuxDialogs, TheUninstallQuestionDefaultsToCancelAndKeepsItsBlankLine) {
  DialogRun run(true);
  std::string text;
  // Starts at a value the check below rejects, so a callback that never ran cannot pass as a
  // warning.
  GtkMessageType type = GTK_MESSAGE_OTHER;
  run.run([&](DialogRun& r) {
    r.ask(uninstall_confirmation_dialog(kUninstall));
    r.when_dialog([&](GtkMessageDialog* dialog) {
      gchar* shown = nullptr;
      g_object_get(dialog, "text", &shown, "message-type", &type, nullptr);
      text = shown;
      g_free(shown);
      // No button is named here, so the answer itself reveals which one is the default.
      gtk_window_activate_default(GTK_WINDOW(dialog));
      r.when_answered([&r] { r.quit(); });
    });
  });
  EXPECT_EQ(run.answer(), Answer("Cancel"));
  EXPECT_EQ(text, kUninstall);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
}

TEST(LinuxDialogs, TextIsShownAsItIsNeitherFormatNorMarkup) {
  // Used as a printf format, %s would read an argument that is not there. Used as markup, the b
  // tags would disappear and the bare ampersand would be a parse error.
  const std::string literal = "50% <b>done</b> & %s \"quoted\"";
  DialogRun run(true);
  std::string label_text;
  run.run([&](DialogRun& r) {
    r.ask(notice_dialog(literal));
    r.when_dialog([&](GtkMessageDialog* dialog) {
      // The label the person reads, not just the property.
      GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
      // The message area's first child is the main text label. As above, the list is ours to free
      // and the widgets are not.
      GList* children = gtk_container_get_children(GTK_CONTAINER(area));
      if (children != nullptr && GTK_IS_LABEL(children->data))
        label_text = gtk_label_get_text(GTK_LABEL(children->data));
      g_list_free(children);
      gtk_window_activate_default(GTK_WINDOW(dialog));
      r.when_answered([&r] { r.quit(); });
    });
  });
  EXPECT_EQ(run.answer(), Answer("OK"));
  // gtk_label_get_text leaves out markup, so parsed text would come back without its tags and
  // differ from the literal.
  EXPECT_EQ(label_text, literal);
}

TEST(LinuxDialogs, WithTheMainWindowHiddenTheDialogStandsAlone) {
  DialogRun run(false);
  GtkWindow* parent = run.main_window();  // set below; starts null
  bool visible = false;
  run.run([&](DialogRun& r) {
    r.ask(install_consent_dialog(kConsent));
    r.when_dialog([&](GtkMessageDialog* dialog) {
      parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
      visible = gtk_widget_get_visible(GTK_WIDGET(dialog)) != FALSE;
      gtk_window_activate_default(GTK_WINDOW(dialog));
      r.when_answered([&r] { r.quit(); });
    });
  });
  EXPECT_EQ(run.answer(), Answer("Install"));
  // Also proves that the callback ran, since the parent pointer is null from the start.
  EXPECT_TRUE(visible);
  EXPECT_EQ(parent, nullptr);
}

TEST(LinuxDialogs, QuittingWithADialogOpenReleasesTheWaitingThreadWithNoAnswer) {
  DialogRun run(true);
  bool was_open = false;
  run.run([&](DialogRun& r) {
    r.ask(install_consent_dialog(kConsent));
    r.when_dialog([&](GtkMessageDialog*) {
      was_open = true;
      // Unlike the other tests, this quits without waiting for an answer, while the worker is
      // still blocked inside ask().
      r.quit();
    });
  });
  EXPECT_TRUE(was_open);
  // The run has returned; the worker must not be left waiting.
  EXPECT_EQ(run.answer(), std::nullopt);
  // A question after the end is not asked at all.
  auto late = std::async(std::launch::async, [&run] { return run.presenter.ask(notice_dialog("late")); });
  // The loop has ended and nothing would dispatch a dialog any more, so ask() has to return by
  // itself.
  ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(late.get(), std::nullopt);
}

TEST(LinuxDialogs, AskingOnTheUiThreadIsRefusedWithoutBlocking) {
  tidewell_desktop::testing::LogCapture captured;
  DialogRun run(true);
  // Starts with a value so that the empty result below must have come from ask().
  Answer answer = "unset";
  run.run([&](DialogRun& r) {
    // Waiting here would block the loop that has to show the dialog, so ask() must return at once,
    // leaving one error in the log and no window.
    answer = r.presenter.ask(notice_dialog("on the UI thread"));
    r.quit();
  });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(open_dialog(), nullptr);
  ASSERT_EQ(captured.lines().size(), 1U);
  EXPECT_EQ(captured.lines()[0].level, "error");
}

TEST(LinuxDialogs, WithoutAGtkApplicationTheQuestionIsLoggedAndDeclined) {
  tidewell_desktop::testing::LogCapture captured;
  DialogPresenter presenter;
  // A bare loop serves the default context on this thread, with no GtkApplication to own a dialog.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto asked = std::async(std::launch::async, [&] {
    auto answer = presenter.ask(install_consent_dialog(kConsent));
    // Can be called from the worker. As the next test shows, ask() does not return until the
    // context is iterated, so this quit cannot come before the loop has started.
    g_main_loop_quit(loop);
    return answer;
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(asked.get(), std::nullopt);
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, "warning");
  EXPECT_NE(lines[0].text.find("Could not show the dialog"), std::string::npos) << lines[0];
}

TEST(LinuxDialogs, AQuestionAskedWhileNoLoopRunsWaitsForTheUiThread) {
  // Nobody iterates the default context yet: the dialog's work must wait for the UI thread
  // instead of running on the asking thread.
  tidewell_desktop::testing::LogCapture captured;
  DialogPresenter presenter;
  auto asked = std::async(std::launch::async, [&] { return presenter.ask(notice_dialog("queued")); });
  // A timeout is the expected result. With no owner for the context, g_main_context_invoke, for
  // one, would run the work directly on the asking thread, and the future would be ready early.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  while (asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // Does not block when nothing is pending, so the loop returns to check the future. The short
    // sleep keeps it from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(asked.get(), std::nullopt);  // no application in this test: declined, logged
  EXPECT_EQ(captured.lines().size(), 1U);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has removed its own flags by now, so GTK sees only the rest. The tests run on this
  // same thread, which makes it the UI thread. Without a display, gtk_init ends the process.
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
