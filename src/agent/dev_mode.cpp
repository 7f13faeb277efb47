#include "agent/dev_mode.hpp"

#include <cstdlib>
#include <string>

#include "agent/utf8.hpp"

namespace tidewell_desktop {

bool dev_spawn_value_selects(const char* raw_value) { return raw_value != nullptr && is_valid_utf8(raw_value); }

bool dev_spawn_requested() {
  const std::string name(kSpawnSupervisorVariable);
  return dev_spawn_value_selects(std::getenv(name.c_str()));
}

}  // namespace tidewell_desktop
