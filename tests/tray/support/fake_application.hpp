// An in-memory Application and Window that record what the code under test asked of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.hpp"

namespace tidewell_desktop::testing {

// Requests made through record() share one pattern: log the name, then fail or apply a state
// change. A new window starts hidden and not minimized.
class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }

  Result<void> show() override {
    return record("show", [this] { visible_ = true; });
  }
  Result<void> hide() override {
    return record("hide", [this] { visible_ = false; });
  }
  Result<void> set_focus() override {
    return record("set_focus", [] {});
  }
  Result<void> minimize() override {
    return record("minimize", [this] { minimized_ = true; });
  }
  Result<void> unminimize() override {
    return record("unminimize", [this] { minimized_ = false; });
  }
  // Logs itself instead of going through record(), so fail_requests() does not affect it. After
  // show() and minimize(), visible() is still true but this returns false; unminimize() alone
  // makes it true again.
  Result<bool> is_visible() override {
    calls_.emplace_back("is_visible");
    if (visibility_query_fails_) return make_error("visibility query failed");
    return visible_ && !minimized_;  // a minimised window counts as not visible
  }

  Result<void> eval(std::string) override {
    return record("eval", [] {});
  }
  Result<void> load_url(std::string) override {
    return record("load_url", [] {});
  }
  Result<void> open_devtools() override {
    return record("open_devtools", [] {});
  }
  void set_close_handler(std::function<shell::CloseAction()> handler) override { close_handler_ = std::move(handler); }

  // Every request fails (and changes nothing) from now on.
  void fail_requests() { requests_fail_ = true; }
  void fail_visibility_query() { visibility_query_fails_ = true; }
  // Sets up state without adding to calls(), unlike show() and hide().
  void set_visible(bool visible) { visible_ = visible; }
  [[nodiscard]] bool visible() const { return visible_; }
  [[nodiscard]] bool minimized() const { return minimized_; }
  [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  [[nodiscard]] const std::function<shell::CloseAction()>& close_handler() const { return close_handler_; }

 private:
  // The name is logged before the failure check, so a refused request still appears in calls().
  // The effect runs only on success, which leaves the flags as they were after a failure.
  template <class Effect>
  Result<void> record(const char* name, Effect effect) {
    calls_.emplace_back(name);
    if (requests_fail_) return make_error(std::string(name) + " failed");
    effect();
    return {};
  }

  std::string label_;
  bool visible_ = false;
  bool minimized_ = false;
  bool visibility_query_fails_ = false;
  bool requests_fail_ = false;
  std::vector<std::string> calls_;
  std::function<shell::CloseAction()> close_handler_;
};

// Windows must be registered with add_window() before get_window() can find them; an unknown label
// gives null.
class FakeApplication : public shell::Application {
 public:
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  // Runs fn inline on the calling thread, so its effects are complete when this returns.
  void run_on_ui_thread(std::function<void()> fn) override { fn(); }
  bool is_ui_thread() const override { return true; }
  // Records the code and returns, so the process keeps running and repeated calls add further
  // entries in order.
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
    exited_.notify_all();
  }
  Result<void> add_tray(shell::TrayConfig config) override {
    // Once an error is set, each add fails with it and trays() stays unchanged.
    if (add_tray_error_) return make_error(*add_tray_error_);
    trays_.push_back(std::move(config));
    return {};
  }
  const shell::Manifest& manifest() const override { return manifest_; }
  shell::Manifest& edit_manifest() { return manifest_; }

  std::shared_ptr<FakeWindow> add_window(std::string label) {
    // The label is copied here because the next line moves it into the map key. Reusing a label
    // replaces the map entry, while earlier holders keep their old window.
    auto window = std::make_shared<FakeWindow>(label);
    windows_[std::move(label)] = window;
    return window;
  }
  void fail_add_tray(std::string error) { add_tray_error_ = std::move(error); }
  [[nodiscard]] const std::vector<shell::TrayConfig>& trays() const { return trays_; }

  // Returns a copy made under the lock, so the caller can read it while another thread calls
  // exit().
  [[nodiscard]] std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  // True once exit has been asked for, from any thread, within the timeout.
  [[nodiscard]] bool wait_for_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate covers an exit recorded before the wait began, which returns true at once, and
    // ignores spurious wakeups.
    return exited_.wait_for(lock, timeout, [this] { return !exit_codes_.empty(); });
  }

 private:
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::optional<std::string> add_tray_error_;
  std::vector<shell::TrayConfig> trays_;
  shell::Manifest manifest_;
  // Guards exit_codes_ alone; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  mutable std::condition_variable exited_;
  std::vector<int> exit_codes_;
};

}  // namespace tidewell_desktop::testing
