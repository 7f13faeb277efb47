// Waits for a condition that another thread makes true, up to a bound that a loaded machine
// does not reach; returns as soon as it holds.
#pragma once

#include <chrono>
#include <thread>

namespace tidewell_desktop::testing {

template <class Predicate>
[[nodiscard]] bool poll_until(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tidewell_desktop::testing
