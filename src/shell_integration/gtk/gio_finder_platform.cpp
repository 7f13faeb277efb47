// The Finder calls of the macOS layer answered on a GTK desktop, where that layer is built and
// tested: the sidebar favourites are the GTK bookmarks file and a folder's icon is GIO's
// "metadata::custom-icon" (kept by gvfsd-metadata; where GIO has no metadata store the
// attribute is unsupported and setting it answers false).
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell_integration/gtk/gio_finder_platform.hpp"

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell_integration/gtk/gio_custom_icon.hpp"
#include "shell_integration/gtk/gtk_bookmarks.hpp"
#include "shell_integration/macos/finder_steps.hpp"

namespace tidewell_desktop::shell_integration::gtk {
namespace {

using macos::FavoritesList;
using macos::FinderPlatform;
using macos::FolderImage;
using macos::NewSidebarItem;
using macos::SidebarItem;
using macos::SidebarItemUrl;

class GioImage final : public FolderImage {
 public:
  explicit GioImage(std::string file_uri) : uri(std::move(file_uri)) {}
  std::string uri;
};

class BookmarkItem final : public NewSidebarItem {
 public:
  explicit BookmarkItem(std::string text) : line(std::move(text)) {}
  std::string line;
};

bool readable_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

class BookmarksList final : public FavoritesList {
 public:
  explicit BookmarksList(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::vector<SidebarItem>> snapshot_items() override {
    auto read = BookmarksFile::read(file_);
    if (!read) return std::nullopt;
    snapshot_ = read.value().bookmarks();
    std::vector<SidebarItem> items;
    items.reserve(snapshot_.size());
    for (const auto& bookmark : snapshot_) {
      items.push_back(SidebarItem{bookmark.name, SidebarItemUrl{bookmark.path}});
    }
    return items;
  }

  bool insert_item(const NewSidebarItem& item, std::size_t index) override {
    const auto* bookmark = dynamic_cast<const BookmarkItem*>(&item);
    if (bookmark == nullptr) return false;
    auto read = BookmarksFile::read(file_);
    if (!read) return false;
    auto& file = read.value();
    file.insert(index, bookmark->line);
    return file.write(file_).ok();
  }

  // One removal serves both forms.
  bool responds_to_remove_item_error() override { return true; }
  bool responds_to_remove_item() override { return true; }
  void remove_item_error(std::size_t snapshot_index) override { remove(snapshot_index); }
  void remove_item(std::size_t snapshot_index) override { remove(snapshot_index); }

 private:
  // The file may have changed since the snapshot: the entry is found again by its line,
  // at its old position when it is still there, else its first occurrence.
  void remove(std::size_t snapshot_index) {
    if (snapshot_index >= snapshot_.size()) return;
    const auto& wanted = snapshot_[snapshot_index];
    auto read = BookmarksFile::read(file_);
    if (!read) return;
    auto& file = read.value();
    const auto same_line = [&](const Bookmark& b) { return b.uri == wanted.uri && b.label == wanted.label; };
    const auto& current = file.bookmarks();
    const Bookmark* found = nullptr;
    if (snapshot_index < current.size() && same_line(current[snapshot_index])) {
      found = &current[snapshot_index];
    } else {
      for (const auto& b : current) {
        if (same_line(b)) {
          found = &b;
          break;
        }
      }
    }
    if (found == nullptr) return;
    const Bookmark target = *found;
    file.erase(target);
    (void)file.write(file_);
  }

  std::filesystem::path file_;
  std::vector<Bookmark> snapshot_;
};

class GioFinderPlatform final : public FinderPlatform {
 public:
  // Nothing to pool: every temporary here is owned and freed by its scope.
  std::shared_ptr<void> autorelease_pool() override { return nullptr; }

  std::unique_ptr<FolderImage> load_image(const std::string& path) override {
    if (!readable_regular_file(path)) return nullptr;
    const glib::String uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return nullptr;
    return std::make_unique<GioImage>(uri.get());
  }

  bool set_icon(const FolderImage* image, const std::string& folder) override {
    if (const auto* icon = dynamic_cast<const GioImage*>(image)) {
      return set_custom_icon(folder, icon->uri, FollowLinks::Yes).ok();
    }
    if (image == nullptr) return set_custom_icon(folder, std::nullopt, FollowLinks::Yes).ok();
    return false;
  }

  std::unique_ptr<FavoritesList> open_list(std::string_view identifier) override {
    if (identifier != macos::kFavoritesListIdentifier) return nullptr;
    auto file = bookmarks_file_location();
    if (!file) return nullptr;
    // A file we cannot read is no list: rewriting it would drop the user's bookmarks.
    if (!BookmarksFile::read(*file)) return nullptr;
    return std::make_unique<BookmarksList>(std::move(*file));
  }

  bool has_item_class() override { return true; }

  std::unique_ptr<NewSidebarItem> make_item(const std::string& name, const std::string& folder) override {
    auto line = bookmark_line(folder, name);
    if (!line) return nullptr;
    return std::make_unique<BookmarkItem>(std::move(*line));
  }

  void settle(std::chrono::milliseconds limit) override {
    // The thread's own context: the one it pushed, or a fresh one for the length of the wait.
    // Never the global default context, which belongs to the UI thread.
    GMainContext* context = g_main_context_get_thread_default();
    const bool fresh = context == nullptr;
    if (fresh) {
      context = g_main_context_new();
      g_main_context_push_thread_default(context);
    }
    bool elapsed = false;
    const glib::Source timer(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(
        timer.get(),
        [](gpointer flag) -> gboolean {
          return guarded(G_SOURCE_REMOVE, "The file-manager wait's time limit", [&]() -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          });
        },
        &elapsed, nullptr);
    g_source_attach(timer.get(), context);
    while (!elapsed) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer.get());
    if (fresh) {
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    }
  }
};

}  // namespace

std::unique_ptr<macos::FinderPlatform> make_gio_finder_platform() { return std::make_unique<GioFinderPlatform>(); }

}  // namespace tidewell_desktop::shell_integration::gtk
