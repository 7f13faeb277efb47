// A tray host's watcher as a program of its own, for tests that drive the application from a
// script: owns org.kde.StatusNotifierWatcher on the session bus, prints "ready" once it does
// and "registered <service>" for each item that registers, and leaves the bus when its
// standard input closes.
#include <glib.h>

#include <cstddef>
#include <cstdio>

#include "support/status_notifier_watcher.hpp"

namespace {

using tidewell_desktop::testing::StatusNotifierWatcher;

struct Printer {
  const StatusNotifierWatcher* watcher = nullptr;
  std::size_t printed = 0;
};

gboolean print_registrations(gpointer data) {
  auto* printer = static_cast<Printer*>(data);
  const auto& all = printer->watcher->registrations();
  for (; printer->printed < all.size(); ++printer->printed) {
    std::printf("registered %s\n", all[printer->printed].service.c_str());
  }
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

gboolean quit_loop(GIOChannel* /*channel*/, GIOCondition /*condition*/, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  auto watcher = StatusNotifierWatcher::start();
  if (!watcher) {
    std::fprintf(stderr, "%s\n", watcher.error().message.c_str());
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), quit_loop, loop);
  std::puts("ready");
  std::fflush(stdout);
  Printer printer{watcher.value().get()};
  const guint timer = g_timeout_add(20, print_registrations, &printer);
  g_main_loop_run(loop);
  g_source_remove(timer);
  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  return 0;
}
