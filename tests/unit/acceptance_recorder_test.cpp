/*
 * Checks that a recorder appends one JSON line per event to the file named by an environment
 * variable, and that it does nothing when there is no such file. Most tests set the variable
 * first, build the recorder with from_environment() and then compare the whole file with the
 * expected bytes. Copies and the original write to the same file, so the order of calls is the
 * order of lines. Failed opens and failed writes must stay invisible to the caller.
 */
#include "core/acceptance_recorder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using tidewell_desktop::AcceptanceRecorder;
using namespace tidewell_test;

constexpr const char* kVariable = "TIDEWELL_DESKTOP_EVENT_LOG";

TEST(AcceptanceRecorder, WithoutFileRecordsNothing) {
  TempDir dir;
  // The working folder moves into the empty temporary one, so a stray file created under a
  // relative name would show up in the emptiness check at the end.
  const WorkingDir cwd(dir.path());
  // No value and an empty value must behave alike: both mean that no recording was asked for.
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const EnvVar var(kVariable, value);
    const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
    EXPECT_FALSE(recorder.has_file());
    recorder.record("app-started");
    const AcceptanceRecorder copy = recorder;  // NOLINT(performance-unnecessary-copy-initialization)
    copy.record("tray-created");
  }
  AcceptanceRecorder().record("app-started");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AcceptanceRecorder, UnopenableFileMeansNoFile) {
  TempDir dir;
  // The parent folder does not exist, so the open fails. The final check also shows that the
  // recorder does not create the folder.
  const EnvVar var(kVariable, (dir.path() / "missing-folder" / "events.jsonl").string());
  const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
  EXPECT_FALSE(recorder.has_file());
  recorder.record("app-started");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AcceptanceRecorder, ExactLineBytesAppendedWithoutBuffering) {
  TempDir dir;
  const fs::path log = dir.path() / "events.jsonl";
  // Text already in the file must survive, which proves that opening appends rather than
  // truncates.
  write_file(log, "earlier\n");
  const EnvVar var(kVariable, log.string());
  const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
  ASSERT_TRUE(recorder.has_file());
  recorder.record("app-started");
  // Read while the recorder is alive: each line must already be in the file.
  EXPECT_EQ(read_file(log), "earlier\n{\"event\":\"app-started\"}\n");
  const AcceptanceRecorder copy = recorder;
  copy.record("window-started-visible-unexpectedly");
  recorder.record("navigate-agent-ui");
  EXPECT_EQ(read_file(log),
            "earlier\n"
            "{\"event\":\"app-started\"}\n"
            "{\"event\":\"window-started-visible-unexpectedly\"}\n"
            "{\"event\":\"navigate-agent-ui\"}\n");
}

TEST(AcceptanceRecorder, AppendsAfterOtherWritersWithoutSeeking) {
  TempDir dir;
  const fs::path log = dir.path() / "events.jsonl";
  const EnvVar var(kVariable, log.string());
  const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
  recorder.record("tray-created");
  {
    // The first record is 25 bytes long. A recorder that wrote at its own remembered offset would
    // overwrite "other" from there. The block closes this stream, so its text is in the file
    // before the next record.
    std::ofstream other(log, std::ios::app);
    other << "other\n";
  }
  recorder.record("window-ready");
  EXPECT_EQ(read_file(log), "{\"event\":\"tray-created\"}\nother\n{\"event\":\"window-ready\"}\n");
}

TEST(AcceptanceRecorder, AdoptsAnOpenStream) {
  TempDir dir;
  const fs::path log = dir.path() / "events.jsonl";
  // The test does not close the stream after handing it over, so the line must reach the file
  // while the stream is still open.
  std::FILE* file = std::fopen(log.c_str(), "a");
  ASSERT_NE(file, nullptr);
  const AcceptanceRecorder recorder(file);
  ASSERT_TRUE(recorder.has_file());
  recorder.record("status-updated");
  EXPECT_EQ(read_file(log), "{\"event\":\"status-updated\"}\n");
}

TEST(AcceptanceRecorder, ConcurrentWritersNeverInterleaveALine) {
  TempDir dir;
  const fs::path log = dir.path() / "events.jsonl";
  const EnvVar var(kVariable, log.string());
  const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
  ASSERT_TRUE(recorder.has_file());

  constexpr int kThreads = 8;
  constexpr int kRecords = 2000;
  // Names of different lengths so a torn line cannot look whole.
  std::vector<std::string> names;
  // The names run from "writer-x" to "writer-xxxxxxxx", 8 to 15 characters.
  for (int t = 0; t < kThreads; ++t) names.push_back("writer-" + std::string(static_cast<std::size_t>(t + 1), 'x'));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy, as the tasks do.
    threads.emplace_back([copy = recorder, name = names[static_cast<std::size_t>(t)]] {
      for (int i = 0; i < kRecords; ++i) copy.record(name);
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> counts;
  std::istringstream lines(read_file(log));
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    ++total;
    const std::string prefix = "{\"event\":\"";
    const std::string suffix = "\"}";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
    // Cuts the name out between prefix and suffix: for writer-x the line has 20 characters, and 20
    // - 10 - 2 leaves the 8 of the name.
    ++counts[line.substr(prefix.size(), line.size() - prefix.size() - suffix.size())];
  }
  EXPECT_EQ(total, kThreads * kRecords);
  for (const auto& name : names) EXPECT_EQ(counts[name], kRecords) << name;
  // Looking up a missing name above would add it with count zero and fail there, so this check is
  // left to catch names that no thread wrote.
  EXPECT_EQ(counts.size(), names.size());
}

TEST(AcceptanceRecorder, FullDiskIsIgnored) {
  // On Linux this device opens normally but every write fails for lack of space, so has_file() is
  // true and only record() meets the error.
  const EnvVar var(kVariable, "/dev/full");
  const AcceptanceRecorder recorder = AcceptanceRecorder::from_environment();
  ASSERT_TRUE(recorder.has_file());
  for (int i = 0; i < 3; ++i) recorder.record("show-reconnect-overlay");

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const AcceptanceRecorder adopted(full);
  adopted.record("recover-reload-agent-ui");
  SUCCEED() << "writes to a full device returned to the caller";
}

}  // namespace
