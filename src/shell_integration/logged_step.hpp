// Runs one step of the folder's file-manager presence and logs its failure as one warning.
// Nothing a step throws gets past here: the callers are detached threads, and the next step
// must run whatever this one did.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/result.hpp"

namespace tidewell_desktop::shell_integration {

template <class Step>
void run_logged_step(std::string_view target, std::string_view head, Step&& step) {
  std::string error;
  try {
    const Result<void> result = step();
    if (result) return;
    error = result.error().message;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  try {
    log::warn(target, std::string(head) + error);
  } catch (...) {
    // Out of memory even for the line: the step's outcome is dropped.
  }
}

}  // namespace tidewell_desktop::shell_integration
