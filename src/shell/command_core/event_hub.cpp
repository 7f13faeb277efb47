/*
 * Routes named events to pages through per-page mailboxes and to native listeners by direct call.
 * An emit queues one delivery for each matching listener, then answers the touched pages that have
 * a poll parked; other pages collect their queue when they next poll. One mutex guards listeners,
 * mailboxes and native listeners. Replies and native calls are gathered under it and run after it
 * is released, so they can call back into the hub without deadlock.
 */
#include "shell/command_core/event_hub.hpp"

#include <cctype>

#include "core/log.hpp"
#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::events";

}  // namespace

Result<void> check_event_name(std::string_view name) {
  if (name.empty()) return make_error("event name is empty");
  if (name.size() > kMaxEventNameLength) {
    return make_error("event name is longer than " + std::to_string(kMaxEventNameLength) + " characters");
  }
  for (const char c : name) {
    // The cast is needed because isalnum is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '/' && c != ':' && c != '_') {
      return make_error("event name may only hold letters, digits, \"-\", \"/\", \":\" and \"_\"");
    }
  }
  return {};
}

// Adding under an id already in use replaces that listener.
void EventHub::add_listener(ResourceId id, const PageKey& page, std::string event) {
  const std::lock_guard lock(mutex_);
  listeners_[id] = Listener{page, std::move(event)};
}

void EventHub::remove_listener(ResourceId id) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    const auto found = listeners_.find(id);
    if (found == listeners_.end()) return;
    // Copied, since the erase below destroys the listener that holds it.
    const PageKey page = found->second.page;
    listeners_.erase(found);
    // Deliveries already queued for it stay: the page drops what it no longer listens to.
    bool any_left = false;
    for (const auto& [other, listener] : listeners_) any_left = any_left || listener.page == page;
    const auto box = mailboxes_.find(page);
    // With its last listener gone, the page's parked poll would have nothing left to wait for, so
    // it is answered now.
    if (!any_left && box != mailboxes_.end() && box->second.parked) {
      answers.emplace_back(std::move(box->second.parked), take_locked(box->second));
      // A moved-from std::function has an unspecified state; clearing it makes the later tests of
      // parked reliable.
      box->second.parked = nullptr;
    }
  }
  answer_all(std::move(answers));
}

std::size_t EventHub::listener_count(const PageKey& page) const {
  const std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, listener] : listeners_) count += listener.page == page ? 1 : 0;
  return count;
}

std::uint64_t EventHub::listen_native(std::string event, NativeListener listener) {
  const std::lock_guard lock(mutex_);
  const auto id = next_native_++;
  native_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void EventHub::unlisten_native(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  native_.erase(id);
}

// The caller must hold mutex_. Deliveries come out oldest first, and an empty queue gives []
// rather than null.
json EventHub::take_locked(Mailbox& box) {
  json batch = json::array();
  while (!box.deliveries.empty()) {
    batch.push_back(std::move(box.deliveries.front()));
    box.deliveries.pop_front();
  }
  return batch;
}

void EventHub::enqueue_locked(const PageKey& page, ResourceId listener, const std::string& event, const json& payload,
                              std::set<PageKey>& touched) {
  // Creates the mailbox if needed, so events are kept for a page that listens but has not polled
  // yet.
  Mailbox& box = mailboxes_[page];
  // The bound is shared by all listeners of the page: with 1024 queued, the oldest goes and the
  // new one takes its place.
  if (box.deliveries.size() >= kMaxQueuedEventsPerPage) {
    box.deliveries.pop_front();
    log::warn(kLogTarget, "A page is not collecting its events; dropped the oldest");
  }
  box.deliveries.push_back(json{{"listener", listener}, {"event", event}, {"payload", payload}});
  touched.insert(page);
}

// Runs once all deliveries are queued, so a page with two listeners for the event gets one reply
// holding both.
void EventHub::wake_locked(const std::set<PageKey>& touched, std::vector<Answer>& answers) {
  for (const auto& page : touched) {
    Mailbox& box = mailboxes_[page];
    if (!box.parked) continue;
    answers.emplace_back(std::move(box.parked), take_locked(box));
    box.parked = nullptr;
  }
}

void EventHub::emit(const std::string& event, const json& payload, const std::optional<std::string>& target) {
  std::vector<Answer> answers;
  std::set<PageKey> touched;
  std::vector<NativeListener> natives;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event != event || (target && listener.page.window != *target)) continue;
      enqueue_locked(listener.page, id, event, payload, touched);
    }
    wake_locked(touched, answers);
    if (!target) {
      for (const auto& [id, entry] : native_) {
        // Copied so the call can happen without the lock, even if the listener is removed in the
        // meantime.
        if (entry.first == event) natives.push_back(entry.second);
      }
    }
  }
  answer_all(std::move(answers));
  for (const auto& native : natives) {
    // A listener that throws a standard exception is logged and does not keep the remaining ones
    // from being called.
    try {
      native(event, payload);
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("Event listener failed: ") + e.what());
    }
  }
}

void EventHub::emit_to_page(const PageKey& page, const std::string& event, const json& payload) {
  std::vector<Answer> answers;
  std::set<PageKey> touched;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.page == page && listener.event == event) enqueue_locked(page, id, event, payload, touched);
    }
    wake_locked(touched, answers);
  }
  answer_all(std::move(answers));
}

void EventHub::poll(const PageKey& page, PollReply reply) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    Mailbox& box = mailboxes_[page];
    // A page has at most one parked reply, so the older request is completed before the new one
    // can take its place.
    if (box.parked) {
      answers.emplace_back(std::move(box.parked), json::array());
      box.parked = nullptr;
    }
    bool listening = false;
    for (const auto& [id, listener] : listeners_) listening = listening || listener.page == page;
    if (!box.deliveries.empty() || !listening) {
      answers.emplace_back(std::move(reply), take_locked(box));
      // Must follow take_locked, because the erase destroys the mailbox that box refers to.
      if (!listening) mailboxes_.erase(page);
    } else {
      // Parked only while the queue is empty; wake_locked answers it in the same locked step that
      // queues the next delivery.
      box.parked = std::move(reply);
    }
  }
  answer_all(std::move(answers));
}

// Deliveries not yet collected are discarded with the mailbox, and a parked poll ends with [].
void EventHub::release_page(const PageKey& page) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.page == page; });
    const auto box = mailboxes_.find(page);
    if (box != mailboxes_.end()) {
      if (box->second.parked) answers.emplace_back(std::move(box->second.parked), json::array());
      mailboxes_.erase(box);
    }
  }
  answer_all(std::move(answers));
}

// Does the same as release_page for every page in the window, whichever document it belongs to.
void EventHub::release_window(std::string_view window) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.page.window == window; });
    for (auto it = mailboxes_.begin(); it != mailboxes_.end();) {
      if (it->first.window == window) {
        if (it->second.parked) answers.emplace_back(std::move(it->second.parked), json::array());
        it = mailboxes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  answer_all(std::move(answers));
}

// Call only after mutex_ is released. An empty reply is skipped, since calling an empty
// std::function throws.
void EventHub::answer_all(std::vector<Answer> answers) {
  for (auto& [reply, batch] : answers) {
    if (reply) reply(std::move(batch));
  }
}

}  // namespace tidewell_desktop::shell::command_core
