// The macOS layer's Finder calls answered on a GTK desktop, for real: the GTK bookmarks file under
// a temp XDG_CONFIG_HOME, GIO's custom-icon metadata on a temp folder, and the settling wait on a
// real GMainContext.
#include <gio/gio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "gio_metadata.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "shell_integration/gtk/gio_finder_platform.hpp"
#include "shell_integration/macos/finder_steps.hpp"
#include "shell_integration/macos/shared_folder.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace mac = shell_integration::macos;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the same macOS steps on the GTK-backed platform and checks what really lands on disk. The
// fixture points XDG_CONFIG_HOME into a temp folder before it creates the platform; the tests then
// add or remove the folder through the steps and compare the bookmarks file as text. Icon
// expectations depend on whether GIO can store metadata here, so the test asks first. The last
// tests call the platform directly, for image loading and for which main context the wait runs.
constexpr std::string_view kMacTarget = "tidewell_desktop::shell_integration::macos";

// Whether GIO keeps "metadata::" attributes for local files here (it needs gvfsd-metadata).
bool metadata_writable(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileAttributeInfoList* namespaces = g_file_query_writable_namespaces(file, nullptr, nullptr);
  // A failed query gives no list and counts as not writable.
  const bool writable = namespaces != nullptr && g_file_attribute_info_list_lookup(namespaces, "metadata") != nullptr;
  if (namespaces != nullptr) g_file_attribute_info_list_unref(namespaces);
  g_object_unref(file);
  return writable;
}

// Each test gets an empty config folder and a real shared folder. The members are initialized in
// declaration order, and that order matters: tmp_ supplies the paths, the environment variable is
// set next, and the platform is created last.
class GioFinderPlatformTest : public ::testing::Test {
 protected:
  GioFinderPlatformTest()
      : config_env_("XDG_CONFIG_HOME", (tmp_.path() / "config").string()),
        bookmarks_(tmp_.path() / "config" / "gtk-3.0" / "bookmarks"),
        folder_(tmp_.path() / "Shared" / "Tidewell"),
        folder_uri_("file://" + folder_.string()),
        platform_(shell_integration::gtk::make_gio_finder_platform()) {
    // Only the shared folder is created. The bookmarks file and its parent do not exist yet, so a
    // first add has to make them.
    fs::create_directories(folder_);
  }

  TempDir tmp_;
  ScopedEnv config_env_;
  fs::path bookmarks_;
  fs::path folder_;
  std::string folder_uri_;  // the temp path holds no character that needs escaping
  std::unique_ptr<mac::FinderPlatform> platform_;
};

// Starts without a file. The line is the address, a space and the label; the second add finds the
// name and leaves the text as it is.
TEST_F(GioFinderPlatformTest, AddingWritesOneBookmarkAndAddingAgainChangesNothing) {
  ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), folder_uri_ + " Tidewell\n");

  ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), folder_uri_ + " Tidewell\n");
}

TEST_F(GioFinderPlatformTest, AddingKeepsEveryOtherLineAndAppendsAfterTheLastBookmark) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::string mine = folder_uri_ + " Tidewell\n";
  // The new line goes after the last line that is a bookmark, not at the end of the file. In the
  // second case that is after the Music line and before the broken one. A missing final line break
  // is supplied first, and with no bookmark at all the new line comes first.
  const Case cases[] = {
      {"plain list", "file:///home/me/Documents\nsftp://host/srv Server files\n",
       "file:///home/me/Documents\nsftp://host/srv Server files\n" + mine},
      {"blank and non-UTF-8 lines stay where they are",
       "file:///home/me/Documents\n\nfile:///home/me/My%20Music Music and more\n\xff\xfe broken\n\n",
       "file:///home/me/Documents\n\nfile:///home/me/My%20Music Music and more\n" + mine + "\xff\xfe broken\n\n"},
      {"no final line break", "file:///home/me/Documents", "file:///home/me/Documents\n" + mine},
      {"nothing but a blank line", "\n", mine + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(bookmarks_, c.before);
    ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder_).ok());
    EXPECT_EQ(read_file(bookmarks_), c.after);
  }
}

// The add compares names here too, so a folder on a USB stick stops it although its location
// differs.
TEST_F(GioFinderPlatformTest, AnEntryNamedLikeTheFolderElsewhereCountsAsPresent) {
  // Without a label GTK shows the last component, so this one is named "Tidewell" too.
  const std::string before = "file:///media/usb/Tidewell\n";
  write_file(bookmarks_, before);
  ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), before);
}

// The address is percent-encoded byte by byte: a space becomes %20, and the two bytes C3 A9 become
// %C3%A9. The label keeps its raw bytes. Removal has to turn the address back into the path to
// find the line.
TEST_F(GioFinderPlatformTest, SpacesAndNonAsciiArePercentEncodedAndFoundAgainOnRemoval) {
  const fs::path folder = tmp_.path() / "Drop Box \xC3\xA9t\xC3\xA9";
  fs::create_directories(folder);
  write_file(bookmarks_, "file:///home/me/Documents\n");

  ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder).ok());
  EXPECT_EQ(read_file(bookmarks_), "file:///home/me/Documents\nfile://" + tmp_.path().string() +
                                       "/Drop%20Box%20%C3%A9t%C3%A9 Drop Box \xC3\xA9t\xC3\xA9\n");

  ASSERT_TRUE(mac::remove_sidebar_favorite(*platform_, folder).ok());
  EXPECT_EQ(read_file(bookmarks_), "file:///home/me/Documents\n");
}

// The label does not matter, so "Old name" is the first match. The address with a trailing slash
// leads to the same path and goes on the second call. The sftp line contains the same path on
// another host and is never a match.
TEST_F(GioFinderPlatformTest, RemovalGoesByLocationAndTakesOnlyTheFirstMatch) {
  const std::string others = "file:///home/me/Documents\nfile:///media/usb/Tidewell Tidewell\n";
  write_file(bookmarks_, others + folder_uri_ + " Old name\n" + folder_uri_ + "/ Tidewell\nsftp://host" +
                             folder_.string() + " Remote\n");

  ASSERT_TRUE(mac::remove_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), others + folder_uri_ + "/ Tidewell\nsftp://host" + folder_.string() + " Remote\n");

  ASSERT_TRUE(mac::remove_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), others + "sftp://host" + folder_.string() + " Remote\n");

  // Nothing left for the folder: nothing changes.
  ASSERT_TRUE(mac::remove_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_EQ(read_file(bookmarks_), others + "sftp://host" + folder_.string() + " Remote\n");
}

// A folder at the list's path makes it impossible to open, and both steps report this with the
// message used for a missing list class.
TEST_F(GioFinderPlatformTest, AnUnreadableListIsUnavailableAndLeftAlone) {
  fs::create_directories(bookmarks_);  // a folder where the file should be
  const auto added = mac::add_sidebar_favorite(*platform_, folder_);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message, "SFLGenericList is unavailable");
  const auto removed = mac::remove_sidebar_favorite(*platform_, folder_);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message, "SFLGenericList is unavailable");
  EXPECT_TRUE(fs::is_directory(bookmarks_));
}

// The edit must reach the file behind the link. Renaming a new file over the link would replace it
// and leave the real list unchanged.
TEST_F(GioFinderPlatformTest, ASymlinkedListStaysALink) {
  const fs::path real = tmp_.path() / "dotfiles" / "bookmarks";
  write_file(real, "file:///home/me/Documents\n");
  fs::create_directories(bookmarks_.parent_path());
  fs::create_symlink(real, bookmarks_);

  ASSERT_TRUE(mac::add_sidebar_favorite(*platform_, folder_).ok());
  EXPECT_TRUE(fs::is_symlink(bookmarks_));
  EXPECT_EQ(read_file(real), "file:///home/me/Documents\n" + folder_uri_ + " Tidewell\n");
}

TEST_F(GioFinderPlatformTest, EnsureAndRevertLogExactlyWhatThePlatformRefuses) {
  SystemPaths paths;
  const fs::path contents = tmp_.path() / "Tidewell.app" / "Contents";
  paths.executable = contents / "MacOS" / "tidewell-desktop";
  write_file(contents / "Resources" / "icon.icns", "icns");
  // Asked before the steps run, so the expected warnings follow from what GIO supports here and
  // not from what the platform did.
  const bool icons_supported = metadata_writable(folder_);
  LogCapture logs;

  mac::ensure_visible(paths, *platform_, folder_);
  // Grows along with the test: the log keeps the lines of both steps, so the second comparison
  // covers the ensure and the revert.
  std::vector<LogLine> expected;
  if (!icons_supported) {
    expected.push_back(warning(kMacTarget,
                               "[ShellIntegration] Could not set macOS folder icon: NSWorkspace "
                               "setIcon:forFile: returned false"));
  }
  EXPECT_EQ(logs.lines(), expected);
  EXPECT_EQ(read_file(bookmarks_), folder_uri_ + " Tidewell\n");
  if (icons_supported) {
    EXPECT_EQ(custom_icon(folder_), "file://" + (contents / "Resources" / "icon.icns").string());
  }

  mac::revert_visible(*platform_, folder_);
  if (!icons_supported) {
    expected.push_back(warning(kMacTarget,
                               "[ShellIntegration] Could not clear Tidewell folder icon: NSWorkspace "
                               "setIcon:nil forFile: returned false"));
  }
  EXPECT_EQ(logs.lines(), expected);
  // The only line is gone, but the file itself remains, now empty.
  EXPECT_EQ(read_file(bookmarks_), "");
  EXPECT_EQ(custom_icon(folder_), std::nullopt);
}

// The file holds just the text "icns", so loading here depends on the file being readable and not
// on a valid image. A missing file and a folder both give null.
TEST_F(GioFinderPlatformTest, ImagesLoadOnlyFromReadableFiles) {
  const fs::path icon = tmp_.path() / "icon.icns";
  write_file(icon, "icns");
  EXPECT_NE(platform_->load_image(icon.string()), nullptr);
  EXPECT_EQ(platform_->load_image((tmp_.path() / "missing.icns").string()), nullptr);
  EXPECT_EQ(platform_->load_image(tmp_.path().string()), nullptr);
}

TEST_F(GioFinderPlatformTest, SettlingRunsTheThreadsOwnContextForTheWholeWait) {
  GMainContext* own = g_main_context_new();
  // Makes the context this thread's default, the one settle has to run. It must be popped again
  // before the test ends.
  g_main_context_push_thread_default(own);
  int dispatched = 0;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        // The source runs once and is then dropped, so a count of 1 means it was dispatched during
        // the wait.
        return G_SOURCE_REMOVE;
      },
      &dispatched, nullptr);
  g_source_attach(idle, own);
  // The context holds its own reference since the attach, so ours can go.
  g_source_unref(idle);

  const auto start = std::chrono::steady_clock::now();
  platform_->settle(std::chrono::milliseconds(100));
  const auto waited = std::chrono::steady_clock::now() - start;

  g_main_context_pop_thread_default(own);
  g_main_context_unref(own);
  EXPECT_EQ(dispatched, 1);
  // The idle source is done almost at once, yet the wait must still last the full 100 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(100));
}

// g_idle_add attaches to the global default context. Running that during the wait would dispatch
// callbacks that belong to the application's main loop.
TEST_F(GioFinderPlatformTest, SettlingNeverRunsTheGlobalDefaultContext) {
  int dispatched = 0;
  const guint id = g_idle_add(
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_REMOVE;
      },
      &dispatched);
  platform_->settle(std::chrono::milliseconds(50));
  EXPECT_EQ(dispatched, 0);
  // The source is still pending and points at a local variable, so it must be removed before the
  // test returns.
  g_source_remove(id);
}

}  // namespace
}  // namespace tidewell_desktop::testing
