// Stand-in for the product's command-line helper `tidewell`.
//   service install [...]  writes the daemon's property list into TW_TIDEWELL_LAUNCH_DAEMONS_DIR
//                          (when set) and marks the service loaded (launchd) and its unit enabled
//                          (systemd) in TW_STANDIN_STATE (when set)
//   uninstall [...]        undoes both
//   service run            runs `sh -c "$TW_TIDEWELL_SERVICE_RUN_EXEC"` in its place when set
// Exits with TW_TIDEWELL_EXIT, else 0; a non-zero exit changes nothing.
// With TW_TIDEWELL_INSTALL_RUNS_SERVICE=1 an install also starts the daemon's program with
// `service run`, detached, as launchd does for a daemon that runs at load.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "standin.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

std::string label() { return standin::env("TW_TIDEWELL_LABEL").value_or("com.tidewell.agent"); }
std::string unit() { return standin::env("TW_TIDEWELL_UNIT").value_or("tidewell-agent.service"); }

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::filesystem::path> plist_path() {
  const auto dir = standin::env("TW_TIDEWELL_LAUNCH_DAEMONS_DIR");
  if (!dir || dir->empty()) return std::nullopt;
  return std::filesystem::path(*dir) / (label() + ".plist");
}

std::string daemon_program() {
  std::error_code ec;
  return standin::env("TW_TIDEWELL_PROGRAM").value_or(std::filesystem::read_symlink("/proc/self/exe", ec).string());
}

// Its own session, no terminal, nothing inherited on the standard streams: the daemon must not
// hold up whoever waits for the install's output. Nobody waits for it.
void start_daemon() {
  // launchd starts daemons afresh, not as part of the administrator run that installed them.
  ::unsetenv("TW_STANDIN_ELEVATED");
  std::string program = daemon_program();
  std::string service = "service";
  std::string run = "run";
  char* argv[] = {program.data(), service.data(), run.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  (void)posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

void install() {
  if (const auto plist = plist_path()) {
    std::error_code ec;
    std::filesystem::create_directories(plist->parent_path(), ec);
    const std::string program = daemon_program();
    std::ofstream out(*plist, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>Label</key>\n\t<string>" << xml_escape(label()) << "</string>\n"
        << "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" << xml_escape(program)
        << "</string>\n\t\t<string>service</string>\n\t\t<string>run</string>\n\t</array>\n"
        << "</dict>\n</plist>\n";
  }
  if (const auto loaded = standin::launchd_state("loaded")) standin::touch(*loaded / label());
  if (const auto enabled = standin::systemd_state("enabled")) standin::touch(*enabled / unit());
  if (standin::env("TW_TIDEWELL_INSTALL_RUNS_SERVICE").value_or("") == "1") start_daemon();
}

void uninstall() {
  std::error_code ec;
  if (const auto plist = plist_path()) std::filesystem::remove(*plist, ec);
  if (const auto loaded = standin::launchd_state("loaded")) std::filesystem::remove(*loaded / label(), ec);
  if (const auto enabled = standin::systemd_state("enabled")) std::filesystem::remove(*enabled / unit(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  standin::log_call("tidewell", argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto exit_knob = standin::env("TW_TIDEWELL_EXIT");
  const bool succeeds = !exit_knob || *exit_knob == "0";
  if (succeeds && args.size() >= 2 && args[0] == "service" && args[1] == "install") install();
  if (succeeds && !args.empty() && args[0] == "uninstall") uninstall();
  if (succeeds && args == std::vector<std::string>{"service", "run"}) {
    if (const auto command = standin::env("TW_TIDEWELL_SERVICE_RUN_EXEC")) {
      ::execl("/bin/sh", "sh", "-c", command->c_str(), static_cast<char*>(nullptr));
      standin::exit_now(127);
    }
  }
  standin::finish("TW_TIDEWELL_EXIT", 0);
}
