/*
 * Runs an HTTP responder on one background thread, so that tests can point a real client at chosen
 * replies, delays and silences. The accept loop starts a coroutine for each connection, which
 * reads one request head, records it, asks the policy for a reply, plays that reply and closes.
 * The mutex in State guards the policy, the heads and the byte count, which the test thread shares
 * with the coroutines. These hold a raw State pointer, so the thread must be joined before State
 * goes.
 */
#include "test_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace tidewell_desktop::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TestHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  Policy policy;
  std::vector<std::string> heads;
  std::size_t endless_bytes = 0;
};

namespace {

// Makes a failed operation return its error code as a value instead of throwing out of the
// coroutine.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

std::string status_line(unsigned status) { return "HTTP/1.1 " + std::to_string(status) + " Test\r\n"; }

asio::awaitable<void> serve(TestHttpServer::State* state, tcp::socket socket) {
  std::string data;
  auto [read_error, head_size] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", kToken);
  if (read_error) co_return;

  Reply reply;
  {
    // Index and push share one lock, so indexes follow the order of heads, from 0. The policy also
    // runs under this lock and must not call the server's own locking methods, such as requests().
    std::lock_guard lock(state->mutex);
    const std::size_t index = state->heads.size();
    // The read may go past the blank line; head_size ends just after it, so "GET / HTTP/1.1" plus
    // its two line ends gives 18 bytes.
    state->heads.push_back(data.substr(0, head_size));
    reply = state->policy(index);
  }
  // Comes before the delay and the reply, so a waiting test can act while the client still has no
  // answer.
  state->arrived.notify_all();

  if (reply.delay.count() > 0) {
    asio::steady_timer timer(socket.get_executor(), reply.delay);
    co_await timer.async_wait(kToken);
  }

  switch (reply.kind) {
    case Reply::Kind::Answer: {
      const std::string response =
          status_line(reply.status) + "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      co_await asio::async_write(socket, asio::buffer(response), kToken);
      break;
    }
    case Reply::Kind::EndlessBody: {
      const std::string head =
          status_line(reply.status) + "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      // With no Content-Length sent, the body lasts until the connection closes.
      auto [head_error, head_written] = co_await asio::async_write(socket, asio::buffer(head), kToken);
      if (head_error) break;
      // 64 KiB per chunk times 16384 rounds caps the body at 1 GiB.
      const std::string chunk(64 * 1024, 'x');
      // Bounded only as a safety net; a client that reads the head and leaves ends it at once.
      for (int i = 0; i < 16 * 1024; ++i) {
        auto [error, written] = co_await asio::async_write(socket, asio::buffer(chunk), kToken);
        {
          std::lock_guard lock(state->mutex);
          // Added before the error check, because a failed write may still have sent part of the
          // chunk.
          state->endless_bytes += written;
        }
        if (error) break;
      }
      break;
    }
    case Reply::Kind::Silent: {
      // Holds the connection until the client gives up.
      char byte = 0;
      co_await socket.async_read_some(asio::buffer(&byte, 1), kToken);
      break;
    }
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(TestHttpServer::State* state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kToken);
    if (error) co_return;
    // Detached, so a delayed or silent reply does not hold up the next accept.
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

TestHttpServer::TestHttpServer(Reply reply, asio::ip::address bind_to) : state_(std::make_unique<State>()) {
  state_->policy = [reply](std::size_t) { return reply; };
  const tcp::endpoint endpoint(bind_to, 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Binding to port 0 lets the system choose, so the real port is known only after bind().
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  // Started last: run() would return at once without the accept loop queued, and the policy above
  // is set without the lock.
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

TestHttpServer::~TestHttpServer() {
  state_->io.stop();
  state_->thread.join();
  // Connections still open are destroyed with the io_context, inside State.
}

std::string TestHttpServer::url(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + "/api/status";
}

void TestHttpServer::reply_with(Reply reply) {
  set_policy([reply](std::size_t) { return reply; });
}

void TestHttpServer::set_policy(Policy policy) {
  std::lock_guard lock(state_->mutex);
  state_->policy = std::move(policy);
}

std::size_t TestHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->heads.size();
}

std::vector<std::string> TestHttpServer::request_heads() const {
  std::lock_guard lock(state_->mutex);
  return state_->heads;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Heads are never removed, so the count covers all requests since construction and a count of 0
  // succeeds at once.
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->heads.size() >= count; });
}

std::size_t TestHttpServer::endless_bytes_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->endless_bytes;
}

std::uint16_t unused_port() {
  asio::io_context io;
  // This constructor also binds and listens; the port is free again when the acceptor is destroyed
  // on return.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace tidewell_desktop::testing
