/*
 * Holds the bookmarks file as raw lines plus an index of those that count as bookmarks. Reading
 * splits the text and builds the index, insert and erase change the lines and rebuild it, and
 * writing joins the lines and replaces the file. Each Bookmark carries the number of its line, so
 * one taken before an insert or erase may point at a different line afterwards.
 */
#include "shell_integration/gtk/gtk_bookmarks.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/process.hpp"
#include "core/system_paths.hpp"
#include "gtk_common/glib_handle.hpp"

namespace tidewell_desktop::shell_integration::gtk {
namespace {

constexpr int kNewFileMode = 0666;  // narrowed by the umask, as for any new file

// Takes ownership of a string GLib allocated and frees it on return; null becomes nullopt.
std::optional<std::string> owned(gchar* text) {
  const glib::String guard(text);
  if (!guard) return std::nullopt;
  return std::string(guard.get());
}

Bookmark parse_bookmark(std::size_t line_index, const std::string& line) {
  Bookmark bookmark;
  bookmark.line = line_index;
  const auto space = line.find(' ');
  bookmark.uri = line.substr(0, space);
  if (space != std::string::npos && space + 1 < line.size()) bookmark.label = line.substr(space + 1);

  const auto location = glib::Object<GFile>::adopt(g_file_new_for_uri(bookmark.uri.c_str()));
  bookmark.path = owned(g_file_get_path(location.get()));
  bookmark.name = bookmark.label ? bookmark.label : owned(g_file_get_basename(location.get()));
  return bookmark;
}

// The file a symlinked bookmarks file points at, so that replacing it keeps the link.
std::filesystem::path write_target(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(file, ec)) return file;
  auto target = std::filesystem::weakly_canonical(file, ec);
  return ec ? file : target;
}

}  // namespace

std::optional<std::filesystem::path> bookmarks_file_location() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const auto home = home_dir()) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  return config / "gtk-3.0" / "bookmarks";
}

Result<BookmarksFile> BookmarksFile::read(const std::filesystem::path& file) {
  glib::String contents;
  gsize length = 0;
  glib::Error error;
  if (!g_file_get_contents(file.c_str(), contents.out(), &length, error.out())) {
    // Only a missing file counts as empty. Taking another failure for an empty list would let a
    // later write replace bookmarks that could not be read.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return BookmarksFile{};
    return make_error(glib::error_text(error));
  }
  return parse(std::string_view(contents.get(), length));
}

BookmarksFile BookmarksFile::parse(std::string_view contents) {
  BookmarksFile file;
  std::size_t start = 0;
  while (start < contents.size()) {
    // The last line may lack its newline: "a\nb" and "a\nb\n" both give two lines, and contents()
    // ends each with a newline.
    auto end = contents.find('\n', start);
    if (end == std::string_view::npos) end = contents.size();
    file.lines_.emplace_back(contents.substr(start, end - start));
    start = end + 1;
  }
  file.reindex();
  return file;
}

void BookmarksFile::reindex() {
  bookmarks_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    // GTK skips blank lines and lines that are not UTF-8; they stay in the file untouched.
    if (line.empty() || !g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) continue;
    bookmarks_.push_back(parse_bookmark(i, line));
  }
}

std::string BookmarksFile::contents() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

void BookmarksFile::insert(std::size_t index, std::string line) {
  std::size_t at = 0;
  if (index < bookmarks_.size()) {
    at = bookmarks_[index].line;
  } else if (!bookmarks_.empty()) {
    at = bookmarks_.back().line + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  reindex();
}

// The bookmark must come from the current index, as its line number is used unchecked. reindex()
// then clears the vector, which ends every reference into bookmarks().
void BookmarksFile::erase(const Bookmark& bookmark) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(bookmark.line));
  reindex();
}

Result<void> BookmarksFile::write(const std::filesystem::path& file) const {
  const auto target = write_target(file);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return make_error("cannot create " + target.parent_path().native() + ": " + ec.message());

  int mode = kNewFileMode;
  struct stat existing {};
  // Hands on the permission bits of an existing file, so that a list at 0600 is not replaced by
  // one with the wider default.
  if (::stat(target.c_str(), &existing) == 0) mode = static_cast<int>(existing.st_mode & 07777);

  const std::string text = contents();
  glib::Error error;
  if (!g_file_set_contents_full(target.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, mode, error.out())) {
    return make_error(error ? error->message : "cannot write " + target.native());
  }
  return {};
}

std::optional<std::string> bookmark_line(const std::string& folder, const std::string& name) {
  auto uri = owned(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!uri) return std::nullopt;
  std::string label = name;
  // A line break would start a bookmark of its own.
  for (auto& c : label) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (label.empty()) return uri;
  return *uri + " " + label;
}

}  // namespace tidewell_desktop::shell_integration::gtk
