// Reads back what GIO keeps for a file: the custom icon that file managers show.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tidewell_desktop::testing {

// The folder's "metadata::custom-icon" (the entry itself, a link is not followed).
inline std::optional<std::string> custom_icon(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info =
      g_file_query_info(file, "metadata::custom-icon", G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  std::optional<std::string> value;
  if (info != nullptr) {
    if (const char* text = g_file_info_get_attribute_string(info, "metadata::custom-icon")) value = text;
    g_object_unref(info);
  }
  g_object_unref(file);
  return value;
}

}  // namespace tidewell_desktop::testing
