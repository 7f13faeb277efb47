// A small HTTP server on a loopback port for tests: answers each request as its policy says.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
};

class TestHttpServer {
 public:
  using Policy = std::function<Reply(std::size_t request_index)>;

  explicit TestHttpServer(Reply reply = Reply::answer(200),
                          boost::asio::ip::address bind_to = boost::asio::ip::make_address("127.0.0.1"));
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& host = "127.0.0.1") const;

  void reply_with(Reply reply);
  void set_policy(Policy policy);

  [[nodiscard]] std::size_t requests() const;
  [[nodiscard]] std::vector<std::string> request_heads() const;
  // True once at least `count` requests have arrived; false after `timeout`.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Body bytes written by endless replies, summed over connections.
  [[nodiscard]] std::size_t endless_bytes_sent() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (bound once, then released).
[[nodiscard]] std::uint16_t unused_port();

}  // namespace tidewell_desktop::testing
