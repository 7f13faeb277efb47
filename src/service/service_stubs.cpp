// Placeholders until service management lands.
#include "service/applescript.hpp"
#include "service/service_detection.hpp"
#include "service/service_install.hpp"
#include "service/supervisor.hpp"

namespace tidewell_desktop {

// service_installed, elevated_service_install and spawn_supervisor also have definitions in their
// own sources, so an executable links either those or these; both together would define the same
// symbols twice.
std::string escape_applescript(std::string_view text) { return std::string(text); }
std::string shell_single_quote(std::string_view text) { return std::string(text); }
std::string shell_word_for_path(const std::filesystem::path& path) { return path.string(); }
bool confirm_dialog(std::string_view) { return false; }
// Answering false makes run_machine_uninstall stop at its first step, before the shared folder is
// touched.
bool confirm_uninstall_dialog(std::string_view) { return false; }
void notify(std::string_view) {}
bool run_privileged(std::string_view, std::string_view) { return false; }
bool service_installed(const SystemPaths&) { return false; }
bool elevated_service_install(const std::filesystem::path&, const SystemPaths&) { return false; }
Result<void> spawn_supervisor(const std::filesystem::path&) { return make_error("not built yet"); }

}  // namespace tidewell_desktop
