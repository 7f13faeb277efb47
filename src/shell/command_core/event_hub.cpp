/*
 * Delivers named events to page listeners through one mailbox per page, and to native listeners by
 * direct call. An emit measures its payload, then under mutex_ checks the window budget, queues
 * one copy per matching listener and wakes polls that are parked. A poll either takes the whole
 * queue at once or is parked until an emit fills it. Functions ending in _locked expect the caller
 * to hold mutex_, and window_bytes_ must change with each delivery that enters or leaves a
 * mailbox. Replies and native listeners run after the lock is released, so they may call back into
 * the hub.
 */
#include "shell/command_core/event_hub.hpp"

#include <algorithm>
#include <cctype>

#include "core/log.hpp"
#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::events";
// Refusals are logged at most this often: a page that keeps emitting must not fill the log.
constexpr std::chrono::seconds kRefusalLogInterval{10};

std::size_t payload_bytes(const json& payload) {
  // The text the page will be sent; an unprintable payload (invalid UTF-8) is refused later
  // by the reply anyway, so it counts by what it holds.
  try {
    // dump() throws on invalid UTF-8; the fallback below swaps the bad bytes for the replacement
    // character, so a size comes out either way.
    return payload.dump().size();
  } catch (const json::exception&) {
    return payload.dump(-1, ' ', false, json::error_handler_t::replace).size();
  }
}

}  // namespace

Result<void> check_event_name(std::string_view name) {
  if (name.empty()) return make_error("event name is empty");
  if (name.size() > kMaxEventNameLength) {
    return make_error("event name is longer than " + std::to_string(kMaxEventNameLength) + " characters");
  }
  for (const char c : name) {
    // The cast matters: std::isalnum is undefined for a negative value, which a plain char holding
    // a non-ASCII byte can be.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '/' && c != ':' && c != '_') {
      return make_error("event name may only hold letters, digits, \"-\", \"/\", \":\" and \"_\"");
    }
  }
  return {};
}

void EventHub::add_listener(ResourceId id, const PageKey& page, std::string event) {
  const std::lock_guard lock(mutex_);
  // Assignment, not emplace: adding an id again replaces its page and event.
  listeners_[id] = Listener{page, std::move(event)};
}

void EventHub::remove_listener(ResourceId id) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    const auto found = listeners_.find(id);
    if (found == listeners_.end()) return;
    // A copy, since erasing the entry destroys the listener it comes from, and the page is still
    // needed below.
    const PageKey page = found->second.page;
    listeners_.erase(found);
    // Deliveries already queued for it stay: the page drops what it no longer listens to.
    bool any_left = false;
    for (const auto& [other, listener] : listeners_) any_left = any_left || listener.page == page;
    const auto box = mailboxes_.find(page);
    // With its last listener gone, nothing would ever wake the page's parked poll, so it is
    // answered now. While other listeners remain, it stays parked.
    if (!any_left && box != mailboxes_.end() && box->second.parked) {
      answers.emplace_back(std::move(box->second.parked), take_locked(page, box->second));
      // A moved-from std::function is in an unspecified state, so the slot is cleared explicitly;
      // later code reads it to tell whether a poll is waiting.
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

// An emit on another thread that has already copied this listener may still call it after this
// returns, so whatever the listener uses must outlive such a call.
void EventHub::unlisten_native(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  native_.erase(id);
}

// Empties the mailbox into a JSON array, oldest first, and gives the bytes back to the window's
// budget. The std::min keeps the unsigned total from wrapping below zero.
json EventHub::take_locked(const PageKey& page, Mailbox& box) {
  json batch = json::array();
  std::size_t& held = window_bytes_[page.window];
  while (!box.deliveries.empty()) {
    held -= std::min(held, box.deliveries.front().bytes);
    batch.push_back(std::move(box.deliveries.front().record));
    box.deliveries.pop_front();
  }
  return batch;
}

// Gives back the bytes of deliveries that nobody will collect. It must run before the mailbox is
// erased, or the window's budget would stay charged for them.
void EventHub::forget_locked(const PageKey& page, Mailbox& box) {
  std::size_t& held = window_bytes_[page.window];
  for (const auto& delivery : box.deliveries) held -= std::min(held, delivery.bytes);
  box.deliveries.clear();
}

std::size_t EventHub::queued_bytes(std::string_view window) const {
  const std::lock_guard lock(mutex_);
  const auto found = window_bytes_.find(window);
  return found == window_bytes_.end() ? 0 : found->second;
}

// Checks every window before the caller queues anything, which is what lets an emit be refused
// whole. With 20 MiB held of 32 and a 5 MiB payload, room is 12 MiB and 12 / 5 gives 2: two
// listeners fit, three are refused.
Result<void> EventHub::check_budget_locked(const std::map<std::string, std::size_t, std::less<>>& per_window,
                                           std::size_t bytes) {
  for (const auto& [window, listeners] : per_window) {
    const auto found = window_bytes_.find(window);
    const std::size_t held = found == window_bytes_.end() ? 0 : found->second;
    // Divided, not multiplied: no overflow whatever the listener count.
    const std::size_t room = kMaxQueuedEventBytesPerWindow - std::min(held, kMaxQueuedEventBytesPerWindow);
    // The zero test comes first because it guards the division.
    if (bytes == 0 || listeners <= room / bytes) continue;
    const auto now = std::chrono::steady_clock::now();
    // One timer serves all windows, so a refusal for a second window within the interval goes
    // unlogged; its caller still gets the error below.
    if (now - last_refusal_log_ >= kRefusalLogInterval) {
      last_refusal_log_ = now;
      log::warn(kLogTarget, "Refused an event for window \"" + window + "\": its pages would have more than " +
                                std::to_string(kMaxQueuedEventBytesPerWindow) + " bytes of events waiting");
    }
    return make_error("the event was not delivered: window \"" + window + "\" would have more than " +
                      std::to_string(kMaxQueuedEventBytesPerWindow) +
                      " bytes of events waiting to be collected (kMaxQueuedEventBytesPerWindow)");
  }
  return {};
}

void EventHub::enqueue_locked(const PageKey& page, ResourceId listener, const std::string& event, const json& payload,
                              std::size_t bytes, std::set<PageKey>& touched) {
  Mailbox& box = mailboxes_[page];
  std::size_t& held = window_bytes_[page.window];
  // Makes room before the push, so a mailbox never exceeds kMaxQueuedEventsPerPage. The budget
  // check ran earlier and did not count on the bytes freed here.
  if (box.deliveries.size() >= kMaxQueuedEventsPerPage) {
    held -= std::min(held, box.deliveries.front().bytes);
    box.deliveries.pop_front();
    switch (drop_logs_[page.window].count(RefusalLog::Clock::now())) {
      case RefusalLog::Verdict::Log:
        log::warn(kLogTarget, "A page is not collecting its events; dropped the oldest");
        break;
      case RefusalLog::Verdict::LogQuietFromNow:
        log::warn(kLogTarget,
                  "A page is still not collecting its events; dropping more without logging them for a minute");
        break;
      case RefusalLog::Verdict::Quiet:
        break;
    }
  }
  // The payload size is stored with the record so that exactly what is added to the window's total
  // now is subtracted when the delivery leaves.
  box.deliveries.push_back(Delivery{json{{"listener", listener}, {"event", event}, {"payload", payload}}, bytes});
  held += bytes;
  // A set, so a page with several matching listeners is woken once.
  touched.insert(page);
}

// Runs after all of an emit's deliveries are queued, so a parked poll gets them in one batch.
// Pages with no parked poll keep theirs for the next one.
void EventHub::wake_locked(const std::set<PageKey>& touched, std::vector<Answer>& answers) {
  for (const auto& page : touched) {
    Mailbox& box = mailboxes_[page];
    if (!box.parked) continue;
    answers.emplace_back(std::move(box.parked), take_locked(page, box));
    box.parked = nullptr;
  }
}

Result<void> EventHub::emit(const std::string& event, const json& payload, const std::optional<std::string>& target) {
  std::vector<Answer> answers;
  std::set<PageKey> touched;
  std::vector<NativeListener> natives;
  // Measured before locking: serialising a large payload touches no shared state and would hold up
  // other threads.
  const std::size_t bytes = payload_bytes(payload);
  {
    const std::lock_guard lock(mutex_);
    const auto matches = [&](const Listener& listener) {
      return listener.event == event && (!target || listener.page.window == *target);
    };
    // Counts copies per window first, as each listener gets its own. With no match the map stays
    // empty, the budget check passes, and native listeners are still called.
    std::map<std::string, std::size_t, std::less<>> per_window;
    for (const auto& [id, listener] : listeners_) {
      if (matches(listener)) ++per_window[listener.page.window];
    }
    if (auto fits = check_budget_locked(per_window, bytes); !fits) return fits;
    for (const auto& [id, listener] : listeners_) {
      if (matches(listener)) enqueue_locked(listener.page, id, event, payload, bytes, touched);
    }
    wake_locked(touched, answers);
    if (!target) {
      for (const auto& [id, entry] : native_) {
        // Copied out under the lock and called after it. The mutex is not recursive, so a listener
        // that emits or unlistens from inside its call would otherwise deadlock.
        if (entry.first == event) natives.push_back(entry.second);
      }
    }
  }
  answer_all(std::move(answers));
  for (const auto& native : natives) {
    // One listener's std::exception is logged here, so the remaining listeners still run and the
    // emit still succeeds.
    try {
      native(event, payload);
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("Event listener failed: ") + e.what());
    }
  }
  return {};
}

// Works as emit does, but matches on the exact page rather than its window and never calls native
// listeners. The map holds at most one window.
Result<void> EventHub::emit_to_page(const PageKey& page, const std::string& event, const json& payload) {
  std::vector<Answer> answers;
  std::set<PageKey> touched;
  const std::size_t bytes = payload_bytes(payload);
  {
    const std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t, std::less<>> per_window;
    for (const auto& [id, listener] : listeners_) {
      if (listener.page == page && listener.event == event) ++per_window[page.window];
    }
    if (auto fits = check_budget_locked(per_window, bytes); !fits) return fits;
    for (const auto& [id, listener] : listeners_) {
      if (listener.page == page && listener.event == event) enqueue_locked(page, id, event, payload, bytes, touched);
    }
    wake_locked(touched, answers);
  }
  answer_all(std::move(answers));
  return {};
}

void EventHub::poll(const PageKey& page, PollReply reply) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    Mailbox& box = mailboxes_[page];
    if (box.parked) {
      // An empty array loses nothing: emits wake a parked poll under the same lock that queues, so
      // a poll stays parked only while its queue is empty.
      answers.emplace_back(std::move(box.parked), json::array());
      box.parked = nullptr;
    }
    bool listening = false;
    for (const auto& [id, listener] : listeners_) listening = listening || listener.page == page;
    if (!box.deliveries.empty() || !listening) {
      answers.emplace_back(std::move(reply), take_locked(page, box));
      // Erased only after take_locked has emptied the box and returned its bytes, since box refers
      // into this entry. A page without listeners thus leaves no mailbox behind.
      if (!listening) mailboxes_.erase(page);
    } else {
      box.parked = std::move(reply);
    }
  }
  answer_all(std::move(answers));
}

void EventHub::release_page(const PageKey& page) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.page == page; });
    const auto box = mailboxes_.find(page);
    if (box != mailboxes_.end()) {
      // The parked request gets an empty answer rather than none; deliveries still queued are
      // discarded.
      if (box->second.parked) answers.emplace_back(std::move(box->second.parked), json::array());
      forget_locked(page, box->second);
      mailboxes_.erase(box);
    }
  }
  answer_all(std::move(answers));
}

void EventHub::release_window(std::string_view window) {
  std::vector<Answer> answers;
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.page.window == window; });
    for (auto it = mailboxes_.begin(); it != mailboxes_.end();) {
      if (it->first.window == window) {
        if (it->second.parked) answers.emplace_back(std::move(it->second.parked), json::array());
        // Both arguments live in the map node, so this must come before the erase.
        forget_locked(it->first, it->second);
        it = mailboxes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  answer_all(std::move(answers));
}

void EventHub::answer_all(std::vector<Answer> answers) {
  for (auto& [reply, batch] : answers) {
    // Calling an empty std::function throws, hence the test. Call this without mutex_ held, as a
    // reply may poll again at once.
    if (reply) reply(std::move(batch));
  }
}

}  // namespace tidewell_desktop::shell::command_core
