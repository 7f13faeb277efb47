// The web data folders: the one-time move of the program-named folder, and which of the
// sandbox launcher's leftover folders go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/gtk/web_session.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
using shell::gtk::LeftoverScope;

class WebSessionFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/web-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folders_ = {root_ / "data" / "com.example.app", root_ / "cache" / "com.example.app"};
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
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
  shell::gtk::move_legacy_web_data("old-name", folders_);
  EXPECT_EQ(read(folders_.data / "localstorage" / "db"), "stored");
  EXPECT_EQ(read(root_ / "data" / "old-name" / "localstorage" / "db"), "older");
}

TEST_F(WebSessionFolders, ALinkInPlaceOfTheOldFolderIsNotFollowed) {
  write(root_ / "elsewhere" / "secret", "x");
  fs::create_directories(root_ / "data");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "data" / "old-name");
  shell::gtk::move_legacy_web_data("old-name", folders_);
  EXPECT_FALSE(fs::exists(folders_.data));
  EXPECT_TRUE(fs::is_symlink(root_ / "data" / "old-name"));
}

TEST_F(WebSessionFolders, LeftoversOfThisProcessAtExitAndOfGoneProcessesAtStart) {
  // A pid that no process has: above the kernel's maximum.
  constexpr int kGonePid = 4'194'305;
  const int own = static_cast<int>(::getpid());
  const int parent = static_cast<int>(::getppid());
  const auto flatpak = root_ / ".flatpak";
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
  for (const auto& name : names) write(flatpak / name / "bwrapinfo.json", "{}");

  shell::gtk::remove_sandbox_leftovers(root_, own, LeftoverScope::Stale);
  EXPECT_FALSE(fs::exists(flatpak / names[2])) << "a gone process's folder stays";
  for (const auto* kept : {&names[0], &names[1], &names[3], &names[4], &names[5], &names[6], &names[7]}) {
    EXPECT_TRUE(fs::exists(flatpak / *kept)) << *kept;
  }

  shell::gtk::remove_sandbox_leftovers(root_, own, LeftoverScope::ThisProcess);
  EXPECT_FALSE(fs::exists(flatpak / names[0]));
  EXPECT_FALSE(fs::exists(flatpak / names[1]));
  for (const auto* kept : {&names[3], &names[4], &names[5], &names[6], &names[7]}) {
    EXPECT_TRUE(fs::exists(flatpak / *kept)) << *kept;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
