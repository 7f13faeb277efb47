#include "service/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "standin_sandbox.hpp"
#include "stream_checks.hpp"

using namespace tidewell_desktop;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The process state letter from /proc, or nothing once the process is gone (reaped).
std::optional<char> process_state(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The process name sits in parentheses and may itself hold spaces or brackets, so the last
  // bracket is the anchor. In "42 (a) b) S 1" it is the one before " S", and the state is two
  // characters on.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Waits (bounded) until the process is gone; a zombie that nobody reaps never gets there.
bool reaped_within(long pid, std::chrono::seconds limit) {
  // The steady clock keeps the limit true when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_state(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class Supervisor : public ::testing::Test {
 protected:
  tidewell_test::StandinSandbox sandbox;
  // The space in the directory name makes a start that splits the path at blanks fail.
  fs::path helper = sandbox.root() / "Tidewell Apps" / "bin" / "tidewell";
};

}  // namespace

TEST_F(Supervisor, StartsTheHelperWithServiceRunOnTheNullDeviceAndReapsIt) {
  sandbox.install_helper(helper);
  const auto result = spawn_supervisor(helper);
  ASSERT_TRUE(result.ok()) << result.error().message;

  const auto calls = sandbox.wait_for_calls("tidewell", 1, 10s);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].argv0(), helper.string());
  EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"service", "run"}));
  EXPECT_FALSE(calls[0].elevated());
  EXPECT_TRUE(
      streams_are(calls[0], tidewell_test::Stream::Null, tidewell_test::Stream::Null, tidewell_test::Stream::Null));
  // Being our direct child matters for the reaping check below, because a process can only wait
  // for its own children.
  EXPECT_EQ(calls[0].record.at("ppid"), static_cast<long>(::getpid()));
  EXPECT_TRUE(reaped_within(calls[0].pid(), 10s)) << "the exited supervisor must not stay a zombie";
}

TEST_F(Supervisor, ReturnsWhileTheSupervisorKeepsRunning) {
  sandbox.install_helper(helper);
  // With exec the shell turns into the sleep instead of waiting for it, so no second process is
  // left to outlive the signal.
  sandbox.set_env("TW_TIDEWELL_SERVICE_RUN_EXEC", "exec sleep 60");
  ASSERT_TRUE(spawn_supervisor(helper).ok());

  const auto calls = sandbox.wait_for_calls("tidewell", 1, 10s);
  ASSERT_EQ(calls.size(), 1U);
  const long pid = calls[0].pid();
  const auto state = process_state(pid);
  ASSERT_TRUE(state.has_value());
  EXPECT_NE(*state, 'Z') << "the supervisor is running, not waited for";

  // Ends the sleep early and shows that reaping also works long after the spawn returned, for a
  // child killed by a signal.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  EXPECT_TRUE(reaped_within(pid, 10s));
}

TEST_F(Supervisor, StartFailuresCarryTheSystemText) {
  const fs::path not_executable = sandbox.root() / "plain" / "tidewell";
  fs::create_directories(not_executable.parent_path());
  // The temporary stream closes at the end of the statement. Mode 0644 has no execute bit for
  // anyone, so starting the file fails with error 13, while the absent path below fails with error
  // 2.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms(0644));

  const auto missing = spawn_supervisor(sandbox.root() / "nowhere" / "tidewell");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  const auto denied = spawn_supervisor(not_executable);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
}
