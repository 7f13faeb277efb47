// Waiting in a test while the default GLib main context does the work.
#pragma once

#include <chrono>
#include <functional>

namespace tidewell_desktop::testing {

inline constexpr std::chrono::milliseconds kBusTimeout{10000};

// Dispatches the default main context until `done` holds; false when the timeout passed first.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kBusTimeout);

// Dispatches the default main context for the given time.
void run_for(std::chrono::milliseconds duration);

}  // namespace tidewell_desktop::testing
