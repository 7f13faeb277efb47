/*
 * Runs an HTTP listener on real sockets: one thread accepts connections and gives each to a
 * worker, which reads one request head, records it, answers and closes. The answer comes from the
 * handler stored for the path or, failing that, from the policy. One mutex guards the records,
 * routes, policy, open clients and stop flag, and one condition variable announces both new
 * requests and the stop. Handlers and socket writes run without that mutex, so a stalled client or
 * route does not hold up the others.
 */
#include "support/test_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace tidewell_desktop::testing {
namespace {

std::string status_line(unsigned status) { return "HTTP/1.1 " + std::to_string(status) + " Test\r\n"; }

// One send may take only part of the bytes, so it goes on from `sent` until all are handed over.
bool send_all(int client, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE and by default
    // end the test process.
    const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Binds a listening socket to port 0 and reports the port it got.
int listen_on(TestHttpServer::Listen listen, std::uint16_t& port) {
  const bool every = listen == TestHttpServer::Listen::EveryAddress;
  const int fd = ::socket(every ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int bound = -1;
  if (every) {
    // With IPV6_V6ONLY off, the one IPv6 socket also takes IPv4 connections, which arrive as
    // mapped addresses.
    const int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // bind was given port 0; getsockname overwrites `address` with the port the kernel chose, in
    // network byte order.
    if (bound == 0) bound = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin6_port);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    if (bound == 0) bound = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen");
  }
  return fd;
}

}  // namespace

// The socket listens before the thread starts, so the port is known and clients can connect as
// soon as the constructor returns.
TestHttpServer::TestHttpServer(Reply reply, Listen listen) : policy_([reply](std::size_t) { return reply; }) {
  fd_ = listen_on(listen, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  std::vector<std::thread> workers;
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so the acceptor either added its client before the loop below shuts it
    // down, or sees the flag and closes it itself.
    stopping_ = true;
    // Wakes connections held open (silent, endless or delayed replies); a route blocked on a
    // gate of its test still has to be let go by that test.
    for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
  // Joined before the listening socket is closed, so accept4 never runs on a reused descriptor
  // number, and before the workers are collected, so none is added later.
  acceptor_.join();
  ::close(fd_);
  {
    const std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined without the mutex: each worker locks it to finish, and holding it here would deadlock.
  for (auto& worker : workers) worker.join();
}

std::string TestHttpServer::url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

void TestHttpServer::reply_with(Reply reply) {
  set_policy([reply](std::size_t) { return reply; });
}

void TestHttpServer::set_policy(Policy policy) {
  const std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

void TestHttpServer::page(const std::string& path, std::string body, std::string type) {
  route(path, [body = std::move(body), type = std::move(type)](const std::string&, const Writer& write) {
    write(head(type) + body);
  });
}

void TestHttpServer::page_after(const std::string& path, Gate gate, std::string body, std::string type) {
  route(path, [gate = std::move(gate), body = std::move(body), type = std::move(type)](const std::string&,
                                                                                       const Writer& write) {
    // Waits on the worker's thread after the request was recorded, so wait_for_requests can see a
    // request whose answer is still held back.
    gate.wait();
    write(head(type) + body);
  });
}

void TestHttpServer::route(const std::string& path, Handler handler) {
  const std::lock_guard lock(mutex_);
  // A second handler for the same path replaces the first; requests already being served keep
  // their copy.
  routes_[path] = std::move(handler);
}

// Gives no Content-Length: the body ends where the connection closes, which serve does once the
// handler returns.
std::string TestHttpServer::head(const std::string& type) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

std::size_t TestHttpServer::request_count() const {
  const std::lock_guard lock(mutex_);
  // Counts complete heads; a connection that closes before its blank line is not included.
  return heads_.size();
}

std::vector<std::string> TestHttpServer::request_targets() const {
  const std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> TestHttpServer::request_heads() const {
  const std::lock_guard lock(mutex_);
  return heads_;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return heads_.size() >= count; });
}

std::size_t TestHttpServer::endless_bytes_sent() const {
  const std::lock_guard lock(mutex_);
  return endless_bytes_;
}

void TestHttpServer::accept_loop() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    if (client < 0) continue;
    clients_.insert(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void TestHttpServer::serve(int client) {
  std::string request;
  char buffer[4096];
  std::size_t end = std::string::npos;
  // A head may arrive in several pieces, so reading goes on until the blank line, or until the
  // client closes or fails.
  while ((end = request.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (end != std::string::npos) {
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    // "GET /a?x=1 HTTP/1.1" has spaces at 3 and 10, so the target is the 6 characters from 4,
    // "/a?x=1", and the path below is "/a". A line without two spaces counts as "/".
    std::string target = first_space == std::string::npos || second_space == std::string::npos
                             ? std::string("/")
                             : request.substr(first_space + 1, second_space - first_space - 1);
    const std::string path = target.substr(0, target.find('?'));
    Handler handler;
    Reply unrouted;
    {
      const std::lock_guard lock(mutex_);
      heads_.push_back(request.substr(0, end + 4));
      targets_.push_back(target);
      const auto found = routes_.find(path);
      if (found != routes_.end()) {
        handler = found->second;
      } else {
        // Only unrouted requests use up an index. The policy runs with the mutex held, so it must
        // not call members that lock it.
        unrouted = policy_(unrouted_++);
      }
    }
    changed_.notify_all();
    if (handler) {
      // The writer holds just the descriptor number, so a handler must not keep it after
      // returning: the socket is closed then.
      handler(target, [client](const std::string& bytes) { return send_all(client, bytes); });
    } else {
      reply(client, unrouted);
    }
  }
  // Closing and erasing share one lock; otherwise a new connection could get the same number in
  // between and be erased from clients_, or the destructor could shut down a stranger's
  // descriptor.
  const std::lock_guard lock(mutex_);
  ::shutdown(client, SHUT_WR);
  ::close(client);
  clients_.erase(client);
}

void TestHttpServer::reply(int client, const Reply& reply) {
  if (!pause(reply.delay)) return;
  switch (reply.kind) {
    case Reply::Kind::Answer:
      send_all(client, status_line(reply.status) +
                           "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      break;
    case Reply::Kind::EndlessBody: {
      if (!send_all(client, status_line(reply.status) +
                                "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n")) {
        break;
      }
      // 16,384 rounds of 64 KiB cap the body at 1 GiB.
      const std::string chunk(std::size_t{64} * 1024, 'x');
      // Bounded only as a safety net; a client that reads the head and leaves ends it at once.
      for (int i = 0; i < 16 * 1024; ++i) {
        // Plain send rather than send_all, so that partial writes are counted too; the mutex is
        // taken only afterwards, since send can block.
        const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        const std::lock_guard lock(mutex_);
        endless_bytes_ += static_cast<std::size_t>(n);
      }
      break;
    }
    case Reply::Kind::Silent: {
      // Holds the connection until the client gives up or the server stops.
      char byte = 0;
      (void)::recv(client, &byte, 1, 0);
      break;
    }
  }
}

// True once the delay has passed, false as soon as the server stops. New requests also signal
// changed_, but the predicate puts the wait back to sleep.
bool TestHttpServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Kept bound, not listening, for the rest of the process: the kernel then hands the port to
  // no other bind(0) while a test expects nothing there. Servers that set SO_REUSEADDR, as this
  // does, may still bind it.
  const int yes = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  } else if (fd >= 0) {
    ::close(fd);
  }
  // The port is still 0 if opening, binding or reading the address failed, so this one check
  // covers them all.
  if (port == 0) throw std::runtime_error("cannot find an unused port");
  return port;
}

}  // namespace tidewell_desktop::testing
