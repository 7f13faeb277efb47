// Downloads a person asked for, and no others. A download is taken only when it comes from a
// window's page that a command grant admits there, its address is of that page's kind (an
// admitted origin, or a blob of one), no frame of another origin asked for it (its referrer),
// it was asked for within kDownloadGestureMoment of a person's input on the page's own document
// (not inside a frame; one download per input), and the window has a link to spare (the
// link-opening budget). A window runs kMaxDownloadsAtOnce at a time, fewer than WebKit's six
// connections per host, so its page can always reach the agent; the next kMaxQueuedDownloads
// wait and are asked for again as others end, the rest are refused with a notice. The file goes
// into the XDG download folder (never the home folder itself) under a cleaned, unused name,
// written as "<name>.part" and renamed when complete; a failed or cancelled one, or one cut off
// by the end of WebKit's network process, leaves nothing. The person is told by a desktop
// notification ("Show in Folder" opens the file manager on the file). Everything refused is
// logged, rate-limited. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/gtk/network_process_watch.hpp"
#include "shell/link_rate.hpp"
#include "shell/manifest.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::gtk {

// How long after the person's input on the page a download may be asked for: a click on a link,
// or a click handler that makes a file and saves it, is well within it; a script's later timer
// is not.
inline constexpr std::chrono::milliseconds kDownloadGestureMoment{500};
// Downloads running at once per window, and waiting behind them.
inline constexpr std::size_t kMaxDownloadsAtOnce = 3;
inline constexpr std::size_t kMaxQueuedDownloads = 16;

// The XDG download folder, or ~/Downloads where it is unset or the home folder itself.
[[nodiscard]] std::filesystem::path download_folder();

class Downloads {
 public:
  Downloads(GApplication* app, WebKitWebContext* context, std::vector<CapabilityGrant> grants);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  Downloads(Downloads&&) = delete;
  Downloads& operator=(Downloads&&) = delete;
  ~Downloads();

  // Watches the window's view for the gestures and frames its downloads come from.
  void attach(WebKitWebView* view, const std::string& label);

 private:
  struct Active {
    std::filesystem::path partial;
    std::filesystem::path final_path;
    bool failed = false;
    std::string failure;
  };

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data);
  static void on_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_finished(WebKitDownload* download, gpointer data);
  static void on_show_in_folder(GSimpleAction* action, GVariant* parameter, gpointer data);

  void refuse(WebKitDownload* download, const std::string& why);
  void admit(WebKitDownload* download, WebKitWebView* view);
  // Ends the window's part in a download: its slot goes to the next one waiting.
  void release_slot(WebKitWebView* view);
  void start_queued(WebKitWebView* view);
  void on_network_process_ended();
  void notify(const std::string& title, const std::string& body, std::uint64_t shown_file);

  GApplication* app_;
  WebKitWebContext* context_;
  std::vector<CapabilityGrant> grants_;
  GSimpleAction* action_;
  gulong started_handler_;
  std::map<WebKitDownload*, Active> active_;
  // Downloads the window asked for again from its queue, admitted as they start.
  std::set<WebKitDownload*> resumed_;
  bool resuming_ = false;
  NetworkProcessWatch network_process_;
  std::map<std::uint64_t, std::filesystem::path> completed_;
  std::uint64_t next_completed_ = 1;
  // The action is reachable over the session bus too: another process may not flood the
  // file manager through it.
  LinkRate show_in_folder_rate_;
  RefusalLog refusal_log_;
};

}  // namespace tidewell_desktop::shell::gtk
