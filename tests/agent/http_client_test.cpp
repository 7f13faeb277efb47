// The status check against real loopback servers.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>

#include "agent/agent_probe.hpp"
#include "agent/http_client.hpp"
#include "agent/task_inputs.hpp"
#include "agent/task_pools.hpp"
#include "support/test_http_server.hpp"
#include "task_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Generous: only a hang fails a test on this, never slowness.
constexpr auto kHang = 30s;

// The limit must be positive. For zero or less, create reports an error and there is no value to
// take.
HttpClient limited(std::chrono::milliseconds limit) { return HttpClient::create(limit).value(); }

// False is an ordinary result here, meaning the server counts as down. A request that outlasts
// kHang gives false too, but also fails the test, so a hang cannot pass for a server that is down.
bool answered(TaskPools& pools, const HttpClient& client, const std::string& url) {
  const auto result = run_for_result(pools, client.get_succeeds(url), kHang);
  EXPECT_TRUE(result.has_value()) << "the request never ended";
  return result.value_or(false);
}

struct StatusCase {
  unsigned status;
  bool alive;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class StatusCodes : public ::testing::TestWithParam<StatusCase> {};

// The single request matters as much as the result: a 301 is not followed and a 503 is not tried
// again.
TEST_P(StatusCodes, OnlyTwoHundredsCount) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(GetParam().status));
  EXPECT_EQ(answered(pools, make_agent_client(), server.url()), GetParam().alive);
  EXPECT_EQ(server.request_count(), 1u);
}

// The generator turns the status into the test's name. Names must be unique within the suite, so a
// second case with the same status would need another scheme.
INSTANTIATE_TEST_SUITE_P(Table, StatusCodes,
                         ::testing::Values(StatusCase{200, true}, StatusCase{204, true}, StatusCase{299, true},
                                           StatusCase{301, false}, StatusCase{404, false}, StatusCase{500, false},
                                           StatusCase{503, false}),
                         [](const auto& test) { return std::to_string(test.param.status); });

TEST(HttpClient, SendsOneGetWithTheHostAndNothingElse) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(200));
  ASSERT_TRUE(answered(pools, make_agent_client(), server.url("localhost")));
  const auto heads = server.request_heads();
  ASSERT_EQ(heads.size(), 1u);
  // Compares the whole head, so one extra header such as User-Agent or Accept, or a different
  // order, fails the test.
  EXPECT_EQ(heads[0], "GET /api/status HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n\r\n");
}

TEST(HttpClient, NeverReadsTheBody) {
  // The server would go on sending for gigabytes: only a client that stops after the head returns.
  for (const unsigned status : {200u, 503u}) {
    TaskPools pools;
    TestHttpServer server(Reply::endless(status));
    EXPECT_EQ(answered(pools, make_agent_client(), server.url()), status == 200) << status;
    // Shows that the server did begin to send a body; otherwise the upper bound below would hold
    // even if nothing had been sent.
    EXPECT_TRUE(eventually([&] { return server.endless_bytes_sent() > 0; }));
    // The bound is wide because the server can push data into the socket buffers without the
    // client reading it.
    EXPECT_LT(server.endless_bytes_sent(), 256u * 1024 * 1024) << "the body was drained";
  }
}

TEST(HttpClient, RefusedConnectionIsDown) {
  TaskPools pools;
  const std::uint16_t port = unused_port();
  EXPECT_FALSE(answered(pools, make_agent_client(), "http://localhost:" + std::to_string(port) + "/api/status"));
}

TEST(HttpClient, SilentServerIsDownWhenTheLimitRunsOut) {
  TaskPools pools;
  TestHttpServer server(Reply::silent());
  EXPECT_FALSE(answered(pools, limited(150ms), server.url()));
  // The request did arrive, so the false above comes from the limit running out and not from a
  // failed connection.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, SilentServerIsDownWithTheShippedLimit) {
  TaskPools pools;
  TestHttpServer server(Reply::silent());
  EXPECT_FALSE(answered(pools, make_agent_client(), server.url()));
}

// The shipped limit is 3 s: an answer well inside it counts, one well past it does not.
TEST(HttpClient, ShippedLimitIsThreeSeconds) {
  struct DelayCase {
    std::chrono::milliseconds delay;
    bool alive;
  };
  const DelayCase cases[] = {{1500ms, true}, {4500ms, false}};
  EXPECT_EQ(make_agent_client().time_limit(), std::optional(3000ms));
  // The context carries its own default next to the client's. Both are pinned here, so changing
  // only one of them fails.
  EXPECT_EQ(AgentTaskContext{}.request_time_limit, 3000ms);  // what both agent tasks use
  TaskPools pools;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delay.count()) + " ms");
    // Both delays lie 1.5 s from the 3 s limit, which leaves room for a slow machine on either
    // side.
    TestHttpServer server({Reply::Kind::Answer, 200, c.delay});
    EXPECT_EQ(answered(pools, make_agent_client(), server.url()), c.alive);
  }
}

TEST(HttpClient, LimitCoversTheWaitForTheHead) {
  TaskPools pools;
  // One delay against two limits: 600 ms is past 100 ms and well inside 10 s, so only the limit
  // decides the result.
  TestHttpServer server({Reply::Kind::Answer, 200, 600ms});
  EXPECT_FALSE(answered(pools, limited(100ms), server.url()));
  EXPECT_TRUE(answered(pools, limited(10s), server.url()));
}

TEST(HttpClient, UnbuildableClientFallsBackToNoLimit) {
  // Zero and negative limits are errors, not a way to ask for no limit.
  EXPECT_FALSE(HttpClient::create(0ms).ok());
  EXPECT_FALSE(HttpClient::create(-5ms).ok());
  EXPECT_EQ(HttpClient::create(3000ms).value().time_limit(), std::optional(3000ms));
  EXPECT_EQ(make_agent_client().time_limit(), std::optional(kAgentRequestTimeLimit));

  // make_agent_client does not pass the error on: it hands back a client whose time_limit() is
  // empty.
  const HttpClient fallback = make_agent_client(0ms);
  EXPECT_EQ(fallback.time_limit(), std::nullopt);
  // Without a limit a slow answer still counts.
  TaskPools pools;
  // If the 0 ms were kept as a real limit, this 400 ms answer would come too late and count as
  // down.
  TestHttpServer server({Reply::Kind::Answer, 204, 400ms});
  EXPECT_TRUE(answered(pools, fallback, server.url()));
}

TEST(HttpClient, TriesEveryAddressInTurn) {
  TaskPools pools;
  // Listening on IPv4 only makes the same port on ::1 refuse, which gives the test a failing
  // address next to a working one.
  TestHttpServer server(Reply::answer(200), TestHttpServer::Listen::Ipv4Loopback);
  const asio::ip::tcp::endpoint v4(asio::ip::make_address("127.0.0.1"), server.port());
  const asio::ip::tcp::endpoint v6(asio::ip::make_address("::1"), server.port());  // nothing listens there
  const asio::ip::tcp::endpoint dead(asio::ip::make_address("127.0.0.1"), unused_port());
  const HttpClient client = make_agent_client();

  const auto at = [&](std::vector<asio::ip::tcp::endpoint> addresses) {
    return run_for_result(pools, client.get_succeeds_at(std::move(addresses), "localhost", "/api/status"), kHang);
  };
  EXPECT_EQ(at({v6, v4}), std::optional(true));
  EXPECT_EQ(at({dead, v4}), std::optional(true));
  EXPECT_EQ(at({v4, dead}), std::optional(true));
  EXPECT_EQ(at({dead, v6}), std::optional(false));
  // An empty address list is an ordinary "down", neither an error nor a hang.
  EXPECT_EQ(at({}), std::optional(false));
  // One request for each of the three true results. In {v4, dead} the first address settles it,
  // and the lists without v4 do not reach this server.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(HttpClient, NamesThatDoNotResolveAndOtherSchemesAreDown) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(200));
  const auto port = std::to_string(server.port());
  // The .invalid top-level domain is reserved and does not resolve, so this fails at the name and
  // not at the connection.
  EXPECT_FALSE(answered(pools, make_agent_client(), "http://no-such-host.invalid:" + port + "/api/status"));
  EXPECT_FALSE(answered(pools, make_agent_client(), "https://127.0.0.1:" + port + "/api/status"));
  EXPECT_FALSE(answered(pools, make_agent_client(), "not a url"));
  // The https URL points at a port that does listen, so the zero shows it was turned down by its
  // scheme and not sent as plain HTTP.
  EXPECT_EQ(server.request_count(), 0u);
}

// The four fields are the host to connect to, the port as text, the host and port as written, and
// the request target. A missing port becomes 80 in the second field but is not added to the third.
TEST(HttpUrl, Parsing) {
  EXPECT_EQ(parse_http_url("http://localhost:9090/api/status"),
            (HttpUrl{"localhost", "9090", "localhost:9090", "/api/status"}));
  // The scheme matches in any case, while the host keeps its spelling. A missing path becomes "/".
  EXPECT_EQ(parse_http_url("HTTP://Example:80"), (HttpUrl{"Example", "80", "Example:80", "/"}));
  // The fragment is dropped, and a query without a path gets a "/" in front: "?x=1" turns into
  // "/?x=1".
  EXPECT_EQ(parse_http_url("http://host?x=1#frag"), (HttpUrl{"host", "80", "host", "/?x=1"}));
  // The brackets of an IPv6 address go from the host but stay in the third field.
  EXPECT_EQ(parse_http_url("http://[::1]:8080/a"), (HttpUrl{"::1", "8080", "[::1]:8080", "/a"}));
  EXPECT_EQ(parse_http_url("http://[::1]/"), (HttpUrl{"::1", "80", "[::1]", "/"}));
  EXPECT_EQ(parse_http_url("http://localhost:0/api/status"), (HttpUrl{"localhost", "0", "localhost:0", "/api/status"}));
  // Port 65536 is one past the 16-bit range, whereas 0 is accepted above. User information before
  // the host is refused, not skipped.
  for (const char* bad : {"", "http://", "http://:80/", "http://host:65536/", "http://host:8x/", "http://u@host/",
                          "http://[::1/", "http://[::1]x/", "ftp://host/", "https://host/", "localhost:9090"}) {
    EXPECT_EQ(parse_http_url(bad), std::nullopt) << bad;
  }
}

// probe_agent: the bounded wait of the start-up task.

TEST(ProbeAgent, ZeroAttemptsSendsNothing) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(200));
  EXPECT_EQ(run_for_result(pools, probe_agent(make_agent_client(), server.url(), 0, 10'000), kHang),
            std::optional(false));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ProbeAgent, PausesAfterEveryFailureTheLastIncluded) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(503));
  // The two counts tell the rule apart: with pauses only between attempts, one attempt would take
  // no pause and three would take 400 ms, but the test demands 200 ms and 600 ms.
  for (const std::uint32_t attempts : {1u, 3u}) {
    // The server is shared by both rounds, so the requests of each are counted as a difference.
    const std::size_t before = server.request_count();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_for_result(pools, probe_agent(make_agent_client(), server.url(), attempts, 200), kHang),
              std::optional(false));
    // A lower bound only: timers never fire early, so this cannot flake.
    EXPECT_GE(std::chrono::steady_clock::now() - started, attempts * 200ms);
    EXPECT_EQ(server.request_count() - before, attempts);
  }
}

TEST(ProbeAgent, StopsAtTheFirstAnswer) {
  TaskPools pools;
  TestHttpServer server(Reply::answer(200));
  // Requests 0 and 1 fail and request 2 succeeds, so three of the ten allowed attempts are used.
  server.set_policy([](std::size_t index) { return Reply::answer(index < 2 ? 503 : 200); });
  EXPECT_EQ(run_for_result(pools, probe_agent(make_agent_client(), server.url(), 10, 5), kHang), std::optional(true));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(TimerDuration, LargeValuesAreCapped) {
  EXPECT_EQ(timer_duration(500), 500ms);
  // UINT64_MAX does not fit a signed 64-bit count and would turn negative if simply converted. The
  // cap has to stay beyond a year and still leave room to be added to the current time.
  EXPECT_GT(timer_duration(UINT64_MAX), std::chrono::hours(24 * 365));
  // Adding the capped value to the clock must not overflow.
  EXPECT_GT(std::chrono::steady_clock::now() + timer_duration(UINT64_MAX), std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace tidewell_desktop::testing
