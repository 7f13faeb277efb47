/*
 * Lets a test thread drive coroutines on the pools' io_context and observe their effects with
 * bounded waits. The two run functions learn of a task's end through a promise shared with the
 * completion handler, and eventually() polls for effects that nobody signals. The classes are
 * scope guards that undo at their end what they did to the file system, the log or the
 * environment.
 */
#include "task_harness.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <stdlib.h>  // mkdtemp, setenv

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "agent/task_pools_impl.hpp"
#include "core/log.hpp"

namespace tidewell_desktop::testing {

bool run_to_end(TaskPools& pools, boost::asio::awaitable<void> task, std::chrono::milliseconds timeout) {
  // Shared because a caller that times out returns while the task may still run; the handler's
  // copy keeps the promise valid.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // The exception is dropped, so true means that the task ended, even by throwing.
  boost::asio::co_spawn(pools.impl().io, std::move(task), [done](const std::exception_ptr&) { done->set_value(); });
  return ended.wait_for(timeout) == std::future_status::ready;
}

std::optional<bool> run_for_result(TaskPools& pools, boost::asio::awaitable<bool> task,
                                   std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  boost::asio::co_spawn(pools.impl().io, std::move(task), [done](const std::exception_ptr& fault, bool value) {
    if (fault) {
      done->set_exception(fault);
    } else {
      done->set_value(value);
    }
  });
  // An empty optional means only a timeout: a task that returned false gives optional(false), and
  // one that threw has its exception rethrown by get() on the test thread.
  if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result.get();
}

void start_detached(TaskPools& pools, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(pools.impl().io, std::move(task), boost::asio::detached);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tested before the deadline, so a zero timeout still gets one check and a condition met during
  // the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tidewell-agent-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RecorderFile::RecorderFile() {
  std::FILE* file = std::fopen((dir_.path() / "events.jsonl").c_str(), "a");
  if (file == nullptr) throw std::runtime_error("cannot open the recorder file");
  recorder_ = AcceptanceRecorder(file);
}

std::vector<std::string> RecorderFile::events() const {
  // Lines look like {"event":"name"}; the name is what the tests compare.
  std::vector<std::string> names;
  std::ifstream in(dir_.path() / "events.jsonl");
  static constexpr std::string_view kPrefix = "{\"event\":\"";
  static constexpr std::string_view kSuffix = "\"}";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kPrefix) && line.ends_with(kSuffix)) {
      // {"event":"start"} has 17 characters; 10 of prefix and 2 of suffix leave substr(10, 5),
      // which is start.
      names.push_back(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
    } else {
      names.push_back("<malformed: " + line + ">");
    }
  }
  return names;
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<LogLine> captured;
  // Guards captured for readers outside the sink, which cannot reach the protected mutex of
  // base_sink.
  std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(read_mutex);
    const auto level = spdlog::level::to_string_view(msg.level);
    captured.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(level.data(), level.size()), std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::reset();
  if (!log::install_with_sink(sink_)) throw std::runtime_error("cannot install the test log");
}

LogCapture::~LogCapture() { log::reset(); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(sink_->read_mutex);
  return sink_->captured;
}

std::size_t LogCapture::count(const std::string& text) const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.text == text ? 1 : 0;
  return n;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer. An unset variable leaves
  // previous_ empty, so the destructor unsets it again; one set to an empty string is restored as
  // empty.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tidewell_desktop::testing
