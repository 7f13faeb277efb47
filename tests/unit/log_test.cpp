/*
 * Checks the format, filtering and installation rules of the log by putting a sink in place that
 * keeps lines in memory. The fixture installs a new sink before each of its tests and resets the
 * log afterwards, which is needed because a second install is refused. Tests write through the log
 * functions and then read the sink back.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace log = tidewell_desktop::log;

struct Captured {
  std::string line;
  std::string target;
};

// Keeps every formatted line together with the logger name it came through.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Captured> lines() {
    // Takes the mutex that base_sink holds while a message is delivered, and returns a copy that
    // stays valid once the lock is gone.
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // Runs with mutex_ already held by base_sink, so locking it here would deadlock. The logger name
  // is only a view into the message and is copied to outlive it.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    lines_.push_back({fmt::to_string(formatted), std::string(msg.logger_name.data(), msg.logger_name.size())});
  }
  void flush_() override {}

 private:
  std::vector<Captured> lines_;
};

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CaptureSink>();
    ASSERT_TRUE(log::install_with_sink(sink_).ok());
  }
  void TearDown() override { log::reset(); }
  std::shared_ptr<CaptureSink> sink_;
};

TEST_F(Log, LineHasTimestampAndLevelButNotTheTarget) {
  log::info("tidewell_desktop::shell_integration", "[ShellIntegration] hello world");
  log::warn("tidewell_desktop::tray", "careful");
  log::error("main", "broken");
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 3U);
  // Demands a UTC time with six fractional digits, then level and message. The dot does not match
  // a line feed, so the message has to be a single line.
  const std::regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (\S+) (.*)\n$)");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"info", "[ShellIntegration] hello world"}, {"warning", "careful"}, {"error", "broken"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i].line, m, shape)) << lines[i].line;
    EXPECT_EQ(m[1], expected[i].first);
    EXPECT_EQ(m[2], expected[i].second);
    // The target must not leak into the text; it is available only as the logger name checked
    // below.
    EXPECT_EQ(lines[i].line.find("tidewell_desktop::"), std::string::npos);
  }
  EXPECT_EQ(lines[0].target, "tidewell_desktop::shell_integration");
  EXPECT_EQ(lines[1].target, "tidewell_desktop::tray");
  EXPECT_EQ(lines[2].target, "main");
}

TEST_F(Log, DebugIsDropped) {
  log::debug("main", "noise");
  log::info("main", "signal");
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].line.find("signal"), std::string::npos);
}

TEST_F(Log, MessageIsNotAFormatString) {
  // Taken as a format string this would lack its arguments, so the braces and the percent sign
  // must come out unchanged.
  log::info("main", "{} {:d} %s");
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].line.ends_with(" {} {:d} %s\n")) << lines[0].line;
}

TEST_F(Log, SecondInstallFails) {
  const auto again = log::install_with_sink(std::make_shared<CaptureSink>());
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(again.error().message.empty());
  const auto standard = log::install();
  EXPECT_FALSE(standard.ok());
  // The first log stays in place.
  log::info("main", "still here");
  // Exactly one line also shows that the two refused installs wrote nothing to the first sink.
  EXPECT_EQ(sink_->lines().size(), 1U);
}

// Uses no fixture, so no sink is installed when the message is written. A null sink is refused
// with an error.
TEST(LogWithoutInstall, WritesAreDroppedQuietly) {
  log::info("main", "nobody listens");
  EXPECT_FALSE(log::install_with_sink(nullptr).ok());
}

}  // namespace
