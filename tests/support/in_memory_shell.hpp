// An in-memory Application and Window for tests: they record what the code under test asked
// of them and can be told to fail. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/application.hpp"

namespace tidewell_desktop::testing {

// A request that handed something to the page, with what it handed over.
struct WindowCall {
  enum class Kind { Eval, LoadUrl };
  Kind kind;
  std::string argument;
  friend bool operator==(const WindowCall&, const WindowCall&) = default;
};

class InMemoryWindow : public shell::Window {
 public:
  explicit InMemoryWindow(std::string label = shell::kMainWindowLabel) : label_(std::move(label)) {}

  [[nodiscard]] std::string label() const override { return label_; }

  Result<void> show() override {
    return record("show", [this] { visible_ = true; });
  }
  Result<void> hide() override {
    return record("hide", [this] { visible_ = active_ = false; });
  }
  // As on a desktop that honours the request: a visible window becomes the active one.
  Result<void> set_focus() override {
    return record("set_focus", [this] { active_ = visible_; });
  }
  Result<void> minimize() override {
    auto done = record("minimize", [this] { minimized_ = true; });
    tell_geometry();
    return done;
  }
  Result<void> unminimize() override {
    auto done = record("unminimize", [this] { minimized_ = false; });
    tell_geometry();
    return done;
  }
  [[nodiscard]] Result<bool> is_visible() override {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("is_visible");
    if (visibility_query_fails_) return make_error("visibility query failed");
    return visible_ && !minimized_;  // a minimised window counts as not visible
  }
  [[nodiscard]] Result<bool> is_active() override {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("is_active");
    if (visibility_query_fails_) return make_error("activity query failed");
    return visible_ && !minimized_ && active_;
  }

  Result<void> eval(std::string script) override {
    return record("eval", [this, &script] { page_calls_.push_back({WindowCall::Kind::Eval, std::move(script)}); });
  }
  // This window never reloads a page by itself, so a kept script is evaluated once, as by eval.
  Result<void> eval_and_keep(std::string script) override { return eval(std::move(script)); }
  Result<void> load_url(std::string url) override {
    return record("load_url", [this, &url] {
      url_ = url;
      page_calls_.push_back({WindowCall::Kind::LoadUrl, std::move(url)});
    });
  }
  // Not recorded among the calls: the health monitor asks it at every check.
  [[nodiscard]] Result<std::string> url() override {
    const std::lock_guard lock(mutex_);
    if (requests_fail_) return make_error("url failed");
    return url_;
  }
  // The page shown, as if it had been loaded without a request (the window's first page).
  void set_url(std::string url) {
    const std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  Result<void> open_devtools() override {
    return record("open_devtools", [] {});
  }
  void set_close_handler(std::function<shell::CloseAction()> handler) override {
    const std::lock_guard lock(mutex_);
    close_handler_ = std::move(handler);
  }
  void set_page_stalled_handler(std::function<void(const std::string& url)> handler) override {
    const std::lock_guard lock(mutex_);
    page_stalled_handler_ = std::move(handler);
  }
  // As when a page asked for never loaded: runs the page-stalled handler, if any, with `url`.
  void stall_page(const std::string& url) {
    std::function<void(const std::string&)> handler;
    {
      const std::lock_guard lock(mutex_);
      handler = page_stalled_handler_;
    }
    if (handler) handler(url);
  }
  Result<void> show_minimized() override {
    auto done = record("show_minimized", [this] { visible_ = minimized_ = true; });
    tell_geometry();
    return done;
  }
  // Minimised when the window manager honours it (honour_minimize), reported at once.
  void minimize_and_confirm(std::function<void(bool minimized)> done) override {
    bool minimized = false;
    {
      const std::lock_guard lock(mutex_);
      calls_.emplace_back("minimize_and_confirm");
      minimized = !requests_fail_ && minimize_honoured_;
      if (minimized) minimized_ = true;
    }
    tell_geometry();
    if (done) done(minimized);
  }
  Result<void> reload() override {
    return record("reload", [] {});
  }
  void set_title_bar_menu(std::vector<shell::MenuEntry> entries,
                          std::function<void(const std::string&)> on_entry) override {
    const std::lock_guard lock(mutex_);
    title_bar_menu_ = std::move(entries);
    title_bar_handler_ = std::move(on_entry);
  }
  void set_quit_handler(std::function<void()> handler) override {
    const std::lock_guard lock(mutex_);
    quit_handler_ = std::move(handler);
  }
  // Not recorded among the calls, like url(): it only reads.
  [[nodiscard]] Result<shell::WindowGeometry> geometry() override {
    const std::lock_guard lock(mutex_);
    if (requests_fail_) return make_error("geometry failed");
    return geometry_locked();
  }
  void set_geometry_handler(std::function<void(const shell::WindowGeometry&)> handler) override {
    const std::lock_guard lock(mutex_);
    geometry_handler_ = std::move(handler);
  }

  // The window system changed the window's size or state (a person resized or maximised it);
  // the geometry handler hears of it when that is a change.
  void change_geometry(const shell::WindowGeometry& geometry) {
    {
      const std::lock_guard lock(mutex_);
      size_ = geometry.size;
      maximized_ = geometry.maximized;
      full_screen_ = geometry.full_screen;
      minimized_ = geometry.minimized;
    }
    tell_geometry();
  }

  // Whether minimize_and_confirm minimises (a window manager with a minimised state) or not.
  void honour_minimize(bool honoured) {
    const std::lock_guard lock(mutex_);
    minimize_honoured_ = honoured;
  }
  [[nodiscard]] std::vector<shell::MenuEntry> title_bar_menu() const {
    const std::lock_guard lock(mutex_);
    return title_bar_menu_;
  }
  // Activates a title-bar menu entry as a click would.
  void activate_title_bar_entry(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
      const std::lock_guard lock(mutex_);
      handler = title_bar_handler_;
    }
    if (handler) handler(id);
  }
  [[nodiscard]] std::function<void()> quit_handler() const {
    const std::lock_guard lock(mutex_);
    return quit_handler_;
  }

  // Every request fails (and changes nothing) from now on.
  void fail_requests() {
    const std::lock_guard lock(mutex_);
    requests_fail_ = true;
  }
  // The visibility and the activity questions fail.
  void fail_visibility_query() {
    const std::lock_guard lock(mutex_);
    visibility_query_fails_ = true;
  }
  void set_visible(bool visible) {
    const std::lock_guard lock(mutex_);
    visible_ = visible;
  }
  [[nodiscard]] bool visible() const {
    const std::lock_guard lock(mutex_);
    return visible_;
  }
  // Whether the window has the keyboard focus (another application's window took it: false).
  void set_active(bool active) {
    const std::lock_guard lock(mutex_);
    active_ = active;
  }
  [[nodiscard]] bool active() const {
    const std::lock_guard lock(mutex_);
    return active_;
  }
  [[nodiscard]] bool minimized() const {
    const std::lock_guard lock(mutex_);
    return minimized_;
  }
  // The name of every request, in order, failed ones included.
  [[nodiscard]] std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // The scripts and addresses handed to the page by requests that succeeded.
  [[nodiscard]] std::vector<WindowCall> page_calls() const {
    const std::lock_guard lock(mutex_);
    return page_calls_;
  }
  void clear_calls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
    page_calls_.clear();
  }
  [[nodiscard]] std::function<shell::CloseAction()> close_handler() const {
    const std::lock_guard lock(mutex_);
    return close_handler_;
  }

 private:
  [[nodiscard]] shell::WindowGeometry geometry_locked() const { return {size_, maximized_, full_screen_, minimized_}; }
  // Outside the lock: the handler may call the window.
  void tell_geometry() {
    std::function<void(const shell::WindowGeometry&)> handler;
    shell::WindowGeometry now;
    {
      const std::lock_guard lock(mutex_);
      now = geometry_locked();
      if (now == told_geometry_) return;
      told_geometry_ = now;
      handler = geometry_handler_;
    }
    if (handler) handler(now);
  }

  template <class Effect>
  Result<void> record(const char* name, Effect effect) {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
    if (requests_fail_) return make_error(std::string(name) + " failed");
    effect();
    return {};
  }

  const std::string label_;
  mutable std::mutex mutex_;
  bool visible_ = false;
  bool minimized_ = false;
  bool active_ = false;
  bool visibility_query_fails_ = false;
  bool requests_fail_ = false;
  std::string url_;
  std::vector<std::string> calls_;
  std::vector<WindowCall> page_calls_;
  std::function<shell::CloseAction()> close_handler_;
  std::function<void(const std::string&)> page_stalled_handler_;
  bool minimize_honoured_ = true;
  std::vector<shell::MenuEntry> title_bar_menu_;
  std::function<void(const std::string&)> title_bar_handler_;
  std::function<void()> quit_handler_;
  // The manifest's initial size, as a window starts.
  shell::WindowSize size_{1000, 700};
  bool maximized_ = false;
  bool full_screen_ = false;
  shell::WindowGeometry told_geometry_{size_, false, false, false};
  std::function<void(const shell::WindowGeometry&)> geometry_handler_;
};

class InMemoryApplication : public shell::Application {
 public:
  explicit InMemoryApplication(std::shared_ptr<InMemoryWindow> main = nullptr) { set_main_window(std::move(main)); }

  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    const std::lock_guard lock(mutex_);
    lookups_.emplace_back(label);
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  void run_on_ui_thread(std::function<void()> fn) override { fn(); }
  [[nodiscard]] bool is_ui_thread() const override { return true; }
  void exit(int code) override {
    const std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
    exited_.notify_all();
  }
  Result<std::shared_ptr<shell::Tray>> add_tray(shell::TrayConfig config) override {
    const std::lock_guard lock(mutex_);
    if (add_tray_error_) return make_error(*add_tray_error_);
    const std::lock_guard trays_lock(trays_->mutex);
    trays_->configs.push_back(std::move(config));
    return std::shared_ptr<shell::Tray>(std::make_shared<TrayHandle>(trays_, trays_->configs.size() - 1));
  }
  [[nodiscard]] const shell::Manifest& manifest() const override { return manifest_; }
  shell::Manifest& edit_manifest() { return manifest_; }

  // No pages here: an event reaches the native listeners, and only when it has no target.
  Result<void> emit_event(const std::string& event, const nlohmann::json& payload,
                          const std::optional<std::string>& target) override {
    std::vector<EventListener> listeners;
    {
      const std::lock_guard lock(mutex_);
      if (target) return {};
      for (const auto& [id, listener] : listeners_) {
        if (listener.first == event) listeners.push_back(listener.second);
      }
    }
    for (const auto& listener : listeners) listener(event, payload);
    return {};
  }
  Result<std::uint64_t> listen_event(std::string event, EventListener listener) override {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_listener_id_;
    listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
  }
  void unlisten_event(std::uint64_t id) override {
    const std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  std::shared_ptr<InMemoryWindow> add_window(std::string label) {
    auto window = std::make_shared<InMemoryWindow>(label);
    const std::lock_guard lock(mutex_);
    windows_[std::move(label)] = window;
    return window;
  }
  // Puts `window` in as the main window; nullptr removes the main window.
  void set_main_window(std::shared_ptr<InMemoryWindow> window) {
    const std::lock_guard lock(mutex_);
    if (window) {
      windows_[shell::kMainWindowLabel] = std::move(window);
    } else {
      windows_.erase(shell::kMainWindowLabel);
    }
  }
  void fail_add_tray(std::string error) {
    const std::lock_guard lock(mutex_);
    add_tray_error_ = std::move(error);
  }
  // The trays added so far, as their handles changed them; read once no add_tray call or
  // handle request can run any more.
  [[nodiscard]] const std::vector<shell::TrayConfig>& trays() const { return trays_->configs; }
  // Every label asked for through get_window, in order.
  [[nodiscard]] std::vector<std::string> lookups() const {
    const std::lock_guard lock(mutex_);
    return lookups_;
  }
  [[nodiscard]] std::vector<int> exit_codes() const {
    const std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  // True once exit has been asked for, from any thread, within the timeout.
  [[nodiscard]] bool wait_for_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, timeout, [this] { return !exit_codes_.empty(); });
  }

 private:
  // The trays' settings, shared with their handles, which fail once the application is gone.
  struct TrayList {
    std::mutex mutex;
    std::vector<shell::TrayConfig> configs;
  };

  // A handle on one tray of the list: its changes show in trays().
  class TrayHandle final : public shell::Tray {
   public:
    TrayHandle(std::weak_ptr<TrayList> list, std::size_t index) : list_(std::move(list)), index_(index) {}
    Result<void> set_tooltip(std::optional<std::string> tooltip) override {
      return change([&](shell::TrayConfig& c) -> Result<void> {
        c.tooltip = std::move(tooltip);
        return {};
      });
    }
    Result<void> set_icon(shell::Image icon) override {
      return change([&](shell::TrayConfig& c) -> Result<void> {
        // The GTK tray's rule: pixels that do not fill the size are refused.
        if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return make_error("bad icon");
        c.icon = std::move(icon);
        c.icon_sizes.clear();
        c.icon_name.clear();
        return {};
      });
    }
    Result<void> set_title(std::optional<std::string> title) override {
      return change([&](shell::TrayConfig& c) -> Result<void> {
        c.title = std::move(title);
        return {};
      });
    }

   private:
    template <class Change>
    Result<void> change(Change apply) {
      const auto list = list_.lock();
      if (!list) return make_error("the tray icon is gone");
      const std::lock_guard lock(list->mutex);
      return apply(list->configs.at(index_));
    }

    std::weak_ptr<TrayList> list_;
    std::size_t index_;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable exited_;
  std::map<std::string, std::shared_ptr<InMemoryWindow>, std::less<>> windows_;
  std::vector<std::string> lookups_;
  std::vector<int> exit_codes_;
  std::optional<std::string> add_tray_error_;
  std::shared_ptr<TrayList> trays_ = std::make_shared<TrayList>();
  shell::Manifest manifest_;
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners_;
  std::uint64_t last_listener_id_ = 0;
};

}  // namespace tidewell_desktop::testing
