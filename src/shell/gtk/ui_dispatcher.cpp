#include "shell/gtk/ui_dispatcher.hpp"

#include <glib.h>

#include <cstdint>
#include <map>

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

// Idle sources find their dispatcher by number through this registry rather than through a
// pointer handed across threads: the hand-over then goes through a lock of ours, which also
// makes it visible to thread checkers (GLib's own locks are not).
struct Registry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::weak_ptr<UiDispatcher>> live;
};

Registry& registry() {
  static auto* instance = new Registry();  // outlives every dispatcher and late idle source
  return *instance;
}

std::shared_ptr<UiDispatcher> find(std::uint64_t id) {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto found = r.live.find(id);
  return found == r.live.end() ? nullptr : found->second.lock();
}

}  // namespace

std::shared_ptr<UiDispatcher> UiDispatcher::create() {
  auto dispatcher = std::shared_ptr<UiDispatcher>(new UiDispatcher());
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  dispatcher->id_ = r.next++;
  r.live.emplace(dispatcher->id_, dispatcher);
  return dispatcher;
}

UiDispatcher::~UiDispatcher() {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  r.live.erase(id_);
}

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
  const glib::Source source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  static_assert(sizeof(gpointer) >= sizeof(std::uint64_t));
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        return guarded(G_SOURCE_REMOVE, "The UI thread's queue", [&]() -> gboolean {
          if (auto self = find(reinterpret_cast<std::uintptr_t>(data))) self->drain();
          return G_SOURCE_REMOVE;
        });
      },
      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id_)), nullptr);
  g_source_attach(source.get(), g_main_context_default());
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
