// One process-wide log: formatted lines on standard output, info and above, with a
// timestamp and the level. Every line carries the module target it was written under;
// the target is not printed but reaches every sink (tests read it).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace spdlog::sinks {
class sink;
}

namespace tidewell_desktop::log {

inline constexpr std::string_view kDefaultTarget = "tidewell_desktop";

enum class Level { Debug, Info, Warn, Error };

// Installs the standard-output log. Fails when a log is already installed.
Result<void> install();
// Installs a log that writes to the given sink instead (tests).
Result<void> install_with_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// Removes the installed log so a test binary can install another one.
void reset();

void write(Level level, std::string_view target, std::string_view message);

inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

}  // namespace tidewell_desktop::log
