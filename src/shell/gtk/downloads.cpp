/*
 * Follows each download from the navigation that led to it to the finished file. Per view, a Watch
 * collects recent input and the navigations tied to it; on_started checks a new download against
 * that record and the grants, then admits, queues or refuses it. An admitted download lives in
 * active_, where on_decide_destination fills in its paths, on_failed only records a reason, and
 * on_finished does the rename or the cleanup and passes the slot on. When the network process
 * ends, on_network_process_ended does that closing work instead. Finished files stay in completed_
 * under an id that the notification's button sends back to on_show_in_folder.
 */
#include "shell/gtk/downloads.hpp"

#include <fcntl.h>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <system_error>

#include "core/callback_guard.hpp"
#include "core/log.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/download_names.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/user_activation.hpp"
#include "shell/origin_grant.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::downloads";
constexpr const char* kActionName = "tidewell-show-download";
constexpr const char* kWatchKey = "tidewell-download-watch";
// Navigations asked for right after a person's input, kept for the download they may become.
constexpr std::size_t kRememberedGestures = 16;
// Completed downloads whose "Show in Folder" still works.
constexpr std::size_t kRememberedFiles = 100;
// WebKit writes a download beside its destination under this suffix and renames it at the end.
constexpr std::string_view kWebKitPartialSuffix = ".wkdownload";

// A navigation that may become a download, and the person's input it followed.
struct Gesture {
  std::string uri;
  std::uint64_t input = 0;
};

// Download state of one view, stored on the view itself and freed with it. The label is what the
// grants are checked against, together with an origin.
struct Watch {
  std::string label;
  std::deque<Gesture> gestures{};
  // The latest input the page's own document saw (not one of its frames), and the latest one a
  // download was taken for.
  std::uint64_t input_on_page = 0;
  std::uint64_t input_spent = 0;
  // Goes up in admit and down in release_slot; the two must stay paired, or the window loses a
  // slot for good.
  std::size_t running = 0;
  // Addresses only: the download that asked was cancelled, so nothing else of its request survives
  // the wait.
  std::deque<std::string> queued{};
};

// Null for a null view and for one that attach never saw. Callers depend on both, since a download
// can outlast its view.
Watch* watch_of(WebKitWebView* view) {
  return view == nullptr ? nullptr : static_cast<Watch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

// The top frame's input world says that the person's latest input landed on the page itself.
void on_page_input(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* /*result*/, gpointer data) {
  // The message only says that input happened; which input it was comes from latest_user_input.
  // One that arrives more than 500 ms after that input is not credited to the page.
  guarded("Noting input on the page", [&] {
    auto* view = WEBKIT_WEB_VIEW(data);
    auto* watch = watch_of(view);
    const auto input = latest_user_input(view);
    if (watch == nullptr || !input) return;
    if (std::chrono::steady_clock::now() - input->at <= kDownloadGestureMoment) watch->input_on_page = input->serial;
  });
}

// A download is told from its navigation only by its address: each navigation asked for right
// after the person's input on the page is kept with that input.
void note_navigation(WebKitWebView* view, Watch& watch, WebKitNavigationAction* action) {
  // Returning early leaves no record, so a download that comes of this navigation later finds no
  // match in take_gesture and is refused.
  if (webkit_navigation_action_is_user_gesture(action) == FALSE) return;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) return;
  std::optional<std::uint64_t> input;
  if (webkit_navigation_action_is_redirect(action) != FALSE) {
    // A redirect comes a server's answer later, on behalf of the navigation before it.
    if (!watch.gestures.empty()) input = watch.gestures.back().input;
  } else if (const auto latest = latest_user_input(view);
             latest && latest->serial == watch.input_on_page &&
             std::chrono::steady_clock::now() - latest->at <= kDownloadGestureMoment) {
    // The latest input counts only if on_page_input marked the same serial. A click inside a frame
    // gets a newer serial that input_on_page does not have, so it lends nothing here.
    input = latest->serial;
  }
  // An input that already paid for a download is not recorded again. With input_spent at 7, a
  // navigation tied to input 7 is dropped and one tied to input 8 is kept.
  if (!input || *input <= watch.input_spent) return;
  // The oldest entry makes room, so the list stays at 16 however many navigations follow.
  if (watch.gestures.size() == kRememberedGestures) watch.gestures.pop_front();
  watch.gestures.push_back({uri, *input});
}

// One download per input, and only for input on the page still shown.
bool take_gesture(WebKitWebView* view, Watch& watch, const std::string& uri) {
  // The address must match exactly, which is why redirects are recorded under their own address as
  // well.
  const auto found = std::find_if(watch.gestures.begin(), watch.gestures.end(), [&](const Gesture& g) {
    return g.uri == uri && g.input > watch.input_spent && user_input_on_page_shown(view, g.input);
  });
  if (found == watch.gestures.end()) return false;
  watch.input_spent = found->input;
  // Drops every navigation of this input or an earlier one. With entries for inputs 4, 4 and 5,
  // taking a 4 leaves only the 5, while taking the 5 leaves none.
  std::erase_if(watch.gestures, [&](const Gesture& g) { return g.input <= watch.input_spent; });
  return true;
}

// The origin of the document that asked for a download, from its referrer; empty without one.
std::string referrer_origin(WebKitURIRequest* request) {
  // There are no headers when the request is not an HTTP one, so null here counts as having no
  // referrer.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referrer != nullptr ? url_origin(referrer) : std::string();
}

// The origin a download's address belongs to: its own, or for a blob the one inside it.
std::string download_origin(const std::string& uri) {
  // A blob address has its creator's whole address after the prefix, so cutting these five
  // characters leaves something url_origin can read.
  constexpr std::string_view kBlob = "blob:";
  if (std::string_view(uri).starts_with(kBlob)) return url_origin(uri.substr(kBlob.size()));
  return url_origin(uri);
}

// Looks at the link itself, not its target, so a dangling symlink counts as a name in use.
bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Used for cleanup, where a file that is already gone is no error and any other failure is dropped
// instead of thrown.
void remove_quietly(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

// Empty when the path cannot be turned into a URI; on_show_in_folder checks for that before asking
// the file manager.
std::string file_uri(const fs::path& path) {
  glib::Error error;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, error.out());
  if (uri == nullptr) return {};
  std::string out = uri;
  g_free(uri);
  return out;
}

// Renames without ever replacing a file that appeared meanwhile.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step and reports a taken target as EEXIST, the one error
  // on_finished answers with another name.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void open_folder_uri(const char* uri) {
  // Asynchronous, so the UI thread does not wait for a file manager to start. The callback needs
  // no Downloads object and may run after it is gone.
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        guarded("Opening the download folder's outcome", [&] {
          glib::Error error;
          if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
            log::warn(kLogTarget, "Could not open the download folder: " + glib::error_text(error));
          }
        });
      },
      nullptr);
}

// A partial file and WebKit's own beside it.
void remove_partial_files(const fs::path& partial) {
  // An empty path means no destination was chosen. Without this return, the suffix alone would
  // name a file called ".wkdownload" in the working directory.
  if (partial.empty()) return;
  remove_quietly(partial);
  remove_quietly(partial.string() + std::string(kWebKitPartialSuffix));
}

}  // namespace

fs::path download_folder() {
  const fs::path home = g_get_home_dir();
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder = special != nullptr ? fs::path(special) : fs::path();
  std::error_code error;
  // equivalent() sees through symlinks but needs paths that exist. The textual comparison covers
  // the rest, such as "/home/./u" against "/home/u". The error argument keeps a missing folder
  // from throwing.
  if (folder.empty() || fs::equivalent(folder, home, error) || folder.lexically_normal() == home.lexically_normal()) {
    folder = home / "Downloads";
  }
  return folder;
}

// The action takes a uint64, the id of a file in completed_, and lives in the application's action
// map, where a notification button can reach it after its window has closed.
Downloads::Downloads(GApplication* app, WebKitWebContext* context, std::vector<CapabilityGrant> grants)
    : app_(app),
      context_(context),
      grants_(std::move(grants)),
      action_(g_simple_action_new(kActionName, G_VARIANT_TYPE_UINT64)),
      started_handler_(g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this)),
      network_process_([this] { on_network_process_ended(); }) {
  g_signal_connect(action_, "activate", G_CALLBACK(on_show_in_folder), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_));
}

Downloads::~Downloads() {
  // Disconnected before any cancelling, so that no new download reaches an object being torn down.
  g_signal_handler_disconnect(context_, started_handler_);
  g_action_map_remove_action(G_ACTION_MAP(app_), kActionName);
  g_signal_handlers_disconnect_by_data(action_, this);
  g_object_unref(action_);
  for (auto& [download, active] : active_) {
    // Cancelling makes WebKit emit "failed" and "finished". With the handlers gone first, neither
    // changes active_ during this loop, and the partial files are removed here instead.
    g_signal_handlers_disconnect_by_data(download, this);
    webkit_download_cancel(download);
    remove_partial_files(active.partial);
    g_object_unref(download);
  }
  // These never reached on_started, so the reference start_queued kept for each is still held.
  for (auto* download : resumed_) g_object_unref(download);
}

void Downloads::attach(WebKitWebView* view, const std::string& label) {
  // The view owns the Watch and deletes it when it is finalized, along with any addresses still
  // queued.
  g_object_set_data_full(G_OBJECT(view), kWatchKey, new Watch{label},
                         [](gpointer data) { delete static_cast<Watch*>(data); });
  // Connected without user data: the handler is static and finds all its state through the view's
  // Watch.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string script = page_input_script();
  // Top frame only, in a script world of its own: input inside a frame sends no message, and the
  // page's scripts do not share globals with this one.
  const glib::Handle<WebKitUserScript, webkit_user_script_unref> input_script(
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageInputWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, input_script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kPageInputHandlerName, kPageInputWorld);
  const std::string signal = std::string("script-message-received::") + kPageInputHandlerName;
  // Tied to the view's lifetime, because the content manager can outlive the view that
  // on_page_input receives as its data.
  g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_page_input), view, GConnectFlags{});
}

gboolean Downloads::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer /*self*/) {
  return guarded_or(
      [&]() -> gboolean {
        // The fallback turns the decision down and reports it handled, so an error here cannot let
        // a frame's download through.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      },
      "The download policy",
      [&]() -> gboolean {
        auto* watch = watch_of(view);
        if (watch == nullptr) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          note_navigation(
              view, *watch,
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
          // Navigations are only noted. FALSE leaves the decision to the other handlers and to
          // WebKit's default.
          return FALSE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A frame's response that it cannot show would become a download: frames never download.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE) return FALSE;
        // WebKit suggests a filename only when the response has a Content-Disposition header. Such
        // a response is refused in a frame even if its type could be displayed.
        const bool attachment = webkit_uri_response_get_suggested_filename(
                                    webkit_response_policy_decision_get_response(response)) != nullptr;
        if (!attachment && webkit_response_policy_decision_is_mime_type_supported(response) != FALSE) return FALSE;
        webkit_policy_decision_ignore(decision);
        log::warn(kLogTarget, "Refused a download from a frame inside the page");
        return TRUE;
      });
}

// A refused download was never admitted, so none of the handlers here are connected to it and
// cancelling it causes no notice. Only the logging is limited; the cancelling happens each time.
void Downloads::refuse(WebKitDownload* download, const std::string& why) {
  webkit_download_cancel(download);
  switch (refusal_log_.count(RefusalLog::Clock::now())) {
    case RefusalLog::Verdict::Log:
      return log::warn(kLogTarget, "Refused a download: " + why);
    case RefusalLog::Verdict::LogQuietFromNow:
      return log::warn(kLogTarget, "Refusing more downloads without logging them for a minute");
    case RefusalLog::Verdict::Quiet:
      return;
  }
}

// The order of the checks matters: the origin checks cost nothing, take_gesture spends the
// person's input, and take_link_slot spends from the link budget. A download refused on its origin
// therefore leaves both untouched.
void Downloads::on_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer data) {
  guarded("A download's start", [&] {
    auto* self = static_cast<Downloads*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    // One the window asked for again from its queue: the person's rules were met the first time.
    if (self->resuming_ || self->resumed_.contains(download)) {
      // Drops the reference start_queued kept; admit takes its own. The set holds nothing for a
      // download that starts while resuming_ is set.
      if (self->resumed_.erase(download) > 0) g_object_unref(download);
      self->admit(download, view);
      return;
    }
    auto* watch = watch_of(view);
    if (watch == nullptr) {
      self->refuse(download, "it belongs to no window");
      return;
    }
    // The page showing now, not the one that showed when the navigation began: both it and the
    // download's address need a grant.
    const char* page = webkit_web_view_get_uri(view);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = webkit_uri_request_get_uri(request);
    const std::string uri = address != nullptr ? address : "";
    if (page == nullptr || !any_grant_admits(self->grants_, watch->label, url_origin(page))) {
      self->refuse(download, "the page showing is not the application's");
      return;
    }
    const std::string origin = download_origin(uri);
    if (origin.empty() || !any_grant_admits(self->grants_, watch->label, origin)) {
      self->refuse(download, "its address is not the application's");
      return;
    }
    // A frame of another origin that moves the window to a download names itself as referrer
    // (or sends none, and then its click was no input on the page).
    if (const auto asked_by = referrer_origin(request);
        !asked_by.empty() && !any_grant_admits(self->grants_, watch->label, asked_by)) {
      self->refuse(download, "a frame of another origin asked for it");
      return;
    }
    if (!take_gesture(view, *watch, uri)) {
      self->refuse(download, "no person asked for it on the page");
      return;
    }
    if (!take_link_slot(view)) {
      self->refuse(download, "too many in quick succession");
      return;
    }
    if (watch->running >= kMaxDownloadsAtOnce) {
      // Waiting, it holds no connection: it is asked for again when its turn comes.
      const std::string method =
          webkit_uri_request_get_http_method(request) != nullptr ? webkit_uri_request_get_http_method(request) : "GET";
      // Only the address is kept, and asking for it again sends a GET, so any other method would
      // come back as a different request. With 3 running and 16 waiting, the next download is
      // refused.
      if (watch->queued.size() < kMaxQueuedDownloads && method == "GET") {
        webkit_download_cancel(download);
        watch->queued.push_back(uri);
        log::info(kLogTarget, "A download waits for one of the " + std::to_string(kMaxDownloadsAtOnce) +
                                  " running in the window to end");
        return;
      }
      self->refuse(download, "too many at once");
      self->notify("Download refused",
                   "Too many downloads at once (" + std::to_string(kMaxDownloadsAtOnce) + " running, " +
                       std::to_string(watch->queued.size()) + " waiting); try again when some are done",
                   0);
      return;
    }
    self->admit(download, view);
  });
}

// The common entry for new and resumed downloads. The reference taken for the key in active_ is
// given back in on_finished, on_network_process_ended or the destructor, whichever comes first.
void Downloads::admit(WebKitDownload* download, WebKitWebView* view) {
  if (auto* watch = watch_of(view)) ++watch->running;
  (void)network_process_.watch();
  active_.emplace(WEBKIT_DOWNLOAD(g_object_ref(download)), Active{});
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
}

void Downloads::release_slot(WebKitWebView* view) {
  auto* watch = watch_of(view);
  if (watch == nullptr) return;
  // The check keeps the unsigned count from wrapping around to a huge number, which would block
  // the window's downloads from then on.
  if (watch->running > 0) --watch->running;
  start_queued(view);
}

void Downloads::start_queued(WebKitWebView* view) {
  auto* watch = watch_of(view);
  while (watch != nullptr && watch->running < kMaxDownloadsAtOnce && !watch->queued.empty()) {
    const std::string uri = std::move(watch->queued.front());
    watch->queued.pop_front();
    // Set only around the call, for a start signalled before the new pointer is known here. A
    // later start is recognised through resumed_.
    resuming_ = true;
    WebKitDownload* download = webkit_web_view_download_uri(view, uri.c_str());
    resuming_ = false;
    if (download == nullptr) continue;
    // Not started yet: admitted when it is.
    if (!active_.contains(download)) {
      resumed_.insert(download);
    } else {
      // on_started already ran inside the call and admit holds its own reference, so the one
      // returned here is surplus.
      g_object_unref(download);
    }
  }
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  return guarded_or(
      [&]() -> gboolean {
        webkit_download_cancel(download);
        return TRUE;
      },
      "A download's destination",
      [&]() -> gboolean {
        auto* self = static_cast<Downloads*>(data);
        const auto found = self->active_.find(download);
        if (found == self->active_.end()) return FALSE;
        const fs::path folder = download_folder();
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
          // Written before the cancel: on_failed keeps a reason that is already there, so the
          // person reads about the folder and not "cancelled".
          found->second.failure = "the download folder " + folder.string() + " cannot be made: " + error.message();
          webkit_download_cancel(download);
          return TRUE;
        }
        // A name is free when neither it nor its partial file is on disk or held by another download
        // in flight: a failed download removes its partial file, which must never be another's.
        const auto in_use = [&](const fs::path& path) {
          return exists_no_follow(path) ||
                 std::any_of(self->active_.begin(), self->active_.end(), [&](const auto& entry) {
                   return entry.second.final_path == path || entry.second.partial == path;
                 });
        };
        // Both names have to be free: "a.zip" is passed over if either "a.zip" or its partial name
        // is taken. A missing suggestion goes in as an empty string.
        const std::string name = unique_download_name(
            clean_download_name(suggested != nullptr ? suggested : ""), [&](const std::string& candidate) {
              return in_use(folder / candidate) || in_use(folder / (candidate + std::string(kPartialSuffix)));
            });
        // Recording both paths reserves them. Neither file need exist yet, so another download
        // choosing its name now sees them only through active_.
        found->second.final_path = folder / name;
        found->second.partial = folder / (name + std::string(kPartialSuffix));
        // If something takes the partial name after the check, WebKit fails the download and does
        // not write over that file.
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, file_uri(found->second.partial).c_str());
        return TRUE;
      });
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  guarded("A download's failure", [&] {
    auto* self = static_cast<Downloads*>(data);
    const auto found = self->active_.find(download);
    if (found == self->active_.end()) return;
    // Only marks the entry. WebKit emits "finished" after "failed", and on_finished does the
    // cleanup and the telling for both outcomes.
    found->second.failed = true;
    if (found->second.failure.empty()) {
      const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
      found->second.failure = cancelled ? "cancelled" : (error != nullptr ? error->message : "unknown error");
    }
  });
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  guarded("A download's end", [&] {
    auto* self = static_cast<Downloads*>(data);
    const auto found = self->active_.find(download);
    if (found == self->active_.end()) return;
    // Moved out and erased before release_slot, which may start a queued download and add to
    // active_.
    Active active = std::move(found->second);
    self->active_.erase(found);
    g_signal_handlers_disconnect_by_data(download, self);
    self->release_slot(webkit_download_get_web_view(download));
    g_object_unref(download);

    const std::string name = active.final_path.filename().string();
    if (!active.failed && !active.partial.empty()) {
      fs::path target = active.final_path;
      // The first try uses the plain name, and each EEXIST moves on to the next number. After
      // numbers 1 to 1000 are taken too, or on any other error, the download counts as failed.
      for (unsigned n = 1; !rename_no_replace(active.partial, target); ++n) {
        if (errno != EEXIST || n > 1000) {
          active.failed = true;
          active.failure = std::error_code(errno, std::generic_category()).message();
          break;
        }
        target = active.final_path.parent_path() / numbered_download_name(name, n);
      }
      if (!active.failed) {
        log::info(kLogTarget, "Downloaded " + target.filename().string() + " into " + target.parent_path().string());
        // Ids only grow, so the first entry is the oldest: the 101st file pushes out id 1, whose
        // button then does nothing.
        if (self->completed_.size() == kRememberedFiles) self->completed_.erase(self->completed_.begin());
        const auto id = self->next_completed_++;
        self->completed_.emplace(id, target);
        self->notify("Download complete", target.filename().string(), id);
        return;
      }
    }
    // Nothing of a failed download stays behind, WebKit's own intermediate file included.
    remove_partial_files(active.partial);
    // Compares with the exact text on_failed sets, so the two must change together. A cancelled
    // download is logged without a notification.
    if (active.failure == "cancelled") {
      log::info(kLogTarget, "A download was cancelled");
      return;
    }
    log::warn(kLogTarget, "A download failed: " + active.failure);
    self->notify("Download failed", (name.empty() ? std::string() : name + ": ") + active.failure, 0);
  });
}

void Downloads::on_network_process_ended() {
  // WebKit ends the downloads the process ran neither as finished nor as failed. One whose file
  // a process still running writes was not the ended one's.
  std::map<WebKitDownload*, Active> cut_off;
  for (auto it = active_.begin(); it != active_.end();) {
    // A download with no destination yet has no file to check and counts as cut off.
    if (!it->second.partial.empty() &&
        network_process_holds(it->second.partial.string() + std::string(kWebKitPartialSuffix))) {
      ++it;
    } else {
      // The iterator moves on before its node is taken out. Sorting everything first matters
      // because release_slot, called below, can add to active_.
      cut_off.insert(active_.extract(it++));
    }
  }
  // Some downloads still run in a living process, so its end has to be watched for as well.
  if (!active_.empty()) (void)network_process_.watch();
  for (auto& [download, active] : cut_off) {
    g_signal_handlers_disconnect_by_data(download, this);
    remove_partial_files(active.partial);
    const std::string name = active.final_path.filename().string();
    log::warn(kLogTarget, "A download was cut off: WebKit's network process ended");
    notify("Download failed", (name.empty() ? std::string() : name + ": ") + "interrupted (the network process ended)",
           0);
    release_slot(webkit_download_get_web_view(download));
    g_object_unref(download);
  }
}

void Downloads::notify(const std::string& title, const std::string& body, std::uint64_t shown_file) {
  const auto note = glib::Object<GNotification>::adopt(g_notification_new(title.c_str()));
  g_notification_set_body(note.get(), body.c_str());
  if (const char* app_id = g_application_get_application_id(app_); app_id != nullptr) {
    const auto icon = glib::Object<GIcon>::adopt(g_themed_icon_new(app_id));
    g_notification_set_icon(note.get(), icon.get());
  }
  const std::string action = std::string("app.") + kActionName;
  // Ids in completed_ start at 1, which leaves 0 to mean that there is no file to show.
  if (shown_file != 0) {
    g_notification_add_button_with_target_value(note.get(), "Show in Folder", action.c_str(),
                                                g_variant_new_uint64(shown_file));
  }
  // Each its own: two sent in the same microsecond must not replace one another.
  static std::uint64_t sent = 0;
  const std::string id = "download-" + std::to_string(g_get_monotonic_time()) + "-" + std::to_string(++sent);
  g_application_send_notification(app_, id.c_str(), note.get());
}

void Downloads::on_show_in_folder(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
  guarded("Showing a download in its folder", [&] {
    auto* self = static_cast<Downloads*>(data);
    const auto found = self->completed_.find(g_variant_get_uint64(parameter));
    // An id that was dropped or never given out is ignored here, before it can use up any of the
    // rate allowance.
    if (found == self->completed_.end()) return;
    const auto verdict = self->show_in_folder_rate_.take(LinkRate::Clock::now());
    if (verdict != LinkRate::Verdict::Allowed) {
      if (verdict == LinkRate::Verdict::Refused) log::warn(kLogTarget, "Too many \"Show in Folder\" requests; refused");
      return;
    }
    const std::string file = file_uri(found->second);
    const std::string folder = file_uri(found->second.parent_path());
    // The file manager's own interface selects the file; without one the folder opens.
    GDBusConnection* bus = g_application_get_dbus_connection(self->app_);
    if (bus != nullptr && !file.empty()) {
      // ShowItems takes a list of URIs and a startup id; the null ends the list and the empty
      // string is the id.
      const gchar* items[] = {file.c_str(), nullptr};
      g_dbus_connection_call(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer uri) {
            guarded("The file manager's answer", [&] {
              glib::Error failure;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out());
              auto* folder_uri = static_cast<gchar*>(uri);
              if (reply != nullptr) {
                g_variant_unref(reply);
              } else {
                // An error, such as no file manager owning that bus name, falls back to opening
                // the folder without selecting the file.
                open_folder_uri(folder_uri);
              }
              g_free(folder_uri);
            });
          },
          g_strdup(folder.c_str()));
      return;
    }
    // Reached without a session bus connection, or when the file's path gave no URI.
    open_folder_uri(folder.c_str());
  });
}

}  // namespace tidewell_desktop::shell::gtk
