// Stand-in for `systemctl`: `is-enabled [--quiet] <unit>`, answered from the simulated systemd
// state under TW_STANDIN_STATE (systemd/enabled, systemd/disabled: one empty file per unit).
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "standin.hpp"

namespace {

// No state directory and no such file both give false, so the caller moves on to its next check.
// The error_code overload keeps a path that cannot be examined from throwing.
bool has_unit(std::string_view kind, const std::string& unit) {
  const auto dir = standin::systemd_state(kind);
  std::error_code ec;
  return dir && std::filesystem::exists(*dir / unit, ec);
}

}  // namespace

int main(int argc, char** argv) {
  standin::log_call("systemctl", argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "is-enabled") {
    std::cerr << "Unknown command verb " << (args.empty() ? "" : args[0]) << ".\n";
    standin::exit_now(1);
  }
  bool quiet = false;
  std::vector<std::string> units;
  // The quiet flag may stand before or after the unit. Other words count as units, even with a
  // leading dash: `is-enabled --now a` yields two and ends in the argument error below.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--quiet" || args[i] == "-q") {
      quiet = true;
    } else {
      units.push_back(args[i]);
    }
  }
  if (units.size() != 1) {
    std::cerr << "Too few or too many arguments.\n";
    standin::exit_now(1);
  }
  const auto& unit = units.front();
  // Checked first, so a unit with a file in both directories is reported as enabled.
  if (has_unit("enabled", unit)) {
    if (!quiet) std::cout << "enabled\n";
    standin::finish("TW_SYSTEMCTL_EXIT", 0);
  }
  if (has_unit("disabled", unit)) {
    if (!quiet) std::cout << "disabled\n";
    standin::finish("TW_SYSTEMCTL_EXIT", 1);
  }
  std::cerr << "Failed to get unit file state for " << unit << ": No such file or directory\n";
  standin::finish("TW_SYSTEMCTL_EXIT", 1);
}
