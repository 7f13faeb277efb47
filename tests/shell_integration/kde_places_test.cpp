// KDE's places file for real: temp copies of a file as KDE 5 writes it (other places, groups,
// metadata, ids, a device entry), edited and checked byte for byte and by xmllint.
#include "shell_integration/linux/kde_places.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "core/process.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace lx = shell_integration::linux_desktop;

// Edits real places files through add_kde_place and remove_kde_places and compares the text before
// and after. Most tests lay out a file, add kPlace, check the text, remove the folder again and
// check once more; xmllint gives an outside opinion on well-formedness, while inode and mode show
// whether a file was replaced or left alone. The expected text is built from kOurEntry, so kPlace
// and that entry must change together. The last test covers how a KDE desktop is recognized.
const lx::KdePlace kPlace{"/srv/tidewell", "Tidewell", "com.tidewell.desktop"};

// What an add puts in, as KDE lays out its own entries.
const std::string kOurEntry =
    " <bookmark href=\"file:///srv/tidewell\">\n"
    "  <title>Tidewell</title>\n"
    "  <info>\n"
    "   <metadata owner=\"http://freedesktop.org\">\n"
    "    <bookmark:icon name=\"com.tidewell.desktop\"/>\n"
    "   </metadata>\n"
    "  </info>\n"
    " </bookmark>\n";

std::string kde_written() { return read_file(fs::path(TIDEWELL_FIXTURES) / "kde-user-places.xbel"); }

// Expected text after an add: the entry stands directly before the last closing root tag. The file
// must contain that tag, otherwise the second substr throws.
std::string with_ours_last(const std::string& file) {
  const auto end = file.rfind("</xbel>");
  return file.substr(0, end) + kOurEntry + file.substr(end);
}

// The real XML checker, as another program reading the file would judge it.
bool well_formed(const fs::path& file) {
  // Judges by exit status alone, with the output discarded. If xmllint cannot be started the
  // answer is false, so the tests that use it need it installed.
  const auto run = process::run(process::Command{
      "xmllint", {"--noout", file.string()}, process::Stdio::Null, process::Stdio::Null, process::Stdio::Null});
  return run.ok() && run.value().status.success();
}

// Tells a rewritten file from an untouched one: a file renamed into place has another inode even
// when its text is the same.
struct Identity {
  ino_t inode = 0;
  mode_t mode = 0;
  bool operator==(const Identity&) const = default;
};

// Uses lstat, so a symbolic link is described itself and not its target. A path that cannot be
// read gives zeros.
Identity identity_of(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mode};
}

class KdePlacesTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // The "data" folder does not exist at first, which lets a test see whether a step creates it.
  fs::path file_ = tmp_.path() / "data" / "user-places.xbel";
};

TEST_F(KdePlacesTest, AddedOnceAfterEveryEntryKdeWroteAndTakenAwayByteForByte) {
  write_file(file_, kde_written());
  // Differs from the usual default of 0644, so a replacement that lost the old mode would show.
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const Identity before = identity_of(file_);

  ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::LeaveMissing));
  EXPECT_EQ(read_file(file_), with_ours_last(kde_written()));
  EXPECT_TRUE(well_formed(file_));
  // Replaced in one step (a new file renamed over the old one), with the old mode.
  EXPECT_NE(identity_of(file_).inode, before.inode);
  EXPECT_EQ(identity_of(file_).mode, before.mode);

  // Create concerns only a missing file. With the entry already there the text stays the same.
  ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::Create));
  EXPECT_EQ(read_file(file_), with_ours_last(kde_written()));

  ASSERT_TRUE(lx::remove_kde_places(file_, kPlace.folder));
  EXPECT_EQ(read_file(file_), kde_written());
  EXPECT_EQ(identity_of(file_).mode, before.mode);
  // Nothing of ours left: the next removal changes nothing.
  const Identity removed = identity_of(file_);
  ASSERT_TRUE(lx::remove_kde_places(file_, kPlace.folder));
  // An equal inode shows that the file was not even rewritten with the same text.
  EXPECT_EQ(identity_of(file_), removed);
}

// The entries are titled "Shared", not "Tidewell", so only the address can match. An entry of ours
// stops the add and is taken by the removal; any other one stays through both.
TEST_F(KdePlacesTest, ABookmarkIsOursByItsLocationWhateverItsTitle) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
      "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n";
  const auto entry = [](const std::string& href) {
    return " <bookmark href=\"" + href + "\">\n  <title>Shared</title>\n </bookmark>\n";
  };
  struct Case {
    const char* name;
    std::string href;
    bool ours;
  };
  // Addresses are compared after decoding: %77 and the character reference &#x77; both stand for
  // "w", and the slash at the end, the "." component and the host "localhost" make no difference.
  // A longer name, a subfolder, another host or another scheme is a different place.
  const std::vector<Case> cases = {
      {"the same address", "file:///srv/tidewell", true},
      {"a trailing slash", "file:///srv/tidewell/", true},
      {"a dot component", "file:///srv/./tidewell", true},
      {"this machine by name", "file://localhost/srv/tidewell", true},
      {"percent-encoded", "file:///srv/tide%77ell", true},
      {"a character reference", "file:///srv/tide&#x77;ell", true},
      {"another folder", "file:///srv/tidewell2", false},
      {"a folder inside", "file:///srv/tidewell/inbox", false},
      {"another machine", "file://nas/srv/tidewell", false},
      {"another scheme", "sftp://nas/srv/tidewell", false},
      {"no address", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = head + entry(c.href) + "</xbel>\n";
    write_file(file_, before);
    ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::LeaveMissing));
    // For an entry that is ours the add changes nothing, and the removal then leaves an empty
    // root. Otherwise our entry is appended, and removing it must bring back the original text.
    const std::string added = c.ours ? before : head + entry(c.href) + kOurEntry + "</xbel>\n";
    EXPECT_EQ(read_file(file_), added);
    ASSERT_TRUE(lx::remove_kde_places(file_, kPlace.folder));
    EXPECT_EQ(read_file(file_), c.ours ? head + "</xbel>\n" : before);
  }
}

// Covers valid files in unusual shapes. The text after removal is listed separately because it is
// not always the original: an empty root stays opened into two tags, and a line break added before
// the entry remains.
TEST_F(KdePlacesTest, LayoutsKdeDoesNotWriteStayWellFormed) {
  struct Case {
    const char* name;
    std::string before;
    std::string added;
    std::string removed;
  };
  const std::string ns = "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"";
  // When the root declares no prefix for the icon namespace, the icon element has to declare it
  // itself, or the result would use an undefined prefix.
  const std::string bare_entry =
      " <bookmark href=\"file:///srv/tidewell\">\n  <title>Tidewell</title>\n  <info>\n   <metadata "
      "owner=\"http://freedesktop.org\">\n    <bookmark:icon "
      "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
      "name=\"com.tidewell.desktop\"/>\n   </metadata>\n  </info>\n </bookmark>\n";
  // The same namespace under "fd": the prefix the file already declares is used, and nothing is
  // declared again.
  const std::string other_prefix =
      " <bookmark href=\"file:///srv/tidewell\">\n  <title>Tidewell</title>\n  <info>\n   <metadata "
      "owner=\"http://freedesktop.org\">\n    <fd:icon name=\"com.tidewell.desktop\"/>\n   </metadata>\n  "
      "</info>\n </bookmark>\n";
  // Plain text search would go wrong on two of these: the comment after the root contains a
  // closing tag, and the bookmark inside a folder has our address but is not a place, so it
  // neither stops the add nor is removed.
  const std::vector<Case> cases = {
      {"an empty root element", "<xbel " + ns + "/>\n", "<xbel " + ns + ">\n" + kOurEntry + "</xbel>\n",
       "<xbel " + ns + ">\n</xbel>\n"},
      {"all on one line", "<xbel " + ns + "><bookmark href=\"file:///a\"/></xbel>",
       "<xbel " + ns + "><bookmark href=\"file:///a\"/>\n" + kOurEntry + "</xbel>",
       "<xbel " + ns + "><bookmark href=\"file:///a\"/>\n</xbel>"},
      {"no namespace for icons", "<xbel>\n</xbel>\n", "<xbel>\n" + bare_entry + "</xbel>\n", "<xbel>\n</xbel>\n"},
      {"the namespace under another prefix",
       "<xbel xmlns:fd=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n</xbel>\n",
       "<xbel xmlns:fd=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n" + other_prefix + "</xbel>\n",
       "<xbel xmlns:fd=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n</xbel>\n"},
      {"a comment after the root that looks like its end", "<xbel " + ns + ">\n</xbel>\n<!-- </xbel> -->\n",
       "<xbel " + ns + ">\n" + kOurEntry + "</xbel>\n<!-- </xbel> -->\n",
       "<xbel " + ns + ">\n</xbel>\n<!-- </xbel> -->\n"},
      {"ours inside a folder is not a place",
       "<xbel " + ns + ">\n <folder>\n  <bookmark href=\"file:///srv/tidewell\"/>\n </folder>\n</xbel>\n",
       "<xbel " + ns + ">\n <folder>\n  <bookmark href=\"file:///srv/tidewell\"/>\n </folder>\n" + kOurEntry +
           "</xbel>\n",
       "<xbel " + ns + ">\n <folder>\n  <bookmark href=\"file:///srv/tidewell\"/>\n </folder>\n</xbel>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file_, c.before);
    ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::LeaveMissing));
    EXPECT_EQ(read_file(file_), c.added);
    EXPECT_TRUE(well_formed(file_));
    ASSERT_TRUE(lx::remove_kde_places(file_, kPlace.folder));
    EXPECT_EQ(read_file(file_), c.removed);
  }
}

TEST_F(KdePlacesTest, AMissingFileIsMadeOnlyWhenAsked) {
  // Leaving a missing file alone is success, and not even its parent folder is made. Removal from
  // a missing file behaves the same way.
  ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::LeaveMissing));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(file_.parent_path()));
  ASSERT_TRUE(lx::remove_kde_places(file_, kPlace.folder));
  EXPECT_FALSE(fs::exists(file_));

  ASSERT_TRUE(lx::add_kde_place(file_, kPlace, lx::WhenMissing::Create));
  EXPECT_EQ(read_file(file_),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n<xbel "
            "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n" +
                kOurEntry + "</xbel>\n");
  EXPECT_TRUE(well_formed(file_));
  // A data folder XDG says to make private.
  EXPECT_EQ(identity_of(file_.parent_path()).mode & 07777, 0700U);
}

// Anything but a regular, well-formed XBEL file of a sane size is not KDE's: neither step reads
// past what tells it so, and nothing there changes (the link and its target included).
TEST_F(KdePlacesTest, AFileThatIsNotWhatKdeWritesIsLeftAlone) {
  // Lies outside "data", so a link there points to a file whose survival can be checked on its
  // own.
  const fs::path target = tmp_.path() / "elsewhere.xbel";
  struct Case {
    const char* name;
    std::function<void()> lay;
    // The reason must match in full, including the parser's line number and wording, so a change
    // in the parser's messages shows up here.
    std::string why;  // after "<file> "
  };
  const std::vector<Case> cases = {
      {"malformed",
       [&] { write_file(file_, "<?xml version=\"1.0\"?>\n<xbel>\n <bookmark href=\"file:///a\">\n</xbel>\n"); },
       "is not well-formed XML (line 4: Opening and ending tag mismatch: bookmark line 3 and xbel)"},
      {"an undeclared prefix", [&] { write_file(file_, "<xbel>\n <bookmark:icon name=\"x\"/>\n</xbel>\n"); },
       "is not well-formed XML (line 2: Namespace prefix bookmark on icon is not defined)"},
      {"not XBEL", [&] { write_file(file_, "<html><body/></html>\n"); }, "is not an XBEL bookmarks file"},
      {"entities",
       [&] {
         // Small as it is, it shows the pattern: b stands for four times a, so 40 characters. The
         // file is refused for declaring entities at all, however little they expand to.
         write_file(file_,
                    "<!DOCTYPE xbel [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n<xbel>&b;</xbel>\n");
       },
       "declares XML entities"},
      {"not UTF-8", [&] { write_file(file_, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<xbel>\xe9</xbel>\n"); },
       "is not UTF-8 text"},
      {"huge",
       [&] {
         write_file(file_, kde_written());
         // One byte over the limit of 1048576. The content starts as a valid places file, so the
         // size is what gets it refused.
         fs::resize_file(file_, lx::kPlacesFileLimit + 1);
       },
       "is larger than 1048576 bytes"},
      {"a symbolic link",
       [&] {
         // The target is a valid places file, so the link itself is the only reason to refuse.
         write_file(target, kde_written());
         fs::create_directories(file_.parent_path());
         fs::create_symlink(target, file_);
       },
       "is a symbolic link"},
      {"a FIFO",
       [&] {
         // An ordinary blocking open of a FIFO waits for a writer, so a step that opened one that
         // way would hang here instead of failing.
         fs::create_directories(file_.parent_path());
         ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
       },
       "is not a regular file"},
      {"a folder", [&] { fs::create_directories(file_); }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left, be it a file, link, FIFO or folder, because the next
    // one is laid at the same path.
    fs::remove_all(tmp_.path() / "data");
    fs::remove_all(target);
    c.lay();
    // A failed ASSERT inside lay leaves only that lambda, so the test has to stop here itself.
    if (::testing::Test::HasFatalFailure()) return;
    const Identity before = identity_of(file_);
    // The status is taken without following links, and only a regular file is read; reading the
    // FIFO would block the test.
    const std::string contents = fs::is_regular_file(fs::symlink_status(file_)) ? read_file(file_) : "";
    const std::string expected = file_.string() + " " + c.why + "; it is left alone";

    // Create must not lead to a fresh file here: something unusable at the path is not the same as
    // nothing there.
    const auto added = lx::add_kde_place(file_, kPlace, lx::WhenMissing::Create);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, expected);
    const auto removed = lx::remove_kde_places(file_, kPlace.folder);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, expected);

    EXPECT_EQ(identity_of(file_), before);
    if (!contents.empty()) {
      EXPECT_EQ(read_file(file_), contents);
    }
    // True only in the symbolic link case, since the target is removed before each one.
    if (fs::exists(target)) {
      EXPECT_EQ(read_file(target), kde_written());
    }
    // No temp file was left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file_.parent_path())) ++entries;
    // Just the refused file or folder itself; a second entry would be a leftover from an abandoned
    // write.
    EXPECT_EQ(entries, 1U);
  }
}

TEST(KdeDesktop, OnlyADesktopListNamingKdeCounts) {
  struct Case {
    const char* value;
    bool kde;
  };
  // The value is a list separated by colons. One whole element must be "KDE" in any letter case,
  // in any position, so "X-Generic:KDE" counts while "KDEX" and the empty value do not.
  const Case cases[] = {{"KDE", true},         {"kde", true},    {"X-Generic:KDE", true},
                        {"KDE:X-Other", true}, {"GNOME", false}, {"ubuntu:GNOME", false},
                        {"KDEX", false},       {"XFCE", false},  {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(lx::desktop_is_kde(c.value), c.kde);
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
