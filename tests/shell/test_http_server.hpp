// A small real HTTP/1.0 server for tests, on a free port on every loopback address (IPv6
// and IPv4). Routes answer with fixed bodies or by writing to the socket themselves, which
// lets a test hold a response half-sent. Every request's target is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidewell_desktop::testing {

// One thread accepts connections and each connection gets a worker thread of its own, so a
// response held half-sent does not stop other requests. mutex_ guards routes_, requests_ and
// workers_. The destructor joins the workers, so a handler blocked on a Gate must be released
// before the server is destroyed, or destruction never ends.
class TestHttpServer {
 public:
  // Writes raw bytes to the client; false once the client is gone.
  using Writer = std::function<bool(const std::string&)>;
  using Handler = std::function<void(const std::string& target, const Writer& write)>;

  TestHttpServer() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Turning V6ONLY off lets this one IPv6 socket take IPv4 clients too, as mapped addresses.
    int no = 0;
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    // Port 0 makes the kernel pick a free port, which getsockname reads back below once the socket
    // is bound.
    address.sin6_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin6_port);
    // Started last, because the thread uses fd_ as soon as it runs.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The threads capture this, so the object must stay at one address.
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  ~TestHttpServer() {
    // Set before the shutdown, so that when accept4 fails the loop sees the flag and returns
    // instead of retrying.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // After this join no new worker can be added, so the swap below takes the complete list.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      // The lock covers the swap only. serve takes the same mutex, so joining while holding it
      // could deadlock.
      const std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  void page(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
    route(path, [body = std::move(body), type = std::move(type)](const std::string&, const Writer& write) {
      write(head(type) + body);
    });
  }

  // A second call for the same path replaces the handler; requests already past their lookup keep
  // the copy they took.
  void route(const std::string& path, Handler handler) {
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }

  // There is no Content-Length: closing the connection ends the body, so a handler can send it in
  // pieces of any size.
  [[nodiscard]] static std::string head(const std::string& type) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  }

  // Every request target seen so far ("/page.html?x=1").
  [[nodiscard]] std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      const std::lock_guard lock(mutex_);
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, which may take several recv calls. A
    // client that closes early leaves a partial request, which is still parsed below.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // In "GET /a?x=1 HTTP/1.0" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?x=1", and the path is "/a". With either space missing the target becomes "/".
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    std::string target = first_space == std::string::npos || second_space == std::string::npos
                             ? std::string("/")
                             : request.substr(first_space + 1, second_space - first_space - 1);
    const std::string path = target.substr(0, target.find('?'));
    // Copied out under the lock and run without it, so a slow handler blocks neither route() nor
    // other workers.
    Handler handler;
    {
      const std::lock_guard lock(mutex_);
      // Recorded before the handler runs, and for unknown paths too, so a test can see a request
      // whose response is still held.
      requests_.push_back(target);
      const auto found = routes_.find(path);
      if (found != routes_.end()) handler = found->second;
    }
    const Writer write = [client](const std::string& bytes) {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (handler) {
      handler(target, write);
    } else {
      write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
};

// A gate a route can wait on until the test opens it.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mutex_);
    // Never reset, so a wait() that comes after open() returns at once.
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate keeps a spurious wakeup from letting the waiter through.
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace tidewell_desktop::testing
