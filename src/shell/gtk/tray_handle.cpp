/*
 * Turns each request on a tray icon into work for the UI thread, where the tray is looked up and
 * changed. The setters pass a function to with_tray(), which runs it through the dispatcher and
 * hands its result back. New tooltips and titles are also reported to an optional listener just
 * before the tray gets them.
 */
#include "shell/gtk/tray_handle.hpp"

#include <optional>
#include <utility>

namespace tidewell_desktop::shell::gtk {
namespace {

class LastingTrayHandle final : public Tray {
 public:
  LastingTrayHandle(std::weak_ptr<LastingTray> tray, std::shared_ptr<UiDispatcher> ui,
                    std::function<void(const std::string&)> texts_shown)
      : tray_(std::move(tray)), ui_(std::move(ui)), texts_shown_(std::move(texts_shown)) {}

  Result<void> set_tooltip(std::optional<std::string> tooltip) override {
    return with_tray([this, tooltip = std::move(tooltip)](LastingTray& tray) mutable -> Result<void> {
      // Reported before the move below, which would leave the text unspecified.
      tell(tooltip);
      tray.set_tooltip(std::move(tooltip));
      return {};
    });
  }

  Result<void> set_icon(Image icon) override {
    // Unlike the text setters, this passes on the tray's own result, so a refused icon reaches the
    // caller.
    return with_tray(
        [icon = std::move(icon)](LastingTray& tray) mutable -> Result<void> { return tray.set_icon(std::move(icon)); });
  }

  Result<void> set_title(std::optional<std::string> title) override {
    return with_tray([this, title = std::move(title)](LastingTray& tray) mutable -> Result<void> {
      tell(title);
      tray.set_title(std::move(title));
      return {};
    });
  }

 private:
  // Locked on the UI thread only: the shell lets its trays go there, and a tray held by another
  // thread would be let go there too.
  template <class Fn>
  Result<void> with_tray(Fn fn) {
    // Mutable because `fn` moves its captured text or icon out, which also means it can run only
    // once.
    return ui_->call<void>([this, fn = std::move(fn)]() mutable -> Result<void> {
      const auto tray = tray_.lock();
      if (!tray) return make_error("the tray icon is gone");
      return fn(*tray);
    });
  }

  void tell(const std::optional<std::string>& text) const {
    // Clearing a text (nullopt) is not reported, but an empty string is. The second test matters
    // because calling an empty std::function throws.
    if (text && texts_shown_) texts_shown_(*text);
  }

  // Weak, so a handle the application keeps does not prolong the tray's life.
  const std::weak_ptr<LastingTray> tray_;
  const std::shared_ptr<UiDispatcher> ui_;
  const std::function<void(const std::string&)> texts_shown_;
};

}  // namespace

std::shared_ptr<Tray> make_tray_handle(std::weak_ptr<LastingTray> tray, std::shared_ptr<UiDispatcher> ui,
                                       std::function<void(const std::string&)> texts_shown) {
  return std::make_shared<LastingTrayHandle>(std::move(tray), std::move(ui), std::move(texts_shown));
}

}  // namespace tidewell_desktop::shell::gtk
