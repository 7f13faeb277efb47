/*
 * Pumps the default GLib main context by polling, so callbacks run on the thread that waits.
 */
#include "support/main_loop.hpp"

#include <glib.h>

#include <thread>

namespace tidewell_desktop::testing {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Pauses only when no source was ready, so pending events are dispatched without delay.
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void run_for(std::chrono::milliseconds duration) {
  (void)run_until([] { return false; }, duration);
}

}  // namespace tidewell_desktop::testing
