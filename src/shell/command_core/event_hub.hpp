// Named events between pages and native code. Pages register listeners and collect what was
// delivered to them with one outstanding "poll" request that is answered as soon as there is
// something for them; native code listens and emits through the same hub. Any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/command_core/args.hpp"
#include "shell/command_core/resource_table.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::command_core {

// Events the shell itself emits to pages start with this; pages may listen but not emit them.
inline constexpr std::string_view kShellEventPrefix = "tidewell://";

using PollReply = std::function<void(Result<json>)>;
using NativeListener = std::function<void(const std::string& event, const json& payload)>;

class EventHub {
 public:
  void add_listener(ResourceId id, const PageKey& page, std::string event);
  void remove_listener(ResourceId id);
  [[nodiscard]] std::size_t listener_count(const PageKey& page) const;

  // Native listeners hear every emit without a target. Returns an id for unlisten_native.
  std::uint64_t listen_native(std::string event, NativeListener listener);
  void unlisten_native(std::uint64_t id);

  // Queues the event for every matching page listener (only pages in window `target`, when
  // given) and, without a target, calls the matching native listeners on this thread. Refused
  // whole, nothing queued and no native listener called, when a window's queued payload bytes
  // would pass kMaxQueuedEventBytesPerWindow.
  Result<void> emit(const std::string& event, const json& payload, const std::optional<std::string>& target);
  // Queues an event for one page's listeners of that name only, within the same budget.
  Result<void> emit_to_page(const PageKey& page, const std::string& event, const json& payload);
  // Payload bytes queued for the window's pages and not yet collected.
  [[nodiscard]] std::size_t queued_bytes(std::string_view window) const;

  // Answers with the page's queued deliveries ([{listener, event, payload}, ...]) at once when
  // there are any or when the page listens to nothing; otherwise holds the reply until there
  // are. A newer poll from the same page answers the older one with [].
  void poll(const PageKey& page, PollReply reply);

  void release_page(const PageKey& page);
  void release_window(std::string_view window);

 private:
  struct Listener {
    PageKey page;
    std::string event;
  };
  struct Delivery {
    json record;
    std::size_t bytes = 0;
  };
  struct Mailbox {
    std::deque<Delivery> deliveries;
    PollReply parked;
  };
  using Answer = std::pair<PollReply, json>;

  void enqueue_locked(const PageKey& page, ResourceId listener, const std::string& event, const json& payload,
                      std::size_t bytes, std::set<PageKey>& touched);
  void wake_locked(const std::set<PageKey>& touched, std::vector<Answer>& answers);
  json take_locked(const PageKey& page, Mailbox& box);
  void forget_locked(const PageKey& page, Mailbox& box);
  // Refuses when some window would hold more than its budget; `per_window` counts listeners.
  Result<void> check_budget_locked(const std::map<std::string, std::size_t, std::less<>>& per_window,
                                   std::size_t bytes);
  static void answer_all(std::vector<Answer> answers);

  mutable std::mutex mutex_;
  std::map<ResourceId, Listener> listeners_;
  std::map<PageKey, Mailbox> mailboxes_;
  std::map<std::string, std::size_t, std::less<>> window_bytes_;
  std::chrono::steady_clock::time_point last_refusal_log_{};
  // Drops of a page that does not collect, per window: each emit past the queue's end drops
  // one, and bus peers can make emits (an activation is a "reopen" event).
  std::map<std::string, RefusalLog, std::less<>> drop_logs_;
  std::uint64_t next_native_ = 1;
  std::map<std::uint64_t, std::pair<std::string, NativeListener>> native_;
};

// Event names: 1 to 128 characters out of letters, digits, "-", "/", ":" and "_".
[[nodiscard]] Result<void> check_event_name(std::string_view name);

}  // namespace tidewell_desktop::shell::command_core
