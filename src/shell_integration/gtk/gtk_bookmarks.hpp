// The GTK bookmarks file, the file-manager sidebar list on Linux desktops: one bookmark a
// line, "URI" or "URI Label". Every line we do not change is written back byte for byte.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tidewell_desktop::shell_integration::gtk {

// $XDG_CONFIG_HOME/gtk-3.0/bookmarks (an absolute XDG_CONFIG_HOME only), else
// ~/.config/gtk-3.0/bookmarks; nothing when no home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> bookmarks_file_location();

struct Bookmark {
  std::size_t line = 0;  // index into BookmarksFile::lines
  std::string uri;
  std::optional<std::string> label;  // text after the first space, when not empty
  std::optional<std::string> name;   // the label, else the location's last component
  std::optional<std::string> path;   // the local path for file: locations
};

class BookmarksFile {
 public:
  // An absent file reads as an empty list; any other read failure is an error.
  [[nodiscard]] static Result<BookmarksFile> read(const std::filesystem::path& file);
  [[nodiscard]] static BookmarksFile parse(std::string_view contents);

  // Replaces the file in one step (new file, then rename), creating its folder when needed.
  [[nodiscard]] Result<void> write(const std::filesystem::path& file) const;
  [[nodiscard]] std::string contents() const;

  [[nodiscard]] const std::vector<Bookmark>& bookmarks() const { return bookmarks_; }
  // Inserts before the bookmark at `index`, or after the last one when there are fewer.
  void insert(std::size_t index, std::string line);
  void erase(const Bookmark& bookmark);

 private:
  void reindex();

  std::vector<std::string> lines_;
  std::vector<Bookmark> bookmarks_;
};

// "file:///percent/encoded/path Name"; nothing when the path cannot be made a URI.
[[nodiscard]] std::optional<std::string> bookmark_line(const std::string& folder, const std::string& name);

}  // namespace tidewell_desktop::shell_integration::gtk
