#include "agent/dev_mode.hpp"

#include <cstdlib>
#include <string>

#include "core/process.hpp"

namespace tidewell_desktop {

bool dev_spawn_value_selects(const char* raw_value) {
  if (raw_value == nullptr) return false;
  // Well-formed UTF-8 is exactly what the lossy decoding leaves unchanged.
  const std::string_view value(raw_value);
  return process::lossy_utf8(value) == value;
}

bool dev_spawn_requested() {
  const std::string name(kSpawnSupervisorVariable);
  return dev_spawn_value_selects(std::getenv(name.c_str()));
}

}  // namespace tidewell_desktop
