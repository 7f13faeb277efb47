// An in-memory application and window: records what the agent tasks ask of the page.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/application.hpp"

namespace tidewell_desktop::testing {

// Equality compares kind and argument together, so a test can hold a whole recorded list against
// an expected one, order included.
struct WindowCall {
  enum class Kind { Eval, LoadUrl };
  Kind kind;
  std::string argument;
  friend bool operator==(const WindowCall&, const WindowCall&) = default;
};

// Only eval and load_url leave a trace. The other operations report success and record nothing, so
// a test cannot tell from calls() whether they were used.
class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  [[nodiscard]] std::string label() const override { return label_; }
  Result<void> show() override { return {}; }
  Result<void> hide() override { return {}; }
  Result<void> set_focus() override { return {}; }
  Result<void> minimize() override { return {}; }
  Result<void> unminimize() override { return {}; }
  Result<bool> is_visible() override { return true; }
  Result<void> eval(std::string script) override { return note({WindowCall::Kind::Eval, std::move(script)}); }
  Result<void> load_url(std::string url) override { return note({WindowCall::Kind::LoadUrl, std::move(url)}); }
  Result<void> open_devtools() override { return {}; }
  void set_close_handler(std::function<shell::CloseAction()>) override {}

  // Returns a copy made under the lock, so the caller can walk it while a task on another thread
  // goes on appending.
  [[nodiscard]] std::vector<WindowCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Result<void> note(WindowCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return {};
  }

  std::string label_;
  mutable std::mutex mutex_;
  std::vector<WindowCall> calls_;
};

class FakeApplication : public shell::Application {
 public:
  explicit FakeApplication(std::shared_ptr<FakeWindow> main = nullptr) : main_(std::move(main)) {}

  // The label is noted before it is matched, so lookups that find nothing count as well. "main"
  // also yields null while no main window is set.
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    lookups_.emplace_back(label);
    if (label == "main") return main_;
    return nullptr;
  }
  // Runs the function inline, before returning, on whichever thread called. No lock is held here,
  // so the function may itself look up a window.
  void run_on_ui_thread(std::function<void()> fn) override { fn(); }
  [[nodiscard]] bool is_ui_thread() const override { return true; }
  void exit(int code) override { exit_code_ = code; }
  Result<void> add_tray(shell::TrayConfig) override { return {}; }
  [[nodiscard]] const shell::Manifest& manifest() const override { return manifest_; }

  // Shares the lock with get_window, so a test can swap the window while a task runs. A pointer
  // handed out earlier stays with its holder.
  void set_main_window(std::shared_ptr<FakeWindow> window) {
    std::lock_guard lock(mutex_);
    main_ = std::move(window);
  }
  [[nodiscard]] std::vector<std::string> lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FakeWindow> main_;
  std::vector<std::string> lookups_;
  std::atomic<int> exit_code_{-1};
  shell::Manifest manifest_;
};

}  // namespace tidewell_desktop::testing
