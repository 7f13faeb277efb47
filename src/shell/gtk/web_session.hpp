// Where the webview keeps what outlives a run: cookies (SQLite), local storage, IndexedDB and
// the other web data under $XDG_DATA_HOME/<application id>/, the cache under
// $XDG_CACHE_HOME/<application id>/, HTTP-authentication passwords in the keyring (WebKit's
// credential storage, where a keyring exists). And the sandbox launcher's instance folders,
// which WebKit leaves behind.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell::gtk {

struct WebSessionFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// The folders for `application_id` in the user's XDG data and cache folders.
[[nodiscard]] WebSessionFolders web_session_folders(std::string_view application_id);

// Moves a folder named after the program (`legacy_name`, where an earlier version let WebKit
// keep its data) to the application's, once: only when the new one does not exist yet.
void move_legacy_web_data(std::string_view legacy_name, const WebSessionFolders& folders);

// Answers HTTP authentication on `view` with the password the keyring kept for that server, so
// a person who chose to remember it is not asked again after a relaunch. WebKit itself only
// fills its dialog in with it. Only a server on this machine whose listening socket belongs to
// this user or root gets it unasked; a password the server has refused, none kept, or any other
// server leaves the question to WebKit's dialog, filled in. UI thread.
void use_remembered_passwords(WebKitWebView* view);

// The application's web data and cache folders made the person's alone (see make_owner_only):
// at start, and at exit for what WebKit wrote meanwhile (its files come with the process's
// umask, 0644 as a rule; inside the 0700 folders nobody else reaches them). UI thread.
void keep_web_session_private(std::string_view application_id);

// A web context whose data persists in the application's folders, made the person's alone
// first. An empty application id gives WebKit's defaults (tests that run side by side). UI thread.
[[nodiscard]] glib::Object<WebKitWebContext> make_persistent_web_context(std::string_view application_id,
                                                                         std::string_view legacy_name);

// The sandbox launcher's folders "webkit-<pid>-<n>" in `runtime_dir`/.flatpak: those of this
// process (`own_pid`, at exit) or those whose process is gone (at start). Never beyond the mount
// they are on: something mounted at or inside one stays, with what it holds (logged).
enum class LeftoverScope { ThisProcess, Stale };
void remove_sandbox_leftovers(const std::filesystem::path& runtime_dir, int own_pid, LeftoverScope scope);

// Where WebKit puts them: the user's runtime folder, or the cache folder without one.
[[nodiscard]] std::filesystem::path sandbox_runtime_dir();

}  // namespace tidewell_desktop::shell::gtk
