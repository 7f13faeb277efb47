/*
 * Runs real child programs, mostly short shell scripts, and checks what comes back, so it needs a
 * Unix system where sh, cat and printf can be found. A test builds a Command and passes it to run;
 * ok() tells whether the program could be started, and only after that do the captured text and
 * the exit status mean anything. The detached start is checked from outside instead, through a
 * marker file and the child's process id. The last test covers lossy_utf8 and starts no process.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tidewell_desktop::process;

namespace {

// Standard input is fixed to Stdio::Null, so a script that reads cannot hang on the terminal of
// the test run.
Command sh(std::string script, Stdio out = Stdio::Capture, Stdio err = Stdio::Capture) {
  return Command{"sh", {"-c", std::move(script)}, Stdio::Null, out, err};
}

}  // namespace

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto result = run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().out, "out");
  EXPECT_EQ(result.value().err, "err");
  EXPECT_FALSE(result.value().status.success());
  EXPECT_EQ(result.value().status.to_string(), "exit status: 3");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Each stream well past a pipe buffer, written interleaved.
  auto result =
      run(sh("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
             "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"));
  ASSERT_TRUE(result.ok());
  // Each echo writes 40 characters and a newline, so 2000 rounds give 82000 bytes per stream, with
  // nothing lost or moved to the other one.
  EXPECT_EQ(result.value().out.size(), 2000U * 41U);
  EXPECT_EQ(result.value().err.size(), 2000U * 41U);
  EXPECT_TRUE(result.value().status.success());
}

TEST(Process, StandardInputIsEmpty) {
  auto result = run(Command{"cat", {}, Stdio::Null, Stdio::Capture, Stdio::Capture});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().out, "");
  EXPECT_TRUE(result.value().status.success());
}

TEST(Process, SignalIsToldApartFromExitCode) {
  // $$ is the shell's own process id, so the shell kills itself and never reaches an exit code.
  // KILL cannot be caught or ignored.
  auto result = run(sh("kill -KILL $$"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().status.kind, ExitStatus::Kind::Signaled);
  EXPECT_FALSE(result.value().status.success());
  EXPECT_EQ(result.value().status.to_string(), "signal: 9 (SIGKILL)");
}

TEST(Process, ArgumentsArriveAsSeparateWordsUnchanged) {
  const std::string tricky = "a b 'c' \"d\" $HOME `x` \\ ; |";
  // printf reuses its format for each argument: the tricky text plus "|", then the empty argument
  // plus "|". The two bars at the end therefore prove that the empty argument was passed on and
  // not dropped.
  auto result = run(Command{"printf", {"%s|", tricky, ""}, Stdio::Null, Stdio::Capture, Stdio::Null});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().out, tricky + "||");
}

TEST(Process, StartFailuresCarryTheOsErrorText) {
  struct Case {
    std::string program;
    std::string expected;
  };
  const auto dir = std::filesystem::temp_directory_path() / ("tw-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto not_executable = dir / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  std::filesystem::permissions(not_executable,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The bare name goes through the program search, while the other two are full paths; a missing
  // program must read the same either way.
  const Case cases[] = {
      {"tidewell-no-such-program-anywhere", "No such file or directory (os error 2)"},
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto result = run(Command{c.program, {}});
    ASSERT_FALSE(result.ok()) << c.program;
    // Even root cannot execute a file without any execute bit.
    EXPECT_EQ(result.error().message, c.expected) << c.program;
  }
  std::filesystem::remove_all(dir);
}

TEST(Process, OurDescriptorsDoNotReachTheChild) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 0);
  // dup2 never copies the close-on-exec flag, so descriptor 77 would survive into the child unless
  // run keeps it out.
  const int high = ::dup2(inheritable, 77);
  ASSERT_EQ(high, 77);
  auto result = run(sh("if [ -e /proc/self/fd/77 ]; then echo leaked; else echo clean; fi"));
  ::close(inheritable);
  ::close(high);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().out, "clean\n");
}

TEST(Process, DetachedChildIsReaped) {
  const auto marker = std::filesystem::temp_directory_path() / ("tw-detached-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  ASSERT_TRUE(
      spawn_detached(Command{"sh", {"-c", "echo $$ > " + marker.string()}, Stdio::Null, Stdio::Null, Stdio::Null})
          .ok());
  pid_t pid = 0;
  // Waits up to 500 times 10 ms for the marker. The file may not exist yet or may still be empty,
  // so a failed read resets pid and tries again.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    std::ifstream in(marker);
    if (!(in >> pid)) {
      pid = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(pid, 0);
  // Gone entirely (not a zombie) once the reaper has collected it.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Signal 0 delivers nothing and only tests whether the process exists. It still succeeds for a
    // zombie, so ESRCH shows that the child was collected.
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove(marker);
}

TEST(Process, LossyUtf8ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The number of replacement characters matters: E2 82 is a valid beginning cut short and gives
  // one, while in ED A0 80 the second byte can't follow ED, so each of the three bytes gives its
  // own.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xE2\x82z", "a\xEF\xBF\xBDz"},                          // truncated three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}
