#include "shell/gtk/link_opener.hpp"

#include <gio/gio.h>

#include <array>

#include "core/log.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell::links";

}  // namespace

bool is_externally_openable(std::string_view uri) {
  const std::string text(uri);
  GErrorSlot error;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, error.out());
  if (parsed == nullptr) return false;
  // g_uri_get_scheme is lower-case already.
  const std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  for (const auto allowed : kAllowed) {
    if (scheme == allowed) return true;
  }
  return false;
}

void open_externally(const std::string& uri) {
  if (!is_externally_openable(uri)) return;
  // The async form never blocks the UI thread on a slow handler lookup or launch.
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GErrorSlot error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
          // The address stays out of the log: links may carry tokens.
          log::warn(kLogTarget, "Failed to open a link with the default handler: " + error.message());
        }
      },
      nullptr);
}

}  // namespace tidewell_desktop::shell::gtk
