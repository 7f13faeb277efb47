// The web data folders: the one-time move of the program-named folder, the modes that keep them
// the person's alone, and which of the sandbox launcher's leftover folders go.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/owner_only_folder.hpp"
#include "shell/gtk/web_session.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
using shell::gtk::LeftoverScope;

// Each test gets a temporary root of its own. SetUp only works out the two new folder paths and
// creates neither, so a test decides what already stands there when the code under test runs.
class WebSessionFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array; root_
    // can take the real path from it only after the call.
    char pattern[] = "/tmp/web-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folders_ = {root_ / "data" / "com.example.app", root_ / "cache" / "com.example.app"};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes missing parent folders and replaces an existing file's content. The stream is a
  // temporary, closed at the end of the statement, so the text can be read back straight away.
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A missing file reads as an empty string, so comparing with non-empty text also checks that the
  // file is there.
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
  shell::gtk::WebSessionFolders folders_;
};

TEST_F(WebSessionFolders, TheProgramNamedFolderMovesOnce) {
  write(root_ / "data" / "old-name" / "localstorage" / "db", "stored");
  write(root_ / "cache" / "old-name" / "WebKitCache" / "entry", "cached");
  shell::gtk::move_legacy_web_data("old-name", folders_);
  EXPECT_EQ(read(folders_.data / "localstorage" / "db"), "stored");
  EXPECT_EQ(read(folders_.cache / "WebKitCache" / "entry"), "cached");
  EXPECT_FALSE(fs::exists(root_ / "data" / "old-name"));

  // A later launch finding an old folder again leaves both alone.
  write(root_ / "data" / "old-name" / "localstorage" / "db", "older");
  // Both the old and the new folder exist now. The checks tell them apart by content: "stored"
  // must survive at the new place and "older" at the old one.
  shell::gtk::move_legacy_web_data("old-name", folders_);
  EXPECT_EQ(read(folders_.data / "localstorage" / "db"), "stored");
  EXPECT_EQ(read(root_ / "data" / "old-name" / "localstorage" / "db"), "older");
}

// The move is for a first launch of the new version only: whatever stands at the new place,
// even an empty folder, means the application has its own data there, and the old folder is
// neither moved over it nor merged into it.
TEST_F(WebSessionFolders, NothingMovesOntoANewFolderThatExistsInAnyForm) {
  // The prepare step is a plain function pointer, so its lambdas capture nothing; they can still
  // call write because it is static.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& place, const fs::path& root);
  };
  const Case cases[] = {
      {"an empty folder", [](const fs::path& place, const fs::path&) { fs::create_directories(place); }},
      {"a folder with data",
       [](const fs::path& place, const fs::path&) { write(place / "localstorage" / "db", "new"); }},
      {"a link to a folder elsewhere",
       [](const fs::path& place, const fs::path& root) {
         // The parent's name is "data" or "cache", so the two links lead to separate targets,
         // elsewhere/data and elsewhere/cache.
         fs::create_directories(root / "elsewhere" / place.parent_path().filename());
         fs::create_directories(place.parent_path());
         fs::create_directory_symlink(root / "elsewhere" / place.parent_path().filename(), place);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not once per case, so the root is emptied here to keep
    // one case's folders out of the next.
    fs::remove_all(root_);
    fs::create_directories(root_);
    write(root_ / "data" / "old-name" / "localstorage" / "db", "old");
    write(root_ / "cache" / "old-name" / "WebKitCache" / "entry", "old cache");
    c.prepare(folders_.data, root_);
    c.prepare(folders_.cache, root_);
    // Lists everything below a place, sorted because directory iteration has no fixed order.
    // is_directory follows links, so for the link case this lists the folder the link leads to.
    const auto listing = [](const fs::path& place) {
      std::vector<std::string> names;
      if (!fs::is_directory(place)) return names;
      for (const auto& entry : fs::recursive_directory_iterator(place)) names.push_back(entry.path().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    // Taken after prepare and before the move, so any entry added or removed by the move shows as
    // a difference.
    const auto data_before = listing(folders_.data);
    const auto cache_before = listing(folders_.cache);

    shell::gtk::move_legacy_web_data("old-name", folders_);
    EXPECT_EQ(read(root_ / "data" / "old-name" / "localstorage" / "db"), "old");
    EXPECT_EQ(read(root_ / "cache" / "old-name" / "WebKitCache" / "entry"), "old cache");
    EXPECT_EQ(listing(folders_.data), data_before);
    EXPECT_EQ(listing(folders_.cache), cache_before);
  }
}

TEST_F(WebSessionFolders, ALinkInPlaceOfTheOldFolderIsNotFollowed) {
  write(root_ / "elsewhere" / "secret", "x");
  fs::create_directories(root_ / "data");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "data" / "old-name");
  shell::gtk::move_legacy_web_data("old-name", folders_);
  // exists follows links, so this would also fail if the link itself had been moved to the new
  // place, since its target is still there.
  EXPECT_FALSE(fs::exists(folders_.data));
  EXPECT_TRUE(fs::is_symlink(root_ / "data" / "old-name"));
}

// Uses lstat, so a link reports its own mode and not its target's. A failed lookup gives 010000,
// one above the highest masked value, and so can't equal an expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// What another local user may do with the session's files: nothing. Links planted in the tree
// are not followed, other users' files and other file systems are not touched.
TEST_F(WebSessionFolders, AFolderMadeTheOwnersAloneFollowsNoLink) {
  const fs::path folder = root_ / "data" / "com.example.app";
  const fs::path outside = root_ / "outside";
  write(folder / "cookies.sqlite", "c");
  write(folder / "storage" / "salt", "s");
  write(folder / "read-only", "r");
  write(outside / "secret", "x");
  write(outside / "folder" / "inside", "y");
  fs::create_symlink(outside / "secret", folder / "link-to-a-file");
  fs::create_directory_symlink(outside / "folder", folder / "link-to-a-folder");
  // Inside the folder the expected mode is the old one with the group and other bits cleared: 0644
  // becomes 0600, 0775 becomes 0700 and 0444 becomes 0400, so no owner bit is added. Entries
  // outside, reached only through the links, keep their mode.
  const struct {
    fs::path path;
    mode_t before;
    mode_t after;
  } modes[] = {
      {folder, 0755, 0700},
      {folder / "cookies.sqlite", 0644, 0600},
      {folder / "storage", 0775, 0700},
      {folder / "storage" / "salt", 0600, 0600},
      {folder / "read-only", 0444, 0400},
      {outside / "secret", 0644, 0644},
      {outside / "folder", 0755, 0755},
      {outside / "folder" / "inside", 0666, 0666},
  };
  // Set explicitly because the modes of new files depend on the umask, and only after all of these
  // files are written, since 0444 would refuse a later write by an ordinary user.
  for (const auto& m : modes) ASSERT_EQ(::chmod(m.path.c_str(), m.before), 0) << m.path;
  const bool as_root = ::geteuid() == 0;
  // Giving a file to another user takes root's rights, so this part of the test runs only as root.
  if (as_root) {
    write(folder / "another-users", "z");
    ASSERT_EQ(::chmod((folder / "another-users").c_str(), 0644), 0);
    ASSERT_EQ(::lchown((folder / "another-users").c_str(), 4242, 4242), 0);
  }

  ASSERT_TRUE(shell::gtk::make_owner_only(folder).ok());
  for (const auto& m : modes) EXPECT_EQ(mode_of(m.path), m.after) << m.path;
  EXPECT_TRUE(fs::is_symlink(folder / "link-to-a-file"));
  EXPECT_TRUE(fs::is_symlink(folder / "link-to-a-folder"));
  if (as_root) {
    EXPECT_EQ(mode_of(folder / "another-users"), 0644U) << "another user's file was changed";
  }
}

TEST_F(WebSessionFolders, AMissingFolderIsMadeTheOwnersAloneAndALinkInItsPlaceIsLeft) {
  // Neither this folder nor its parent exists yet, so the call has to create both, and both are
  // checked for 0700.
  const fs::path folder = root_ / "new-parent" / "com.example.app";
  ASSERT_TRUE(shell::gtk::make_owner_only(folder).ok());
  EXPECT_EQ(mode_of(folder), 0700U);
  EXPECT_EQ(mode_of(folder.parent_path()), 0700U);

  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  const fs::path linked = root_ / "linked";
  fs::create_directory_symlink(elsewhere, linked);
  // A link is answered with an error, and the 0755 set on its target above must still be there
  // afterwards.
  EXPECT_FALSE(shell::gtk::make_owner_only(linked).ok());
  EXPECT_EQ(mode_of(elsewhere), 0755U);
}

TEST_F(WebSessionFolders, LeftoversOfThisProcessAtExitAndOfGoneProcessesAtStart) {
  // A pid that no process has: above the kernel's maximum.
  constexpr int kGonePid = 4'194'305;
  const int own = static_cast<int>(::getpid());
  const int parent = static_cast<int>(::getppid());
  const auto flatpak = root_ / ".flatpak";
  // The checks below go by index: 0 and 1 belong to this process, 2 to a gone one, 3 to the living
  // parent. The rest don't fit the pattern: 4 has no numeric pid, 5 has no last part, 6 has
  // another prefix, and 7 names a gone pid but ends in "0a".
  const std::string names[] = {
      "webkit-" + std::to_string(own) + "-0",
      "webkit-" + std::to_string(own) + "-1",
      "webkit-" + std::to_string(kGonePid) + "-0",
      "webkit-" + std::to_string(parent) + "-0",
      "webkit-x-0",
      "webkit-12",
      "com.other.App",
      "webkit-" + std::to_string(kGonePid) + "-0a",
  };
  // The file makes each folder non-empty, so removing one means removing its content too.
  for (const auto& name : names) write(flatpak / name / "bwrapinfo.json", "{}");
  // A link inside a leftover goes with it; what it points to stays.
  write(root_ / "outside" / "kept", "k");
  fs::create_directory_symlink(root_ / "outside", flatpak / names[2] / "link");

  // Run before the pass for this process, while folders 0 and 1 still exist, to show that a stale
  // pass spares the caller's own.
  shell::gtk::remove_sandbox_leftovers(root_, own, LeftoverScope::Stale);
  EXPECT_FALSE(fs::exists(flatpak / names[2])) << "a gone process's folder stays";
  EXPECT_EQ(read(root_ / "outside" / "kept"), "k");
  for (const auto* kept : {&names[0], &names[1], &names[3], &names[4], &names[5], &names[6], &names[7]}) {
    EXPECT_TRUE(fs::exists(flatpak / *kept)) << *kept;
  }

  // Now only the two folders with this process's pid go; the parent's and the ill-formed names
  // outlast both passes.
  shell::gtk::remove_sandbox_leftovers(root_, own, LeftoverScope::ThisProcess);
  EXPECT_FALSE(fs::exists(flatpak / names[0]));
  EXPECT_FALSE(fs::exists(flatpak / names[1]));
  for (const auto* kept : {&names[3], &names[4], &names[5], &names[6], &names[7]}) {
    EXPECT_TRUE(fs::exists(flatpak / *kept)) << *kept;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
