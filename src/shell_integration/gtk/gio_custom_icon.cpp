/*
 * Probes for GIO's metadata support on a path and sets or removes one such attribute, blocking the
 * calling thread meanwhile. Each function makes its own GFile from a local path and keeps nothing
 * between calls. A caller can therefore ask custom_icons_supported first and skip set_custom_icon
 * where the answer is no.
 */
#include "shell_integration/gtk/gio_custom_icon.hpp"

#include <gio/gio.h>

#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell_integration::gtk {
namespace {

constexpr const char* kCustomIconAttribute = "metadata::custom-icon";

GFileQueryInfoFlags flags_for(FollowLinks follow) {
  return follow == FollowLinks::Yes ? G_FILE_QUERY_INFO_NONE : G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS;
}

}  // namespace

bool custom_icons_supported(const std::string& path) {
  const auto file = glib::Object<GFile>::adopt(g_file_new_for_path(path.c_str()));
  // The GError is not collected: a failed query leaves the list null, which reads as unsupported.
  const glib::Handle<GFileAttributeInfoList, g_file_attribute_info_list_unref> namespaces(
      g_file_query_writable_namespaces(file.get(), nullptr, nullptr));
  return namespaces && g_file_attribute_info_list_lookup(namespaces.get(), "metadata") != nullptr;
}

Result<void> set_custom_icon(const std::string& folder, const std::optional<std::string>& icon_uri,
                             FollowLinks follow) {
  const auto file = glib::Object<GFile>::adopt(g_file_new_for_path(folder.c_str()));
  glib::Error error;
  gboolean done = FALSE;
  if (icon_uri) {
    done = g_file_set_attribute_string(file.get(), kCustomIconAttribute, icon_uri->c_str(), flags_for(follow), nullptr,
                                       error.out());
  } else {
    // The INVALID type with a null value is how GIO unsets an attribute; an empty string would be
    // stored as a value.
    done = g_file_set_attribute(file.get(), kCustomIconAttribute, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                                flags_for(follow), nullptr, error.out());
  }
  if (done != FALSE) return {};
  return make_error(error ? error->message : "GIO did not set " + std::string(kCustomIconAttribute));
}

}  // namespace tidewell_desktop::shell_integration::gtk
