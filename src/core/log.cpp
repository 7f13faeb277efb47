/*
 * Keeps one shared sink and a cache of loggers, one per target name, that feed it. An install call
 * configures the sink and publishes it; write then looks up or creates the logger for its target
 * and sends the line through it. Before an install, and again after reset, write returns without
 * output.
 */
#include "core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace tidewell_desktop::log {
namespace {

// The mutex guards both members. A null sink means no log is installed.
struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State s;
  return s;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

bool colour_wanted() {
  // Any non-empty value turns colour off, so NO_COLOR=0 does too.
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

}  // namespace

Result<void> install_with_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (!sink) return make_error("no log sink given");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.sink) return make_error("a global default log has already been set");
  try {
    // The pattern ends the time with a literal Z, which is true only because the formatter is told
    // to use UTC.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v",
                                                                     spdlog::pattern_time_type::utc));
    sink->set_level(spdlog::level::info);
    // Published last, so an exception above leaves no log installed and a later install can
    // succeed.
    s.sink = std::move(sink);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  return {};
}

Result<void> install() {
  try {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        colour_wanted() ? spdlog::color_mode::always : spdlog::color_mode::never);
    return install_with_sink(std::move(sink));
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

void reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Cached loggers hold the old sink and would keep writing to it after a new install.
  s.loggers.clear();
  s.sink.reset();
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    if (!s.sink) return;
    auto it = s.loggers.find(target);
    if (it == s.loggers.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), s.sink);
      created->set_level(spdlog::level::info);
      created->flush_on(spdlog::level::info);
      it = s.loggers.emplace(std::string(target), std::move(created)).first;
    }
    // The copy keeps the logger alive if reset runs meanwhile, and lets the slow output happen
    // outside the lock.
    logger = it->second;
  }
  try {
    // Passing the message as an argument keeps braces in it from being read as format fields.
    logger->log(to_spdlog(level), "{}", message);
  } catch (...) {
    // A log line that cannot be written is dropped; logging never fails its caller.
  }
}

}  // namespace tidewell_desktop::log
