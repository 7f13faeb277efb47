// Stand-in for `launchctl`: `print system/<label>` and `print-disabled system`, answered from the
// simulated launchd state under TW_STANDIN_STATE (launchd/loaded, launchd/disabled,
// launchd/enabled: one empty file per label).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "standin.hpp"

namespace {

// The error_code overload keeps a failed lookup from throwing, so an unset state folder, a missing
// file and a filesystem error all count as not loaded.
bool has_label(std::string_view kind, const std::string& label) {
  const auto dir = standin::launchd_state(kind);
  std::error_code ec;
  return dir && std::filesystem::exists(*dir / label, ec);
}

// A missing folder adds nothing. Entries are written by assignment, so a label already in `into`
// from an earlier call takes the state of the later one.
void list_labels(std::string_view kind, std::string_view state, std::map<std::string, std::string>& into) {
  const auto dir = standin::launchd_state(kind);
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(*dir, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    into[entry.path().filename().string()] = std::string(state);
  }
}

}  // namespace

int main(int argc, char** argv) {
  standin::log_call("launchctl", argc, argv);
  const std::string sub = argc > 1 ? argv[1] : "";
  if (sub == "print" && argc == 3) {
    const std::string target = argv[2];
    constexpr std::string_view kDomain = "system/";
    // A target outside the system domain, such as "gui/501/x", is kept whole as the label and
    // falls through to the not-found answer, whatever the state folder holds.
    const bool in_system = std::string_view(target).starts_with(kDomain);
    const std::string label = in_system ? target.substr(kDomain.size()) : target;
    if (in_system && has_label("loaded", label)) {
      std::cout << target << " = {\n\tactive count = 1\n\tstate = running\n}\n";
      standin::finish("TW_LAUNCHCTL_PRINT_EXIT", 0);
    }
    std::cerr << "Could not find service \"" << label << "\" in domain for system\n";
    // No else is needed after the branch above, because finish does not return.
    standin::finish("TW_LAUNCHCTL_PRINT_EXIT", 113);
  }
  if (sub == "print-disabled" && argc == 3 && std::string_view(argv[2]) == "system") {
    // The map prints one line per label, sorted by name, whatever order the folders are read in.
    std::map<std::string, std::string> labels;
    // Order matters: "disabled" is listed second, so a label present in both folders is printed as
    // disabled.
    list_labels("enabled", "enabled", labels);
    list_labels("disabled", "disabled", labels);
    std::cout << "disabled services = {\n";
    for (const auto& [label, state] : labels) std::cout << "\t\"" << label << "\" => " << state << "\n";
    std::cout << "}\n";
    standin::finish("TW_LAUNCHCTL_PRINT_DISABLED_EXIT", 0);
  }
  std::cerr << "Unrecognized subcommand: " << sub << "\n";
  // Also reached when a known subcommand has the wrong number of arguments.
  standin::exit_now(64);
}
