// The Linux shared folder for real: temp folders given their rights by the real setfacl, the
// GTK bookmarks file under a temp XDG_CONFIG_HOME, and the icon theme under temp XDG data folders.
#include "shell_integration/linux/shared_folder_presence.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/linux/linux_paths.hpp"
#include "core/process.hpp"
#include "gio_metadata.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "shell_integration/gtk/gio_custom_icon.hpp"
#include "shell_integration/linux/folder_check.hpp"
#include "shell_integration/linux/theme_icon.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace lx = shell_integration::linux_desktop;
using ::testing::IsEmpty;

// Log target of the expected warnings. Most tests compare whole log lines, so a warning logged
// under another target fails them even when its text is right.
constexpr std::string_view kTarget = "tidewell_desktop::shell_integration::linux";

// The real acl tools, as the package's postinst runs them.
void setfacl(const std::vector<std::string>& args) {
  const auto run = process::run(
      process::Command{"setfacl", args, process::Stdio::Null, process::Stdio::Inherit, process::Stdio::Inherit});
  // The first check fails when the tool could not be run at all, the second when it ran and exited
  // with an error. A fatal assertion here leaves only this helper, so the caller carries on unless
  // it checks for the failure itself.
  ASSERT_TRUE(run.ok()) << "setfacl missing: scripts/bootstrap installs the acl package";
  ASSERT_TRUE(run.value().status.success()) << "setfacl " << run.value().status.to_string();
}

// Lays a folder that passes every check: mode 0777 for the folder itself and a default ACL for
// what is made inside. Both steps are needed, because a default ACL does not change the folder's
// own rights. The explicit chmod also makes the mode independent of the umask.
void open_to_everyone(const fs::path& dir) {
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  setfacl({"-P", "-d", "-m", "u::rwx,g::rwx,o::rwx", "--", dir.string()});
}

// Points the XDG variables into the temp folder for the length of one test, so that bookmarks,
// places and icons of the real user are neither read nor changed. tmp_ has to stay the first
// member: the other initialisers take their paths from it, and it is destroyed last, after the
// variables are put back.
class LinuxSharedFolderTest : public ::testing::Test {
 protected:
  LinuxSharedFolderTest()
      : config_env_("XDG_CONFIG_HOME", (tmp_.path() / "config").string()),
        data_home_env_("XDG_DATA_HOME", (tmp_.path() / "data-home").string()),
        data_dirs_env_("XDG_DATA_DIRS", (tmp_.path() / "usr-share").string()),
        bookmarks_(tmp_.path() / "config" / "gtk-3.0" / "bookmarks"),
        folder_(tmp_.path() / "srv" / "tidewell"),
        icon_(tmp_.path() / "usr-share" / "icons" / "hicolor" / "256x256" / "apps" / "com.tidewell.desktop.png") {
    // Runs in the constructor body, so the overridden variables are already in place; only the
    // shared folder is then replaced by one under the temp folder.
    paths_ = linux_system_paths();
    paths_.shared_folder = folder_;
    // Only the parent is made. Each test lays the folder itself, since its absence is one of the
    // cases.
    fs::create_directories(folder_.parent_path());
    write_file(icon_, "png");
  }

  [[nodiscard]] std::string folder_line() const { return "file://" + folder_.string() + " Tidewell\n"; }

  TempDir tmp_;
  ScopedEnv config_env_;
  ScopedEnv data_home_env_;
  ScopedEnv data_dirs_env_;
  fs::path bookmarks_;
  fs::path folder_;
  fs::path icon_;
  SystemPaths paths_;
};

// Lays the folder in one state per case, runs the launch step once and compares the full log and
// the full bookmarks file. A fault in the rights still leaves the folder bookmarked; a missing
// folder, a link or a plain file gets no bookmark.
TEST_F(LinuxSharedFolderTest, LaunchWarnsOnceNamingWhatIsWrong) {
  struct Case {
    const char* name;
    // Puts the folder into the state under test. scratch is a separate place for link targets,
    // emptied before each case.
    std::function<void(const fs::path& folder, const fs::path& scratch)> lay;
    std::optional<std::string> warning;  // after "[ShellIntegration] Tidewell folder <path> "
    bool bookmarked;
  };
  const std::vector<Case> cases = {
      {"made by the package", [](const fs::path& f, const fs::path&) { fs::create_directory(f), open_to_everyone(f); },
       std::nullopt, true},
      {"missing", [](const fs::path&, const fs::path&) {}, "is missing (the tidewell-desktop package creates it)",
       false},
      {"a link to a shared folder",
       [](const fs::path& f, const fs::path& scratch) {
         // The link's target is fully open to everyone, so a check that followed the link would
         // find nothing wrong. Only looking at the name itself gives the expected warning.
         fs::create_directories(scratch / "elsewhere");
         open_to_everyone(scratch / "elsewhere");
         fs::create_directory_symlink(scratch / "elsewhere", f);
       },
       "is a symbolic link, not a folder; it is left alone", false},
      {"a dangling link", [](const fs::path& f, const fs::path& s) { fs::create_symlink(s / "nowhere", f); },
       "is a symbolic link, not a folder; it is left alone", false},
      {"a file", [](const fs::path& f, const fs::path&) { write_file(f, "x"); }, "is not a folder", false},
      {"mode 0755",
       [](const fs::path& f, const fs::path&) {
         // open_to_everyone comes first and the chmod then lowers the mode. The default ACL stays
         // as it was, which leaves the mode as the only fault to report.
         fs::create_directory(f);
         open_to_everyone(f);
         ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
       },
       "is not open to every user (mode 0755, needs 0777)", true},
      {"mode 0775: others may not write",
       [](const fs::path& f, const fs::path&) {
         // 0775 gives others r-x: the write bit alone is missing.
         fs::create_directory(f);
         open_to_everyone(f);
         ASSERT_EQ(::chmod(f.c_str(), 0775), 0);
       },
       "is not open to every user (mode 0775, needs 0777)", true},
      {"mode 0776: others may not search",
       [](const fs::path& f, const fs::path&) {
         // 0776 gives others rw-: reading and writing are allowed, but without the search bit
         // nobody else can reach what is inside.
         fs::create_directory(f);
         open_to_everyone(f);
         ASSERT_EQ(::chmod(f.c_str(), 0776), 0);
       },
       "is not open to every user (mode 0776, needs 0777)", true},
      {"no default ACL",
       [](const fs::path& f, const fs::path&) {
         // The mode is right here and setfacl is never run, so the warning can come only from the
         // absent default ACL.
         fs::create_directory(f);
         ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
       },
       "has no default ACL, so what is made inside would not stay writable by every user", true},
      {"default ACL keeps others from writing",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
         // Sets others to r-x in the default ACL only. The folder's own mode stays 0777, which
         // shows that the entry's rights are examined and not just its presence.
         setfacl({"-d", "-m", "u::rwx,g::rwx,o::r-x", "--", f.string()});
       },
       "has a default ACL that does not let every user read and write what is made inside", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all on a link deletes the link and not what it leads to, so the scratch folder is
    // cleared separately. The bookmarks file goes too, otherwise a line from the previous case
    // would satisfy the next one.
    fs::remove_all(folder_);
    fs::remove_all(tmp_.path() / "scratch");
    fs::remove_all(bookmarks_);
    fs::create_directories(tmp_.path() / "scratch");
    c.lay(folder_, tmp_.path() / "scratch");
    // An ASSERT inside a lay function returns only from that function. Without this check the
    // launch would run on a half-made folder and report misleading differences.
    if (::testing::Test::HasFatalFailure()) return;

    // A fresh capture for each case, started after the folder is laid, holds just the lines of
    // this one launch.
    LogCapture logs;
    lx::ensure_shared_folder(paths_);

    std::vector<LogLine> expected;
    if (c.warning)
      expected.push_back(warning(kTarget, "[ShellIntegration] Tidewell folder " + folder_.string() + " " + *c.warning));
    // Comparing the whole list also proves that one fault gives one warning, with no second line
    // about another property.
    EXPECT_EQ(logs.lines(), expected);
    EXPECT_EQ(read_file(bookmarks_), c.bookmarked ? folder_line() : "");
  }
}

// Puts the folder's path below a regular file. Looking it up then fails with "Not a directory"
// rather than "No such file", so it must be reported as uncheckable and not as missing.
TEST_F(LinuxSharedFolderTest, APathThatCannotBeLookedAtIsNamedWithTheSystemError) {
  write_file(tmp_.path() / "srv-file", "x");
  paths_.shared_folder = tmp_.path() / "srv-file" / "tidewell";
  LogCapture logs;
  lx::ensure_shared_folder(paths_);
  EXPECT_EQ(logs.lines(), std::vector<LogLine>{
                              warning(kTarget, "[ShellIntegration] Tidewell folder " + paths_.shared_folder.string() +
                                                   " cannot be checked: Not a directory (os error 20)")});
  EXPECT_EQ(read_file(bookmarks_), "");
}

// Feeds hand-made ACL values straight to the parser, which needs no file system with ACL support
// and allows values that setfacl would not produce.
TEST(DefaultAcl, OnlyAnEntryGivingOthersReadWriteAndSearchCounts) {
  const auto entry = [](std::uint8_t tag, std::uint8_t perm) {
    // Builds one entry of eight bytes: tag, zero, rights, zero and four 0xff bytes. The brace list
    // keeps the zero bytes, where a string literal converted to std::string would end at the first
    // of them.
    return std::string{static_cast<char>(tag), 0, static_cast<char>(perm), 0, '\xff', '\xff', '\xff', '\xff'};
  };
  const std::string header{2, 0, 0, 0};
  struct Case {
    const char* name;
    std::string value;
    bool open;
  };
  // The entry for others decides, and it needs all three rights: 7 passes, while 5 (r-x) and 6
  // (rw-) fail. The cut-short value keeps 5 of the entry's 8 bytes, 9 with the header. Its tag and
  // rights are still there, yet an incomplete entry must not count.
  const std::vector<Case> cases = {
      {"owner, group, others rwx", header + entry(0x01, 7) + entry(0x04, 7) + entry(0x20, 7), true},
      {"others r-x", header + entry(0x01, 7) + entry(0x04, 7) + entry(0x20, 5), false},
      {"others rw-", header + entry(0x20, 6), false},
      {"no entry for others", header + entry(0x01, 7) + entry(0x04, 7), false},
      {"other version", std::string{3, 0, 0, 0} + entry(0x20, 7), false},
      {"cut short", header + entry(0x20, 7).substr(0, 5), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lx::default_acl_opens_to_everyone(c.value), c.open);
  }
}

// Follows one bookmarks file through two launches and an uninstall. A bookmark is ours when its
// URI is the folder's, whatever its label says.
TEST_F(LinuxSharedFolderTest, BookmarkIsAddedOnceByLocationAndEveryOneIsRemoved) {
  fs::create_directories(folder_);
  // The URI without a label, used to build lines that name our folder but differ from what the
  // launch itself writes.
  const std::string folder_uri = "file://" + folder_.string();
  struct Case {
    const char* name;
    std::string before;
    std::string after_add;
    std::string after_remove;
  };
  const std::vector<Case> cases = {
      {"no file", "", folder_line(), ""},
      {"others kept, ours appended", "file:///home/me/Music\nsftp://host/x Host\n",
       "file:///home/me/Music\nsftp://host/x Host\n" + folder_line(), "file:///home/me/Music\nsftp://host/x Host\n"},
      {"ours under another name counts", folder_uri + " Shared\n", folder_uri + " Shared\n", ""},
      {"a Tidewell bookmark elsewhere is the user's", "file:///home/me/Tidewell Tidewell\n",
       "file:///home/me/Tidewell Tidewell\n" + folder_line(), "file:///home/me/Tidewell Tidewell\n"},
      {"a folder of the same name elsewhere is the user's", "file:///home/me/tidewell Tidewell\n",
       "file:///home/me/tidewell Tidewell\n" + folder_line(), "file:///home/me/tidewell Tidewell\n"},
      {"two of ours both go", folder_line() + "file:///a\n" + folder_uri + "\n",
       folder_line() + "file:///a\n" + folder_uri + "\n", "file:///a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bookmarks_);
    // An empty "before" stands for no file at all, so that case also covers creating the file.
    if (!c.before.empty()) write_file(bookmarks_, c.before);
    LogCapture logs;
    lx::ensure_visible(paths_, folder_);
    EXPECT_EQ(read_file(bookmarks_), c.after_add);
    // The second launch must leave the text exactly as the first did, with no duplicate line.
    lx::ensure_visible(paths_, folder_);
    EXPECT_EQ(read_file(bookmarks_), c.after_add);
    lx::revert_visible(folder_);
    // read_file gives an empty string for an absent file as well, so an expected "" does not tell
    // whether the file was emptied or deleted.
    EXPECT_EQ(read_file(bookmarks_), c.after_remove);
    EXPECT_THAT(logs.lines(), IsEmpty());
  }
}

// KDE keeps its places apart from GTK's bookmarks: the launch adds the folder there too, and the
// uninstall takes it away, leaving KDE's own file as it was.
TEST_F(LinuxSharedFolderTest, KdePlacesFollowTheLaunchAndTheUninstall) {
  fs::create_directories(folder_);
  const fs::path places = tmp_.path() / "data-home" / "user-places.xbel";
  const std::string kde_written = read_file(fs::path(TIDEWELL_FIXTURES) / "kde-user-places.xbel");
  // Only the opening tag with its href is looked for, which leaves the rest of the entry free to
  // change.
  const std::string ours = "<bookmark href=\"file://" + folder_.string() + "\">";
  struct Case {
    const char* name;
    const char* desktop;
    bool file_before;
    bool ours_after_launch;
  };
  // The launch touches KDE's file when the desktop is KDE or when the file already exists. GNOME
  // without a file is the one case in which nothing may be created.
  const Case cases[] = {
      {"KDE without a file yet", "KDE", false, true},
      {"GNOME without a file", "GNOME", false, false},
      {"GNOME with the file KDE wrote", "GNOME", true, true},
      {"KDE with its file", "KDE", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(places);
    if (c.file_before) write_file(places, kde_written);
    // Lives for one iteration, so the desktop name is put back before the next case sets its own.
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    LogCapture logs;
    lx::ensure_visible(paths_, folder_);
    EXPECT_EQ(fs::exists(places), c.file_before || c.ours_after_launch);
    if (c.ours_after_launch) {
      EXPECT_NE(read_file(places).find(ours), std::string::npos) << read_file(places);
    }
    lx::revert_visible(folder_);
    // A file that was there before must come back byte for byte. One that the launch created may
    // remain, as long as our entry is gone from it.
    if (c.file_before) {
      EXPECT_EQ(read_file(places), kde_written);
    } else if (fs::exists(places)) {
      EXPECT_EQ(read_file(places).find(ours), std::string::npos) << read_file(places);
    }
    EXPECT_THAT(logs.lines(), IsEmpty());
  }
}

TEST_F(LinuxSharedFolderTest, AKdePlacesFileThatIsNotKdesIsNamedOnceAndLeftAlone) {
  fs::create_directories(folder_);
  const fs::path places = tmp_.path() / "data-home" / "user-places.xbel";
  // The bookmark element is never closed, so the XML cannot be parsed. Both the launch and the
  // uninstall must then leave the text untouched.
  write_file(places, "<xbel><bookmark></xbel>");
  const ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  LogCapture logs;
  lx::ensure_visible(paths_, folder_);
  lx::revert_visible(folder_);
  EXPECT_EQ(read_file(places), "<xbel><bookmark></xbel>");
  // The middle of this text is the XML parser's own message, so a parser that words it differently
  // fails the test.
  const std::string why = places.string() +
                          " is not well-formed XML (line 1: Opening and ending tag mismatch: bookmark line 1 and "
                          "xbel); it is left alone";
  // One line for the launch and one for the uninstall, in that order. The outer parentheses keep
  // the comma between the two elements from splitting the macro's arguments.
  EXPECT_EQ(logs.lines(),
            (std::vector<LogLine>{
                warning(kTarget, "[ShellIntegration] Could not add Tidewell folder to KDE's places: " + why),
                warning(kTarget, "[ShellIntegration] Could not remove Tidewell folder from KDE's places: " + why)}));
  // The GTK bookmark is not held up by it.
  EXPECT_EQ(read_file(bookmarks_), "");
}

TEST_F(LinuxSharedFolderTest, BookmarksThatCannotBeReadAreLeftAloneAndNamed) {
  fs::create_directories(folder_);
  // The child makes the folder non-empty, and its survival shows that neither step cleared the
  // path to write a file there.
  fs::create_directories(bookmarks_ / "inside");  // a folder where the file should be
  LogCapture logs;
  lx::ensure_visible(paths_, folder_);
  lx::revert_visible(folder_);
  EXPECT_TRUE(fs::exists(bookmarks_ / "inside"));
  const auto lines = logs.lines();
  // Has to be fatal, because the checks below index both lines. They compare only the beginning,
  // leaving the system's error text at the end open.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_THAT(lines[0].text, ::testing::StartsWith("[ShellIntegration] Could not add Tidewell folder to the file "
                                                   "manager sidebar: cannot read " +
                                                   bookmarks_.string() + ": "));
  EXPECT_THAT(lines[1].text, ::testing::StartsWith("[ShellIntegration] Could not remove Tidewell folder from the "
                                                   "file manager sidebar: cannot read " +
                                                   bookmarks_.string() + ": "));
}

TEST_F(LinuxSharedFolderTest, FolderGetsTheInstalledThemeIconWhereGioKeepsIcons) {
  fs::create_directories(folder_);
  LogCapture logs;
  lx::ensure_visible(paths_, folder_);
  EXPECT_THAT(logs.lines(), IsEmpty());
  // Asked only after the launch and its log check, so a machine without the metadata service still
  // proves that the launch stays silent there.
  if (!shell_integration::gtk::custom_icons_supported(folder_.string())) {
    GTEST_SKIP() << "GIO keeps no metadata here (no gvfsd-metadata): the icon step has nothing to do";
  }
  // The icon laid by the fixture in the system data folder is the one to be set, as a file URI;
  // the uninstall must clear it again.
  EXPECT_EQ(custom_icon(folder_), "file://" + icon_.string());
  lx::revert_visible(folder_);
  EXPECT_EQ(custom_icon(folder_), std::nullopt);
}

// Adds candidates one at a time, each expected to beat all earlier ones: pixmaps, then a themed
// icon in the last data folder, then one in an earlier folder, then a scalable one, and at last
// the user's own.
TEST_F(LinuxSharedFolderTest, ThemeIconLookupPrefersUserDataThenTheLargestRendering) {
  const fs::path home = tmp_.path() / "data-home";
  const fs::path system = tmp_.path() / "usr-share";
  const fs::path other = tmp_.path() / "other-share";
  const auto hicolor = [](const fs::path& dir, const char* size, const char* ext) {
    return dir / "icons" / "hicolor" / size / "apps" / (std::string("com.tidewell.desktop") + ext);
  };
  // Replaces the fixture's list for this test. The relative entry stands first, and the lookups
  // must still reach the absolute folders behind it.
  const ScopedEnv dirs("XDG_DATA_DIRS", "relative/share:" + system.string() + ":" + other.string());
  // Removes the icon that the fixture laid there, so that the first lookup has nothing to find.
  fs::remove_all(system);

  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), std::nullopt);
  write_file(other / "pixmaps" / "com.tidewell.desktop.png", "png");
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), other / "pixmaps" / "com.tidewell.desktop.png");
  write_file(hicolor(other, "32x32", ".png"), "png");
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), hicolor(other, "32x32", ".png"));
  write_file(hicolor(system, "128x128", ".png"), "png");
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), hicolor(system, "128x128", ".png"));
  write_file(hicolor(system, "scalable", ".svg"), "svg");
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), hicolor(system, "scalable", ".svg"));
  // A 48x48 icon in the user's folder beats the scalable one in the system folder: the order of
  // folders is settled before size is compared.
  write_file(hicolor(home, "48x48", ".png"), "png");
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), hicolor(home, "48x48", ".png"));
  fs::create_directories(hicolor(home, "512x512", ".png"));  // a folder is no icon
  EXPECT_EQ(lx::find_theme_icon("com.tidewell.desktop"), hicolor(home, "48x48", ".png"));
  // A name with a slash never leaves the theme's folders, even where a file waits at its end.
  write_file(home / "icons" / "hicolor" / "scalable" / "com.tidewell.desktop.svg", "svg");
  // Together with the file above, this makes both names below lead to a real file: "../" from apps
  // ends in scalable, and "sub/" ends in apps/sub. Finding nothing therefore means that the name
  // was refused, not that the file was absent.
  write_file(home / "icons" / "hicolor" / "scalable" / "apps" / "sub" / "com.tidewell.desktop.svg", "svg");
  EXPECT_EQ(lx::find_theme_icon("../com.tidewell.desktop"), std::nullopt);
  EXPECT_EQ(lx::find_theme_icon("sub/com.tidewell.desktop"), std::nullopt);
}

}  // namespace
}  // namespace tidewell_desktop::testing
