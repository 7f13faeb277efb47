#include "core/callback_guard.hpp"

#include <exception>

#include "core/log.hpp"

namespace tidewell_desktop {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::callback";

}  // namespace

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void log_callback_failure(std::string_view what) noexcept {
  try {
    log::error(kLogTarget, std::string(what) + " failed: " + current_exception_text());
  } catch (...) {
    // Out of memory for the line itself: the callback still returns.
  }
}

}  // namespace tidewell_desktop
