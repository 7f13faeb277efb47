// Downloads a person asked for, and no others. A download is taken only when it comes from a
// window's page that a command grant admits there, its address is of that page's kind (an
// admitted origin, or a blob of one), it follows a person's gesture on that address, and the
// window has a link to spare (the link-opening budget). The file goes into the XDG download
// folder (never the home folder itself) under a cleaned, unused name, written as "<name>.part"
// and renamed when complete; a failed or cancelled one leaves nothing. The person is told by a
// desktop notification ("Show in Folder" opens the file manager on the file). Everything
// refused is logged, rate-limited. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell/link_rate.hpp"
#include "shell/manifest.hpp"
#include "shell/refusal_log.hpp"

namespace tidewell_desktop::shell::gtk {

// The XDG download folder, or ~/Downloads where it is unset or the home folder itself.
[[nodiscard]] std::filesystem::path download_folder();

class Downloads {
 public:
  Downloads(GApplication* app, WebKitWebContext* context, std::vector<CapabilityGrant> grants);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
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

  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);
  static void on_show_in_folder(GSimpleAction* action, GVariant* parameter, gpointer self);

  void refuse(WebKitDownload* download, const std::string& why);
  void notify(const std::string& title, const std::string& body, std::uint64_t shown_file);

  GApplication* app_;
  WebKitWebContext* context_;
  std::vector<CapabilityGrant> grants_;
  GSimpleAction* action_ = nullptr;
  gulong started_handler_ = 0;
  std::map<WebKitDownload*, Active> active_;
  std::map<std::uint64_t, std::filesystem::path> completed_;
  std::uint64_t next_completed_ = 1;
  // The action is reachable over the session bus too: another process may not flood the
  // file manager through it.
  LinkRate show_in_folder_rate_;
  RefusalLog refusal_log_;
};

}  // namespace tidewell_desktop::shell::gtk
