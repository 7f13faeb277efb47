// Tells when WebKit's network process ends. WebKitGTK reports a web process's end but not the
// network process's, and the downloads it ran are then neither finished nor failed: they stay
// in flight for good, their partial files on disk. The process is found among this process's
// descendants by name (WebKit starts it, directly or under a sandbox launcher) and watched
// through a pidfd, so nothing here reaps or signals it. UI thread.
#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// Whether a network process still running has `file` open (another session's process, such as
// the inspector's, may end while the one writing a download goes on).
[[nodiscard]] bool network_process_holds(const std::filesystem::path& file);

class NetworkProcessWatch {
 public:
  explicit NetworkProcessWatch(std::function<void()> on_ended);
  NetworkProcessWatch(const NetworkProcessWatch&) = delete;
  NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;
  NetworkProcessWatch(NetworkProcessWatch&&) = delete;
  NetworkProcessWatch& operator=(NetworkProcessWatch&&) = delete;
  ~NetworkProcessWatch();

  // Watches the network processes running now, unless some are watched already; false when
  // none is found (the one WebKit starts next is watched by the next call).
  bool watch();

 private:
  struct Watched {
    int pidfd = -1;
    guint source = 0;
  };
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
  void stop();

  std::function<void()> on_ended_;
  std::vector<Watched> watched_;
};

}  // namespace tidewell_desktop::shell::gtk
