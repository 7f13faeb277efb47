/*
 * Works out an application's web data and cache folders from its id, renames older data into them,
 * restricts them to their owner, and only then opens a web context that keeps its data and cookies
 * there. Separately, a view can be given a handler that answers HTTP authentication from a stored
 * password, but only towards a loopback server run by this user or root. A third part deletes
 * sandbox folders according to the pid in their names. None of the folder steps returns an error:
 * what fails is at most logged.
 */
#include "shell/gtk/web_session.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <optional>
#include <system_error>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "shell/gtk/file_descriptor.hpp"
#include "shell/gtk/listening_socket_owner.hpp"
#include "shell/gtk/loopback_address.hpp"
#include "shell/gtk/owner_only_folder.hpp"
#include "shell/gtk/tree_removal.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::session";
constexpr const char* kCookieFile = "cookies.sqlite";

// The pid of a folder named "webkit-<pid>-<n>", or nothing for any other name.
std::optional<int> leftover_pid(std::string_view name) {
  // "webkit-4312-0" leaves "4312-0" once the prefix is off, with the dash at 4, so the pid is
  // 4312. "webkit-4312", "webkit--1" and "webkit-4312-" are turned down for a missing dash, pid or
  // number.
  constexpr std::string_view kPrefix = "webkit-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  int pid = 0;
  const auto pid_text = name.substr(0, dash);
  // from_chars stops at the first non-digit without an error, so "12a" would pass as 12 if the end
  // were not compared. A number too large for int does give an error. Zero is refused because
  // kill() takes it as the caller's whole process group.
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return pid;
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so ESRCH alone counts as gone.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The kept password goes unasked only to a local server this user or root runs: the agent's port
// may be taken by any local user while the agent is down, and a remote server is not the agent.
bool served_by_this_user(WebKitAuthenticationRequest* request) {
  const char* host = webkit_authentication_request_get_host(request);
  const auto port = webkit_authentication_request_get_port(request);
  // The range is checked before the cast below narrows the port to 16 bits, where 65616 would turn
  // into 80.
  if (host == nullptr || !is_loopback_host(host) || port == 0 || port > 65535) return false;
  return loopback_port_served_by(static_cast<std::uint16_t>(port), ::getuid());
}

gboolean on_authenticate(WebKitWebView* /*view*/, WebKitAuthenticationRequest* request, gpointer /*unused*/) {
  return guarded(FALSE, "An authentication request", [&]() -> gboolean {
    // A password cannot answer certificate and trust questions; returning FALSE leaves them to
    // WebKit.
    switch (webkit_authentication_request_get_scheme(request)) {
      case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
      case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
      case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
        return FALSE;
      default:
        break;
    }
    // A retry means the server has already refused what was sent, so the same password is not
    // offered again.
    if (webkit_authentication_request_is_retry(request) != FALSE) return FALSE;
    // The credential is a copy owned here: every path past the null check has to reach the free
    // below.
    WebKitCredential* kept = webkit_authentication_request_get_proposed_credential(request);
    if (kept == nullptr) return FALSE;
    const bool kept_password = webkit_credential_has_password(kept) != FALSE;
    const bool usable = kept_password && served_by_this_user(request);
    if (usable) {
      webkit_authentication_request_authenticate(request, kept);
      log::info(kLogTarget, "Signed in to a web server with a password kept in the keyring");
    } else if (kept_password) {
      // WebKit's dialog comes up filled in: the person decides.
      log::info(kLogTarget,
                "Not sending a password kept in the keyring by itself: the server asking is not one this user or "
                "root runs on this machine");
    }
    webkit_credential_free(kept);
    // TRUE tells WebKit the request has been answered; FALSE makes it go on to its own dialog.
    return usable ? TRUE : FALSE;
  });
}

}  // namespace

// An empty id would name the user's entire data and cache folders, so the callers in this file
// return early on one.
WebSessionFolders web_session_folders(std::string_view application_id) {
  return {fs::path(g_get_user_data_dir()) / application_id, fs::path(g_get_user_cache_dir()) / application_id};
}

void move_legacy_web_data(std::string_view legacy_name, const WebSessionFolders& folders) {
  if (legacy_name.empty()) return;
  // Data and cache are judged separately, so one may move while the other stays. Each source is a
  // sibling of its target, which makes a plain rename enough in the usual case.
  const std::pair<fs::path, fs::path> moves[] = {
      {folders.data.parent_path() / legacy_name, folders.data},
      {folders.cache.parent_path() / legacy_name, folders.cache},
  };
  for (const auto& [from, to] : moves) {
    std::error_code error;
    // Only a real folder of ours, and never over data the application already has.
    if (!fs::is_directory(fs::symlink_status(from, error)) || fs::exists(fs::symlink_status(to, error))) continue;
    // Sets or clears the error itself, so whatever the status checks above left in it does not
    // count.
    fs::rename(from, to, error);
    if (error) {
      log::warn(kLogTarget,
                "Could not move the web data folder " + from.string() + " to " + to.string() + ": " + error.message());
    } else {
      log::info(kLogTarget, "Moved the web data folder " + from.string() + " to " + to.string());
    }
  }
}

void use_remembered_passwords(WebKitWebView* view) {
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
}

glib::Object<WebKitWebContext> make_persistent_web_context(std::string_view application_id,
                                                           std::string_view legacy_name) {
  if (application_id.empty()) return glib::Object<WebKitWebContext>::adopt(webkit_web_context_new());
  const auto folders = web_session_folders(application_id);
  // Has to come before anything that could create the new folders: the move gives way to a target
  // that already exists, even an empty one, and the old data would stay behind.
  move_legacy_web_data(legacy_name, folders);
  keep_web_session_private(application_id);
  const std::string data = folders.data.string();
  const std::string cache = folders.cache.string();
  const auto manager = glib::Object<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Passwords of HTTP authentication go to the keyring when there is one; WebKit then offers
  // to remember them.
  webkit_website_data_manager_set_persistent_credential_storage_enabled(manager.get(), TRUE);
  // The context holds its own reference to the manager, so the local handle may go when this
  // function returns.
  auto context = glib::Object<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  const std::string cookies = (folders.data / kCookieFile).string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

void keep_web_session_private(std::string_view application_id) {
  if (application_id.empty()) return;
  const auto folders = web_session_folders(application_id);
  // A failure on one folder is logged and the other is still handled.
  for (const auto& folder : {folders.data, folders.cache}) {
    if (auto made = make_owner_only(folder); !made) {
      log::warn(kLogTarget, "Web data may be readable by others: " + made.error().message);
    }
  }
}

void remove_sandbox_leftovers(const fs::path& runtime_dir, int own_pid, LeftoverScope scope) {
  const fs::path folder = runtime_dir / ".flatpak";
  // O_NOFOLLOW refuses a symbolic link in place of the folder, and the open descriptor pins the
  // folder that the removals below work in. Without such a folder there is nothing to do.
  const FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd.ok()) return;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto pid = leftover_pid(name);
    if (!pid) continue;
    // With own_pid 4312, ThisProcess takes "webkit-4312-0" and nothing of other pids, while Stale
    // takes "webkit-4100-1" once 4100 is gone and never a folder of this process. If 4100 has
    // since been given to a new process, its folder stays.
    const bool ours = scope == LeftoverScope::ThisProcess && *pid == own_pid;
    const bool stale = scope == LeftoverScope::Stale && *pid != own_pid && process_gone(*pid);
    if (!ours && !stale) continue;
    // One removal can report both mounts and errors; neither stops the loop from going on to the
    // next folder.
    const auto removal = remove_tree_on_its_mount(folder_fd.get(), name, it->path().string());
    for (const auto& mount : removal.kept_mounts) {
      log::warn(kLogTarget, "Left " + mount + " and what it holds alone: something is mounted there");
    }
    for (const auto& failed : removal.errors) log::warn(kLogTarget, "Could not remove " + failed);
  }
}

fs::path sandbox_runtime_dir() { return g_get_user_runtime_dir(); }

}  // namespace tidewell_desktop::shell::gtk
