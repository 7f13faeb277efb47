// Menu accelerators as pages write them ("CmdOrCtrl+Shift+S"): modifiers, then one key.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tidewell_desktop::shell::command_core {

struct Accelerator {
  bool control = false;  // CmdOrCtrl is Control here and Command on macOS
  bool shift = false;
  bool alt = false;
  bool super = false;
  // X keysym name of the key ("s", "F5", "Return", "comma").
  std::string key;
};

[[nodiscard]] Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace tidewell_desktop::shell::command_core
