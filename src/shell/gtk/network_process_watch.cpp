/*
 * Finds WebKit's network processes in a snapshot of /proc, searched downwards from this process.
 * The snapshot serves two uses: comparing the processes' open descriptors with a path, and holding
 * a pidfd on each as a GLib source. The first pidfd to turn readable drops the whole set before
 * the callback runs, so a successful watch() leads to one callback at most and has to be called
 * again to follow later processes.
 */
#include "shell/gtk/network_process_watch.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/callback_guard.hpp"
#include "core/log.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::downloads";
// The kernel keeps 15 characters of a process name.
constexpr std::string_view kNetworkProcessName = "WebKitNetworkPr";
// This process, a sandbox launcher and what it starts.
constexpr int kSearchDepth = 3;

struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
};

std::map<pid_t, ProcessInfo> processes() {
  std::map<pid_t, ProcessInfo> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto pid_text = it->path().filename().string();
    // Only all-digit entries are processes, which also keeps std::stol below from throwing on
    // other names.
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses; it ends at the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) continue;
    // "42 (a) b) S 7 ..." is stored under 42 with parent 7 and name "a) b".
    found[static_cast<pid_t>(std::stol(pid_text))] = {parent, line.substr(open + 1, close - open - 1)};
  }
  return found;
}

std::vector<pid_t> network_processes() {
  const auto all = processes();
  std::vector<pid_t> level = {::getpid()};
  std::vector<pid_t> found;
  // Depth 0 looks at this process's children, so three rounds reach its great-grandchildren.
  for (int depth = 0; depth < kSearchDepth && !level.empty(); ++depth) {
    std::vector<pid_t> next;
    for (const auto& [pid, info] : all) {
      if (std::find(level.begin(), level.end(), info.parent) == level.end()) continue;
      if (info.name == kNetworkProcessName) {
        found.push_back(pid);
      } else {
        // Only processes that do not match are searched further down.
        next.push_back(pid);
      }
    }
    level = std::move(next);
  }
  return found;
}

}  // namespace

bool network_process_holds(const std::filesystem::path& file) {
  std::error_code error;
  // The links under /proc show resolved absolute paths, so the wanted path is resolved before
  // comparing.
  const auto wanted = std::filesystem::weakly_canonical(file, error);
  if (error) return false;
  for (const pid_t pid : network_processes()) {
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
      // Kept apart from the loop's error, so a descriptor closed meanwhile does not end the scan.
      std::error_code unreadable;
      if (std::filesystem::read_symlink(it->path(), unreadable) == wanted) return true;
    }
    error.clear();
  }
  return false;
}

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> on_ended) : on_ended_(std::move(on_ended)) {}

NetworkProcessWatch::~NetworkProcessWatch() { stop(); }

bool NetworkProcessWatch::watch() {
  if (!watched_.empty()) return true;
  for (const pid_t pid : network_processes()) {
    // The syscall itself: glibc's wrapper header is not usable from C++ here.
    const auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The process may have ended since the snapshot.
    if (pidfd < 0) continue;
    watched_.push_back({pidfd, g_unix_fd_add(pidfd, G_IO_IN, on_readable, this)});
  }
  return !watched_.empty();
}

void NetworkProcessWatch::stop() {
  for (const auto& watched : watched_) {
    // The source goes before its descriptor is closed, or the main loop could poll a closed or
    // reused number.
    g_source_remove(watched.source);
    ::close(watched.pidfd);
  }
  watched_.clear();
}

gboolean NetworkProcessWatch::on_readable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  return guarded(G_SOURCE_REMOVE, "The network process's end", [&]() -> gboolean {
    auto* self = static_cast<NetworkProcessWatch*>(data);
    // A pidfd turns readable when its process has ended; whichever it was, the downloads in
    // flight were its.
    self->stop();
    log::warn(kLogTarget, "WebKit's network process ended");
    // The set is already empty here, so the callback may call watch() to search anew.
    self->on_ended_();

    return G_SOURCE_REMOVE;
  });
}

}  // namespace tidewell_desktop::shell::gtk
