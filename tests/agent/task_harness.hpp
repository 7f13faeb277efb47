// Helpers shared by the agent task tests: run a task on the real task pools, read the
// recorder file, capture the log.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/task_pools.hpp"
#include "core/acceptance_recorder.hpp"

namespace tidewell_desktop::testing {

// Starts `task` on the pools' workers and waits up to `timeout` for it to end.
[[nodiscard]] bool run_to_end(TaskPools& pools, boost::asio::awaitable<void> task, std::chrono::milliseconds timeout);
// Runs `task` and returns its result, or nothing when it did not end within `timeout`.
[[nodiscard]] std::optional<bool> run_for_result(TaskPools& pools, boost::asio::awaitable<bool> task,
                                                 std::chrono::milliseconds timeout);
// Starts `task` without waiting; it ends with the pools.
void start_detached(TaskPools& pools, boost::asio::awaitable<void> task);

// Polls `condition` until it holds or `timeout` passes.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A private temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A recorder attached to a file in a private folder; events() reads the lines back.
class RecorderFile {
 public:
  RecorderFile();
  [[nodiscard]] AcceptanceRecorder recorder() const { return recorder_; }
  [[nodiscard]] std::vector<std::string> events() const;

 private:
  TempDir dir_;
  AcceptanceRecorder recorder_;
};

struct LogLine {
  std::string target;
  std::string level;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Installs a log that keeps its lines in memory for the lifetime of this object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  [[nodiscard]] std::vector<LogLine> lines() const;
  [[nodiscard]] std::size_t count(const std::string& text) const;

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

// Sets or removes one environment variable for the lifetime of this object. Only while no
// other thread of the test is running.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tidewell_desktop::testing
