// Named events between pages and native code. Pages register listeners and collect what was
// delivered to them with one outstanding "poll" request that is answered as soon as there is
// something for them; native code listens and emits through the same hub. Any thread.
#pragma once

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
  // given) and, without a target, calls the matching native listeners on this thread.
  void emit(const std::string& event, const json& payload, const std::optional<std::string>& target);
  // Queues an event for one page's listeners of that name only.
  void emit_to_page(const PageKey& page, const std::string& event, const json& payload);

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
  struct Mailbox {
    std::deque<json> deliveries;
    PollReply parked;
  };
  using Answer = std::pair<PollReply, json>;

  void enqueue_locked(const PageKey& page, ResourceId listener, const std::string& event, const json& payload,
                      std::set<PageKey>& touched);
  void wake_locked(const std::set<PageKey>& touched, std::vector<Answer>& answers);
  static json take_locked(Mailbox& box);
  static void answer_all(std::vector<Answer> answers);

  mutable std::mutex mutex_;
  std::map<ResourceId, Listener> listeners_;
  std::map<PageKey, Mailbox> mailboxes_;
  std::uint64_t next_native_ = 1;
  std::map<std::uint64_t, std::pair<std::string, NativeListener>> native_;
};

// Event names: 1 to 128 characters out of letters, digits, "-", "/", ":" and "_".
[[nodiscard]] Result<void> check_event_name(std::string_view name);

}  // namespace tidewell_desktop::shell::command_core
