// A small real HTTP server for tests, on a free port on every address (IPv6 and IPv4) or on
// 127.0.0.1 alone. Routes answer chosen paths with fixed bodies or by writing to the socket
// themselves, which lets a test hold a response half-sent; every other request is answered
// as the current reply policy says. Each request is served on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tidewell_desktop::testing {

struct Reply {
  enum class Kind {
    Answer,       // status line, short body, close
    EndlessBody,  // status line, then body bytes until the client goes away
    Silent,       // reads the request and never answers
  };
  Kind kind = Kind::Answer;
  unsigned status = 200;
  std::chrono::milliseconds delay{0};  // before the status line goes out

  static Reply answer(unsigned status) { return {Kind::Answer, status, {}}; }
  static Reply endless(unsigned status) { return {Kind::EndlessBody, status, {}}; }
  static Reply silent() { return {Kind::Silent, 0, {}}; }
  static Reply not_found() { return answer(404); }
};

class Gate;

class TestHttpServer {
 public:
  enum class Listen { EveryAddress, Ipv4Loopback };
  using Policy = std::function<Reply(std::size_t request_index)>;
  // Writes raw bytes to the client; false once the client is gone.
  using Writer = std::function<bool(const std::string&)>;
  using Handler = std::function<void(const std::string& target, const Writer& write)>;

  // `reply` answers every request no route takes.
  explicit TestHttpServer(Reply reply = Reply::not_found(), Listen listen = Listen::EveryAddress);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/api/status") const;

  // Requests outside the routes, counted from 0, get what `policy` says.
  void reply_with(Reply reply);
  void set_policy(Policy policy);

  // `path` (the target without its query) answers 200 with `body`.
  void page(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8");
  // The same, answered only once `gate` opens (the request is read at once).
  void page_after(const std::string& path, Gate gate, std::string body, std::string type = "text/html; charset=utf-8");
  void route(const std::string& path, Handler handler);
  // A 200 head for a route that writes its own body.
  [[nodiscard]] static std::string head(const std::string& type);

  [[nodiscard]] std::size_t request_count() const;
  // Every request target seen so far ("/page.html?x=1"), routed or not.
  [[nodiscard]] std::vector<std::string> request_targets() const;
  // Every request head (request line and header lines) seen so far.
  [[nodiscard]] std::vector<std::string> request_heads() const;
  // True once at least `count` requests have arrived; false after `timeout`.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Body bytes written by endless replies, summed over connections.
  [[nodiscard]] std::size_t endless_bytes_sent() const;

 private:
  void accept_loop();
  void serve(int client);
  void reply(int client, const Reply& reply);
  [[nodiscard]] bool pause(std::chrono::milliseconds delay);

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Policy policy_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> heads_;
  std::vector<std::string> targets_;
  std::size_t unrouted_ = 0;
  std::size_t endless_bytes_ = 0;
  std::set<int> clients_;
  std::vector<std::thread> workers_;
};

// A loopback port on which nothing listens, kept from every other bind(0) of the machine for the
// rest of the process (bound, never listening); a server with SO_REUSEADDR may still take it.
[[nodiscard]] std::uint16_t unused_port();

// A gate a route can wait on until the test opens it. Copies share one gate: a route keeps its
// own copy, so a server thread that wakes after the test's gate went out of scope (the fixture's
// server outlives the test body) still finds the gate's state.
class Gate {
 public:
  void open() const {
    const std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  void wait() const {
    const auto state = state_;
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&state] { return state->open; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Opens a gate on every way out of a scope. Declared after the server whose route waits on the
// gate, it lets that route end before the server joins its threads, whatever the test's outcome.
class OpenOnExit {
 public:
  explicit OpenOnExit(Gate gate) : gate_(std::move(gate)) {}
  ~OpenOnExit() { gate_.open(); }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;
  OpenOnExit(OpenOnExit&&) = delete;
  OpenOnExit& operator=(OpenOnExit&&) = delete;

 private:
  Gate gate_;
};

}  // namespace tidewell_desktop::testing
