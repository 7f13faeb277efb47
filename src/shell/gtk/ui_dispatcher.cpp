#include "shell/gtk/ui_dispatcher.hpp"

#include <glib.h>

namespace tidewell_desktop::shell::gtk {

std::shared_ptr<UiDispatcher> UiDispatcher::create() { return std::shared_ptr<UiDispatcher>(new UiDispatcher()); }

bool UiDispatcher::post(std::function<void()> fn) {
  const std::lock_guard lock(mutex_);
  if (!accepting_) return false;
  queue_.push_back(std::move(fn));
  schedule_locked();
  return true;
}

void UiDispatcher::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  // An idle source rather than g_main_context_invoke: invoke would run the work inline when
  // the caller already owns the context, re-entering whatever the UI thread is doing.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* keep = new std::weak_ptr<UiDispatcher>(weak_from_this());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<UiDispatcher>*>(data)->lock()) self->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::weak_ptr<UiDispatcher>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void UiDispatcher::drain() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // Work posted to the UI thread must not unwind into GLib.
    }
  }
}

void UiDispatcher::shut_down() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      const std::lock_guard lock(mutex_);
      accepting_ = false;
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    for (auto& fn : batch) {
      try {
        fn();
      } catch (...) {
      }
    }
  }
}

}  // namespace tidewell_desktop::shell::gtk
