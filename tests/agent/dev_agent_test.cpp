// The development agent and the stand-in helper, run as real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/http_client.hpp"
#include "agent/task_pools.hpp"
#include "core/linux/linux_paths.hpp"
#include "core/macos/macos_paths.hpp"
#include "core/settings.hpp"
#include "support/test_http_server.hpp"
#include "task_harness.hpp"

// POSIX leaves it to the program to declare this variable. Child reads it to pass the test's own
// environment on to the process it starts.
extern char** environ;

namespace tidewell_desktop::testing {
namespace {

using namespace std::chrono_literals;

// A child with its standard output and error on pipes; killed and reaped on destruction.
class Child {
 public:
  // Starts argv[0] with the current environment, in which entries of `extra_env` ("NAME=value")
  // replace those of the same name. The vector is taken by value because posix_spawn wants
  // pointers to writable characters.
  Child(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of this child and of any started later. The copies
    // made on 1 and 2 by the dup2 actions do not carry the flag, so the child keeps just those.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_strings;
    // Compares only the part before the equals sign, so TIDEWELL_WEB_PORT=1 is replaced by
    // TIDEWELL_WEB_PORT=2, while a longer name that begins the same way is left alone.
    const auto overridden = [&](std::string_view entry) {
      for (const auto& e : extra_env) {
        if (entry.substr(0, entry.find('=')) == std::string_view(e).substr(0, e.find('='))) return true;
      }
      return false;
    };
    // Old entries are dropped rather than followed by new ones, because with two entries of one
    // name it would depend on the reader which of them counts.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) env_strings.emplace_back(*e);
    }
    for (const auto& e : extra_env) env_strings.push_back(e);
    // The pointers lead into env_strings, so it must be complete before this point: adding to it
    // later could move the strings and leave the pointers dangling.
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Returns an error number instead of setting errno, and takes args[0] as a path without
    // searching PATH.
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    // The parent's write ends are closed next. If they stayed open, reading would never reach the
    // end of the stream after the child has exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Child() {
    // Once wait() has reaped the child, its pid may belong to another process, so it must not be
    // signalled again.
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // A copy would kill the process and close the descriptors a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, or nothing when none comes within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // A single deadline covers the whole call, so output that trickles in without a newline cannot
    // stretch the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is looked at before the pipe, since one read may bring several lines; what
      // follows the newline is kept for the next call.
      if (const auto newline = out_buffer_.find('\n'); newline != std::string::npos) {
        std::string line = out_buffer_.substr(0, newline);
        out_buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the remaining time decides
      // whether to give up.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // At the end of the stream or on an error there is no full line to return; an unfinished one
      // stays in the buffer.
      if (n <= 0) return std::nullopt;
      out_buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Exit code (or 128 + signal), or nothing when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // A process can be reaped only once, so the result is kept and later calls return it.
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by SIGKILL, signal 9, gives 137, which keeps it apart from a normal exit
        // with 0.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Returns what has been written so far and does not wait for more, because the pipe is switched
  // to non-blocking. Call it after wait() to get the full text; what is returned is also consumed.
  std::string standard_error() {
    std::string text;
    char chunk[512];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  // Meant for a child that wait() has not reaped yet, as the pid is certain to be its own only
  // until then.
  void signal(int number) const { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::optional<int> exit_status_;
};

// A status of 0 means that the reply was too short to hold a status code.
struct HttpReply {
  unsigned status = 0;
  std::string head;
  std::string body;
};

// One request on a fresh connection; the reply is read to its end. `host` is the Host
// header's value ("localhost:<port>" when not given; none at all when empty).
HttpReply exchange(std::uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::string>& headers = {}, std::optional<std::string> host = std::nullopt) {
  // The request is written by hand so that a test controls every header. No User-Agent is sent
  // unless a test adds one, which the counting test relies on. The socket calls block, so the
  // io_context is never run.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const std::string host_value = host.value_or("localhost:" + std::to_string(port));
  std::string request = method + " " + target + " HTTP/1.1\r\n" +
                        (host_value.empty() ? std::string() : "Host: " + host_value + "\r\n") + "Connection: close\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  request += "Content-Length: 0\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string response;
  // Reading runs until the server closes the connection, which is reported as an end-of-file
  // error. Taking the error code keeps that normal ending from being thrown; "Connection: close"
  // in the request is what brings it about.
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(response), ec);
  HttpReply reply;
  const auto split = response.find("\r\n\r\n");
  reply.head = response.substr(0, split);
  if (split != std::string::npos) reply.body = response.substr(split + 4);
  // In "HTTP/1.1 200 OK" the status code starts at offset 9 and takes 3 characters, so the reply
  // must be longer than 12.
  if (response.size() > 12) reply.status = static_cast<unsigned>(std::stoul(response.substr(9, 3)));
  return reply;
}

// The agent answers 403 to the switching POST requests that lack this header.
const std::vector<std::string> kDevHeader{"X-Tidewell-Dev-Agent: 1"};

// Each test gets a new fixture, so the agent is started by the test itself through start(), and an
// agent still running at the end is killed by the destructor of Child.
class DevAgent : public ::testing::Test {
 protected:
  // Starts the agent on a free port and reads the port back from its first line.
  std::uint16_t start(std::vector<std::string> extra_args = {}) {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // real number is known only from the agent's first line.
    std::vector<std::string> argv{TIDEWELL_DEV_AGENT_PATH, "--port", "0"};
    for (auto& a : extra_args) argv.push_back(std::move(a));
    // Calling start() again destroys the earlier Child first, which kills its process if it has
    // not been reaped.
    agent_.emplace(std::move(argv));
    const auto line = agent_->read_line(20s);
    if (!line) throw std::runtime_error("the agent printed nothing");
    // The JSON is taken from the first brace on, so text in front of it does not matter.
    const auto event = nlohmann::json::parse(line->substr(line->find('{')));
    if (event.at("event") != "listening") throw std::runtime_error("unexpected first line: " + *line);
    return event.at("port").get<std::uint16_t>();
  }

  // Asks through the app's own client rather than exchange(), so it shows what the app would
  // conclude. No result within 30 seconds counts as a failure.
  bool status_answers(std::uint16_t port) {
    return run_for_result(pools_,
                          make_agent_client().get_succeeds("http://localhost:" + std::to_string(port) + "/api/status"),
                          30s)
        .value_or(false);
  }

  // Members are destroyed in reverse order, so the agent is gone before the directory that holds
  // its log.
  TempDir dir_;
  std::optional<Child> agent_;
  TaskPools pools_;
};

TEST_F(DevAgent, ServesTheStatusAndTheDemoInterface) {
  const auto port = start();
  EXPECT_TRUE(status_answers(port));

  const auto status = exchange(port, "GET", "/api/status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(status.body).at("status"), "ok");

  const auto page = exchange(port, "GET", "/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  // These fragments are the parts of the demo page that its features hang on, such as the shell
  // call, the external link and the two endpoints; a missing one is named in the failure.
  for (const char* needle :
       {"window.__TIDEWELL__", "shell.invoke(\"quit_app\")", "target=\"_blank\"", "href=\"https://",
        "/api/fail?seconds=", "/api/loaded", "#0a0a12", "#7c6cfa", "not available here"}) {
    EXPECT_NE(page.body.find(needle), std::string::npos) << needle;
  }
  EXPECT_EQ(exchange(port, "GET", "/nothing-here").status, 404u);
}

// The failure is switched on for 2 seconds and nothing switches it off, so the later success shows
// that it ends by itself. The 30 seconds are only an upper limit for a slow machine.
TEST_F(DevAgent, StatusFailsForTheRequestedTime) {
  const auto port = start();
  const auto failed = exchange(port, "POST", "/api/fail?seconds=2", kDevHeader);
  ASSERT_EQ(failed.status, 200u);
  const auto status = exchange(port, "GET", "/api/status");
  EXPECT_EQ(status.status, 503u);
  EXPECT_EQ(nlohmann::json::parse(status.body).at("status"), "failing");
  EXPECT_FALSE(status_answers(port));
  EXPECT_TRUE(eventually([&] { return status_answers(port); }, 30s));
}

TEST_F(DevAgent, RefusesBadSwitchRequests) {
  const auto port = start();
  EXPECT_EQ(exchange(port, "POST", "/api/fail?seconds=3", {}).status, 403u) << "the page header is required";
  EXPECT_EQ(exchange(port, "POST", "/api/fail?seconds=abc", kDevHeader).status, 400u);
  EXPECT_EQ(exchange(port, "POST", "/api/fail?seconds=3601", kDevHeader).status, 400u);
  EXPECT_EQ(exchange(port, "POST", "/api/fail", kDevHeader).status, 400u);
  EXPECT_EQ(exchange(port, "GET", "/api/fail?seconds=3").status, 405u);
  EXPECT_EQ(exchange(port, "POST", "/api/shutdown", {}).status, 403u);
  // None of the refused requests may have had an effect: the status would fail after an accepted
  // switch, and the agent would be gone after an accepted shutdown.
  EXPECT_TRUE(status_answers(port));
}

// A page under DNS rebinding reaches the agent with its own name in Host: only loopback
// names and addresses with the agent's port are served.
TEST_F(DevAgent, RefusesRequestsForAnyOtherHost) {
  const auto port = start();
  const std::string p = std::to_string(port);
  // The name and the port must both match exactly. Names that merely begin with a loopback name
  // are refused, as are a missing port, another port, and the right digits with a zero added at
  // either end.
  const std::pair<std::string, unsigned> cases[] = {
      {"localhost:" + p, 200u},
      {"LocalHost:" + p, 200u},
      {"127.0.0.1:" + p, 200u},
      {"[::1]:" + p, 200u},
      {"rebound.example:" + p, 403u},
      {"localhost.rebound.example:" + p, 403u},
      {"127.0.0.1.rebound.example:" + p, 403u},
      {"localhost", 403u},
      {"localhost:" + std::to_string(port == 1 ? 2 : 1), 403u},
      {"localhost:" + p + "0", 403u},
      {"localhost:0" + p, 403u},
      {"[::1]", 403u},
      {"127.0.0.2:" + p, 403u},
      {"", 403u},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(exchange(port, "GET", "/api/status", {}, host).status, status);
    // Zero seconds makes this harmless when it is accepted: the status keeps answering 200 for the
    // hosts that follow.
    EXPECT_EQ(exchange(port, "POST", "/api/fail?seconds=0", kDevHeader, host).status, status);
  }
  EXPECT_TRUE(status_answers(port));
}

TEST_F(DevAgent, CountsTheStatusRequestsThatCarryNoUserAgent) {
  const auto port = start();
  EXPECT_EQ(exchange(port, "GET", "/api/status").status, 200u);
  ASSERT_EQ(exchange(port, "POST", "/api/fail?seconds=60", kDevHeader).status, 200u);
  EXPECT_EQ(exchange(port, "GET", "/api/status").status, 503u);
  // A browser, such as the demo page polling: not one of the app's checks.
  EXPECT_EQ(exchange(port, "GET", "/api/status", {"User-Agent: Mozilla/5.0"}).status, 503u);
  const auto counted = exchange(port, "GET", "/api/status-requests");
  ASSERT_EQ(counted.status, 200u);
  // Two of the three status requests came without a User-Agent, one answered 200 and one 503,
  // hence a count of 2 with 1 failed. The browser's 503 adds to neither number.
  EXPECT_EQ(nlohmann::json::parse(counted.body), nlohmann::json({{"count", 2}, {"failed", 1}}));
  EXPECT_EQ(exchange(port, "POST", "/api/status-requests", kDevHeader).status, 405u);
}

TEST_F(DevAgent, RecordsWhenTheInterfaceHasLoaded) {
  const auto log = dir_.path() / "agent-events.jsonl";
  const auto port = start({"--log", log.string()});
  // Reading the counter must not count as a load; only the POST below raises it to 1.
  EXPECT_EQ(nlohmann::json::parse(exchange(port, "GET", "/api/loaded").body).at("count"), 0);
  EXPECT_EQ(exchange(port, "POST", "/api/loaded", kDevHeader).status, 200u);
  const auto loaded = nlohmann::json::parse(exchange(port, "GET", "/api/loaded").body);
  EXPECT_EQ(loaded.at("count"), 1);
  EXPECT_EQ(loaded.at("unix_ms").size(), 1u);

  // The log is read while the agent is still running, so an event has to be in the file by the
  // time its request is answered.
  std::ifstream in(log);
  std::vector<std::string> events;
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line).at("event"));
  EXPECT_EQ(events, (std::vector<std::string>{"listening", "ui-loaded"}));
}

// Covers both ways to stop, by request and by SIGTERM. Each must end in a normal exit with code 0;
// an agent killed by the signal would give 128 + 15 = 143.
TEST_F(DevAgent, StopsOnRequestAndOnTerm) {
  auto port = start();
  EXPECT_EQ(exchange(port, "POST", "/api/shutdown", kDevHeader).status, 200u);
  EXPECT_EQ(agent_->wait(20s), std::optional(0));

  port = start();
  agent_->signal(SIGTERM);
  EXPECT_EQ(agent_->wait(20s), std::optional(0));
}

// Known commands that the development helper does not carry out exit with 1 and say why on
// standard error, while an unknown command exits with 2, so a caller can tell the two apart.
TEST(DevHelper, InstallAndUninstallAreNotAvailable) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"service", "install"},
           {"service", "install", "--channel-api-url", "https://channel.tidewell.app"},
           {"uninstall", "--yes"},
           {"uninstall"}}) {
    std::vector<std::string> argv{TIDEWELL_DEV_HELPER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Child helper(argv);
    EXPECT_EQ(helper.wait(20s), std::optional(1)) << args[0];
    EXPECT_NE(helper.standard_error().find("development"), std::string::npos);
  }
  Child unknown({TIDEWELL_DEV_HELPER_PATH, "status"});
  EXPECT_EQ(unknown.wait(20s), std::optional(2));
}

// Runs the helper as the service would be run and checks that the agent behind it listens on the
// port set in the environment, not on one it picks itself.
TEST(DevHelper, ServiceRunStartsTheAgentOnTheAppsPort) {
  const std::uint16_t port = unused_port();
  const std::string setting = "TIDEWELL_WEB_PORT=" + std::to_string(port);
  {
    // Sets the variable in this process for the length of the block, so that read_agent_port()
    // resolves the port under the same setting the helper will get.
    ScopedEnv env("TIDEWELL_WEB_PORT", std::to_string(port));
    // The settings places the development agent reads: those of the layer the app is built with.
#if TIDEWELL_LINUX_LAYER
    const auto places = settings_locations(linux_system_paths());
#else
    const auto places = settings_locations(macos_system_paths());
#endif
    // A settings file on the machine can take precedence over the variable. The agent would then
    // use another port, so the test is skipped rather than failed.
    if (read_agent_port(places) != port) GTEST_SKIP() << "a settings file here decides the agent port";
  }
  // The scoped variable is gone by now, so the setting is handed to the child explicitly.
  Child helper({TIDEWELL_DEV_HELPER_PATH, "service", "run"}, {setting});
  const auto line = helper.read_line(20s);
  ASSERT_TRUE(line.has_value());
  const auto event = nlohmann::json::parse(line->substr(line->find('{')));
  EXPECT_EQ(event.at("port"), port);
  EXPECT_EQ(exchange(port, "GET", "/api/status").status, 200u);
  EXPECT_EQ(exchange(port, "POST", "/api/shutdown", kDevHeader).status, 200u);
  // The shutdown request goes to the agent, yet it is the helper that is waited for: it must end
  // along with the agent and with code 0.
  EXPECT_EQ(helper.wait(20s), std::optional(0));
}

}  // namespace
}  // namespace tidewell_desktop::testing
