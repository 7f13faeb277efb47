// The icon and sidebar steps against the in-memory platform: every failure and its exact
// warning, the name and location rules, and the order of platform calls.
#include "shell_integration/macos/finder_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_finder_platform.hpp"
#include "log_capture.hpp"
#include "shell_integration/macos/shared_folder.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the macOS icon and sidebar steps against a fake platform that notes its calls as strings,
// so results, warnings and call order can be checked without Finder. The table test sends its rows
// through run_row, which builds a fresh bundle and fake, lets the row spoil one of them, runs
// ensure_visible or revert_visible, and compares the captured log. The fixture tests mostly call
// one step directly and look at its result, fake.calls and fake.sidebar. Flags and sidebar
// contents must be set before a step runs, because the step meets them while it works.
constexpr std::string_view kMacTarget = "tidewell_desktop::shell_integration::macos";
// The last component doubles as the entry name the steps derive, so changing it also changes the
// expected "insert Tidewell ..." and "make_item Tidewell ..." strings.
const std::string kFolder = "/Users/Shared/Tidewell";
// Each step has its own head, followed by the reason for the failure. Ensuring can log the icon
// and add heads, reverting the remove and clear heads.
const std::string kIconHead = "[ShellIntegration] Could not set macOS folder icon: ";
const std::string kAddHead = "[ShellIntegration] Could not add Tidewell folder to Finder sidebar: ";
const std::string kRemoveHead = "[ShellIntegration] Could not remove Tidewell folder from Finder sidebar: ";
const std::string kClearHead = "[ShellIntegration] Could not clear Tidewell folder icon: ";

// Builds the complete line under the macOS target, so a comparison covers target, head and reason
// together.
LogLine mac_warning(const std::string& head, const std::string& text) { return warning(kMacTarget, head + text); }

// Matches the whole call string, arguments included, and proves only that the call happened at
// least once. Tests that care about order or number use ElementsAre or std::count instead.
bool called(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// An app bundle in a temp folder: Contents/MacOS/<exe> and Contents/Resources/icon.icns.
struct Bundle {
  // Only the icon is written; the executable stays a bare path. That is enough, because the bundle
  // is found from the path alone: two levels up from Contents/MacOS/tidewell-desktop is Contents.
  // The app name is a parameter so that a row can put a non-UTF-8 byte into the icon path.
  explicit Bundle(const std::string& app_name = "Tidewell.app") {
    contents = tmp.path() / app_name / "Contents";
    paths.executable = contents / "MacOS" / "tidewell-desktop";
    write_file(first_icon(), "icns");
  }
  [[nodiscard]] std::filesystem::path first_icon() const { return contents / "Resources" / "icon.icns"; }
  // Not created here. A test that wants this candidate writes it and takes the first one away,
  // since the first wins when both are files.
  [[nodiscard]] std::filesystem::path second_icon() const { return contents / "Resources" / "icons" / "icon.icns"; }

  TempDir tmp;
  std::filesystem::path contents;
  SystemPaths paths;
};

// Picks the function run_row calls and also the starting sidebar: without the Tidewell entry for
// Ensure, with it for Revert.
enum class Operation { Ensure, Revert };

// One scenario of the table. Rows are aggregate-initialized, so the field order matters: the
// defaulted fields come last, and a row that changes app_name has to spell out folder before it.
struct Row {
  std::string name;
  // May be null when the defaults already give the scenario. It runs after the sidebar is filled,
  // so it can override anything run_row prepared.
  std::function<void(Bundle&, FakeFinderPlatform&)> setup;
  Operation operation;
  // A function rather than a list, because the message for an image that does not load contains
  // the temp path, which is known only once the row's Bundle exists.
  std::function<std::vector<LogLine>(const Bundle&)> expected;
  // Empty means no such check, as in the rows where the sidebar step fails on ensure or where both
  // steps fail.
  std::string other_step_call;  // proves the step that did not fail still ran
  std::string folder = kFolder;
  std::string app_name = "Tidewell.app";
};

// Plays one row from a fresh bundle and fake, so nothing a row breaks reaches the next one.
void run_row(const Row& row) {
  SCOPED_TRACE(row.name);
  Bundle bundle(row.app_name);
  FakeFinderPlatform fake;
  // Documents sits at index 0 and Tidewell at 1. The indexes in the expected calls come from this
  // layout.
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Documents", "/Users/me/Documents"),
                             FakeFinderPlatform::entry("Tidewell", kFolder)};
  // Ensuring starts with Documents alone, so a successful insert goes to index 1. Reverting keeps
  // both entries, so the removal hits index 1 as well.
  if (row.operation == Operation::Ensure) fake.sidebar->pop_back();
  if (row.setup) row.setup(bundle, fake);
  // Created after setup and right before the step, so that the captured lines belong to the step.
  LogCapture logs;

  if (row.operation == Operation::Ensure) {
    shell_integration::macos::ensure_visible(bundle.paths, fake, row.folder);
  } else {
    shell_integration::macos::revert_visible(fake, row.folder);
  }

  // Compares the complete list in order: an extra warning fails the row just as a missing one
  // does.
  EXPECT_EQ(logs.lines(), row.expected(bundle));
  if (!row.other_step_call.empty()) {
    EXPECT_TRUE(called(fake.calls, row.other_step_call)) << row.other_step_call;
  }
}

// A failing step is reported as a warning and does not stop its neighbour. Where one step fails
// alone in the icon part of ensure or in either part of revert, the row also names a call that
// only the other step makes.
TEST(FinderSteps, EveryFailureIsOneWarningUnderItsHeadAndTheOtherStepStillRuns) {
  // Wraps a fixed list as a function that ignores the bundle. The list is captured by value
  // because the function is stored in the row and outlives this call's argument.
  const auto lines = [](std::vector<LogLine> expected) { return [expected](const Bundle&) { return expected; }; };
  // The byte 0xFF never occurs in UTF-8. The escape ends by itself before "well", since "w" is not
  // a hex digit.
  const std::string not_utf8_folder = "/Users/Shared/Tide\xffwell";
  const std::vector<Row> rows = {
      {"everything works", nullptr, Operation::Ensure, lines({}), "insert Tidewell " + kFolder + " at 1"},
      {"no icon in the bundle", [](Bundle& b, FakeFinderPlatform&) { std::filesystem::remove(b.first_icon()); },
       Operation::Ensure, lines({mac_warning(kIconHead, "icon.icns not found in app bundle")}),
       "insert Tidewell " + kFolder + " at 1"},
      {"executable has no grandparent folder",
       [](Bundle& b, FakeFinderPlatform&) { b.paths.executable = "/tidewell-desktop"; }, Operation::Ensure,
       lines({mac_warning(kIconHead, "icon.icns not found in app bundle")}), "insert Tidewell " + kFolder + " at 1"},
      {"icon path is not UTF-8", nullptr, Operation::Ensure,
       lines({mac_warning(kIconHead, "icon path is not valid UTF-8")}), "insert Tidewell " + kFolder + " at 1", kFolder,
       "Tide\xfewell.app"},
      {"image does not load", [](Bundle&, FakeFinderPlatform& f) { f.image_loads = false; }, Operation::Ensure,
       [](const Bundle& b) {
         // Built when the row is checked, from the same bundle the step used, so the temp path in
         // the message matches.
         return std::vector{mac_warning(kIconHead, "could not load icon image at " + b.first_icon().string())};
       },
       "insert Tidewell " + kFolder + " at 1"},
      {"workspace refuses the icon", [](Bundle&, FakeFinderPlatform& f) { f.set_icon_answer = false; },
       Operation::Ensure, lines({mac_warning(kIconHead, "NSWorkspace setIcon:forFile: returned false")}),
       "insert Tidewell " + kFolder + " at 1"},
      {"image loading throws", [](Bundle&, FakeFinderPlatform& f) { f.image_load_throws = true; }, Operation::Ensure,
       lines({mac_warning(kIconHead, "image decoder exploded")}), "insert Tidewell " + kFolder + " at 1"},
      {"list class missing", [](Bundle&, FakeFinderPlatform& f) { f.list_class_exists = false; }, Operation::Ensure,
       lines({mac_warning(kAddHead, "SFLGenericList is unavailable")}), ""},
      {"item class missing", [](Bundle&, FakeFinderPlatform& f) { f.item_class_exists = false; }, Operation::Ensure,
       lines({mac_warning(kAddHead, "SFLItem class is unavailable")}), ""},
      {"item init yields nothing", [](Bundle&, FakeFinderPlatform& f) { f.item_init_yields_item = false; },
       Operation::Ensure, lines({mac_warning(kAddHead, "SFLItem initWithName:URL:properties: returned nil")}), ""},
      {"list refuses the insert", [](Bundle&, FakeFinderPlatform& f) { f.insert_answer = false; }, Operation::Ensure,
       lines({mac_warning(kAddHead, "SFLGenericList insertItem:atIndex:error: returned false")}), ""},
      {"icon and sidebar both fail",
       [](Bundle& b, FakeFinderPlatform& f) {
         // Breaks one thing for each step. Two warnings must follow, the icon's first, because
         // ensuring sets the icon before it touches the sidebar.
         std::filesystem::remove(b.first_icon());
         f.list_class_exists = false;
       },
       Operation::Ensure,
       lines({mac_warning(kIconHead, "icon.icns not found in app bundle"),
              mac_warning(kAddHead, "SFLGenericList is unavailable")}),
       ""},
      {"folder path is not UTF-8 (ensure)", nullptr, Operation::Ensure,
       lines({mac_warning(kIconHead, "folder path is not valid UTF-8"),
              mac_warning(kAddHead, "folder path is not valid UTF-8")}),
       "", not_utf8_folder},

      {"everything works (revert)", nullptr, Operation::Revert, lines({}), "removeItem:error: 1"},
      {"list class missing (revert)", [](Bundle&, FakeFinderPlatform& f) { f.list_class_exists = false; },
       Operation::Revert, lines({mac_warning(kRemoveHead, "SFLGenericList is unavailable")}),
       "set_icon nil " + kFolder},
      {"neither removal form",
       [](Bundle&, FakeFinderPlatform& f) {
         // Both forms have to go: with either one left, the removal would succeed and log nothing.
         f.has_remove_item_error = false;
         f.has_remove_item = false;
       },
       Operation::Revert,
       lines({mac_warning(kRemoveHead, "SFLGenericList responds to neither removeItem:error: nor removeItem:")}),
       "set_icon nil " + kFolder},
      {"workspace refuses to clear", [](Bundle&, FakeFinderPlatform& f) { f.clear_icon_answer = false; },
       Operation::Revert, lines({mac_warning(kClearHead, "NSWorkspace setIcon:nil forFile: returned false")}),
       "removeItem:error: 1"},
      {"sidebar and icon both fail (revert)",
       [](Bundle&, FakeFinderPlatform& f) {
         // Reverting works in the opposite order to ensuring, so the sidebar warning is expected
         // before the one about the icon.
         f.list_class_exists = false;
         f.clear_icon_answer = false;
       },
       Operation::Revert,
       lines({mac_warning(kRemoveHead, "SFLGenericList is unavailable"),
              mac_warning(kClearHead, "NSWorkspace setIcon:nil forFile: returned false")}),
       ""},
      {"folder path is not UTF-8 (revert)", nullptr, Operation::Revert,
       lines({mac_warning(kRemoveHead, "folder path is not valid UTF-8"),
              mac_warning(kClearHead, "folder path is not valid UTF-8")}),
       "", not_utf8_folder},
  };
  for (const auto& row : rows) run_row(row);
}

// Shared state for tests of single steps; GoogleTest builds a new instance per test. The fake is
// used as it comes unless a test fills its sidebar, and then an insert goes to index 0.
struct FinderStepsTest : ::testing::Test {
  Bundle bundle;
  FakeFinderPlatform fake;
  LogCapture logs;
  // The steps take a path, while the expected call strings are built from the string kFolder. Both
  // name the same folder.
  const std::filesystem::path folder = kFolder;
};

// Pins the full call sequence of a successful add. With two entries present the new one goes to
// index 2, the size of the snapshot, which is the end of the list.
TEST_F(FinderStepsTest, AddingOpensTheListSettlesReadsInsertsAtTheEndAndSettlesAgain) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Documents", "/Users/me/Documents"),
                             FakeFinderPlatform::entry("Downloads", "/Users/me/Downloads")};
  ASSERT_TRUE(shell_integration::macos::add_sidebar_favorite(fake, folder).ok());
  // ElementsAre compares the whole list, so an additional call or a swapped pair fails too. The
  // snapshot is taken after the first wait, and the pool is drained after the second.
  EXPECT_THAT(fake.calls, ElementsAre("pool push", "open_list com.apple.LSSharedFileList.FavoriteItems",
                                      "settle 1000ms", "snapshot", "has_item_class", "make_item Tidewell " + kFolder,
                                      "insert Tidewell " + kFolder + " at 2", "settle 1000ms", "pool drain"));
}

// The refusal is returned only after the second wait, and the pool is drained on this path as
// well.
TEST_F(FinderStepsTest, RefusedInsertStillSettlesBeforeFailing) {
  fake.insert_answer = false;
  const auto result = shell_integration::macos::add_sidebar_favorite(fake, folder);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "SFLGenericList insertItem:atIndex:error: returned false");
  // Guards the next check: end() - 3 would be undefined with fewer than three recorded calls.
  ASSERT_GE(fake.calls.size(), 3U);
  EXPECT_THAT(std::vector(fake.calls.end() - 3, fake.calls.end()),
              ElementsAre("insert Tidewell " + kFolder + " at 0", "settle 1000ms", "pool drain"));
}

// Presence is decided by name alone: an entry called "Tidewell" on another volume is enough for
// the add to stop without a warning.
TEST_F(FinderStepsTest, AnEntryWithTheSameNameElsewhereCountsAsPresent) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Tidewell", "/Volumes/Other/Tidewell")};
  shell_integration::macos::ensure_visible(bundle.paths, fake, folder);
  EXPECT_THAT(logs.lines(), IsEmpty());
  EXPECT_EQ(fake.sidebar->size(), 1U);
  // Nothing to add: one settling wait only, and no item is made.
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "settle 1000ms"), 1);
  // The class lookup comes before make_item and insert, so its absence shows that the step stopped
  // right after the snapshot.
  EXPECT_FALSE(called(fake.calls, "has_item_class"));
}

// All three entries point at the folder, yet none is named exactly "Tidewell": one differs in
// case, one has a trailing space, one has no name. The add therefore goes ahead at index 3.
TEST_F(FinderStepsTest, NamesMatchExactlyAndMissingNamesCountAsEmpty) {
  // The element type is spelled out because the last entry is a plain brace list, from which it
  // could not be deduced.
  fake.sidebar = std::vector<shell_integration::macos::SidebarItem>{
      FakeFinderPlatform::entry("tidewell", kFolder),
      FakeFinderPlatform::entry("Tidewell ", kFolder),
      {std::nullopt, shell_integration::macos::SidebarItemUrl{kFolder}},
  };
  ASSERT_TRUE(shell_integration::macos::add_sidebar_favorite(fake, folder).ok());
  EXPECT_TRUE(called(fake.calls, "insert Tidewell " + kFolder + " at 3"));
}

// A list that cannot give a snapshot is treated like one without entries: the add still succeeds
// and uses index 0.
TEST_F(FinderStepsTest, EmptyOrMissingSnapshotInsertsAtZero) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "nil snapshot" : "empty snapshot");
    // A platform per pass keeps the first pass's insert out of the calls the second pass searches.
    FakeFinderPlatform platform;
    if (missing) {
      platform.sidebar.reset();
    } else {
      platform.sidebar.emplace();
    }
    ASSERT_TRUE(shell_integration::macos::add_sidebar_favorite(platform, folder).ok());
    EXPECT_TRUE(called(platform.calls, "insert Tidewell " + kFolder + " at 0"));
  }
}

// Adding compares names, removing compares locations. "Shared drop" does not stop the add, so the
// list becomes "Shared drop", "Tidewell"; the revert then removes index 0, the first entry for the
// folder, and leaves the one just added.
TEST_F(FinderStepsTest, FolderUnderAnotherNameGetsASecondEntryAndRevertRemovesTheFirstByLocation) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Shared drop", kFolder)};
  shell_integration::macos::ensure_visible(bundle.paths, fake, folder);
  ASSERT_EQ(fake.sidebar->size(), 2U);
  EXPECT_EQ((*fake.sidebar)[1].name, "Tidewell");

  // Forgets the calls of the ensure, so the check below sees only what the revert did.
  fake.calls.clear();
  shell_integration::macos::revert_visible(fake, folder);
  EXPECT_TRUE(called(fake.calls, "removeItem:error: 0"));
  ASSERT_EQ(fake.sidebar->size(), 1U);
  EXPECT_EQ((*fake.sidebar)[0].name, "Tidewell");
  EXPECT_THAT(logs.lines(), IsEmpty());
}

// Removal ends at the first match. Of Documents, First and Second, index 1 goes, which leaves
// Second at index 1.
TEST_F(FinderStepsTest, TwoEntriesForTheFolderLoseOnlyTheFirst) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Documents", "/Users/me/Documents"),
                             FakeFinderPlatform::entry("First", kFolder), FakeFinderPlatform::entry("Second", kFolder)};
  ASSERT_TRUE(shell_integration::macos::remove_sidebar_favorite(fake, folder).ok());
  // The second wait follows the removal; when nothing is removed there is only the first one.
  EXPECT_THAT(fake.calls,
              ElementsAre("pool push", "open_list com.apple.LSSharedFileList.FavoriteItems", "settle 1000ms",
                          "snapshot", "removeItem:error: 1", "settle 1000ms", "pool drain"));
  ASSERT_EQ(fake.sidebar->size(), 2U);
  EXPECT_EQ((*fake.sidebar)[1].name, "Second");
}

// Names play no part in removal: the two entries called "Tidewell" have no usable path and are
// passed over, while the nameless one at index 2 matches by its path.
TEST_F(FinderStepsTest, RemovalSkipsEntriesWithoutLocationOrPath) {
  using shell_integration::macos::SidebarItem;
  using shell_integration::macos::SidebarItemUrl;
  fake.sidebar = std::vector<SidebarItem>{
      {std::string("Tidewell"), std::nullopt},
      {std::string("Tidewell"), SidebarItemUrl{std::nullopt}},
      {std::nullopt, SidebarItemUrl{kFolder}},
  };
  ASSERT_TRUE(shell_integration::macos::remove_sidebar_favorite(fake, folder).ok());
  EXPECT_TRUE(called(fake.calls, "removeItem:error: 2"));
}

// Paths are compared as text: a trailing slash or different letter case is no match. Finding
// nothing is success, so no warning is logged and the second wait is skipped.
TEST_F(FinderStepsTest, RemovalNeedsTheExactPath) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Tidewell", kFolder + "/"),
                             FakeFinderPlatform::entry("Tidewell", "/users/shared/tidewell")};
  shell_integration::macos::revert_visible(fake, folder);
  EXPECT_EQ(fake.sidebar->size(), 2U);
  EXPECT_THAT(logs.lines(), IsEmpty());
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "settle 1000ms"), 1);
}

// With both forms available the one that reports errors is used; the plain one serves only when
// the other is missing. The case with neither form has its own test.
TEST_F(FinderStepsTest, RemovalPrefersTheErrorFormAndFallsBackToThePlainOne) {
  struct Case {
    bool error_form;
    bool plain_form;
    std::string expected_call;
  };
  for (const Case& c : {Case{true, true, "removeItem:error: 0"}, Case{true, false, "removeItem:error: 0"},
                        Case{false, true, "removeItem: 0"}}) {
    SCOPED_TRACE(c.expected_call);
    FakeFinderPlatform platform;
    platform.sidebar = std::vector{FakeFinderPlatform::entry("Tidewell", kFolder)};
    platform.has_remove_item_error = c.error_form;
    platform.has_remove_item = c.plain_form;
    ASSERT_TRUE(shell_integration::macos::remove_sidebar_favorite(platform, folder).ok());
    const auto removal = std::find(platform.calls.begin(), platform.calls.end(), c.expected_call);
    // Must hold before the iterator is moved on; the next assertion likewise protects the
    // dereference that follows it.
    ASSERT_NE(removal, platform.calls.end());
    ASSERT_NE(removal + 1, platform.calls.end());
    EXPECT_EQ(*(removal + 1), "settle 1000ms");
    EXPECT_TRUE(platform.sidebar->empty());
  }
}

// The failure comes before anything has changed, so there is nothing to wait for after it and the
// entry stays.
TEST_F(FinderStepsTest, NeitherRemovalFormFailsWithoutTheSecondWait) {
  fake.sidebar = std::vector{FakeFinderPlatform::entry("Tidewell", kFolder)};
  fake.has_remove_item_error = false;
  fake.has_remove_item = false;
  ASSERT_FALSE(shell_integration::macos::remove_sidebar_favorite(fake, folder).ok());
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "settle 1000ms"), 1);
  EXPECT_EQ(fake.sidebar->size(), 1U);
}

// Without a snapshot there is no entry to remove, which counts as done. The step ends after the
// snapshot, with one wait and a drained pool.
TEST_F(FinderStepsTest, MissingSnapshotOnRemovalIsSuccess) {
  fake.sidebar.reset();
  ASSERT_TRUE(shell_integration::macos::remove_sidebar_favorite(fake, folder).ok());
  EXPECT_THAT(fake.calls, ElementsAre("pool push", "open_list com.apple.LSSharedFileList.FavoriteItems",
                                      "settle 1000ms", "snapshot", "pool drain"));
}

// Follows the calls of an ensure and a revert like brackets: a push must come at depth 0, other
// calls at depth 1, and the depth must end at 0.
TEST_F(FinderStepsTest, EachStepDrainsItsOwnPoolAndPassesTheFolderThrough) {
  shell_integration::macos::ensure_visible(bundle.paths, fake, folder);
  shell_integration::macos::revert_visible(fake, folder);
  EXPECT_THAT(logs.lines(), IsEmpty());
  int depth = 0;
  int pools = 0;
  for (const auto& call : fake.calls) {
    if (call == "pool push") {
      EXPECT_EQ(depth, 0) << "pools nest";
      ++depth;
      ++pools;
    } else if (call == "pool drain") {
      --depth;
    } else {
      EXPECT_EQ(depth, 1) << call << " ran outside a pool";
    }
  }
  EXPECT_EQ(depth, 0);
  // Two steps for the ensure and two for the revert, each with a pool of its own.
  EXPECT_EQ(pools, 4);
  EXPECT_TRUE(called(fake.calls, "set_icon " + bundle.first_icon().string() + " " + kFolder));
  EXPECT_TRUE(called(fake.calls, "set_icon nil " + kFolder));
}

TEST_F(FinderStepsTest, TheSecondIconCandidateIsUsedWhenTheFirstIsMissing) {
  std::filesystem::remove(bundle.first_icon());
  write_file(bundle.second_icon(), "icns");
  ASSERT_TRUE(shell_integration::macos::set_folder_icon(bundle.paths, fake, folder).ok());
  EXPECT_TRUE(called(fake.calls, "load_image " + bundle.second_icon().string()));
}

// Existing is not enough for a candidate, it must be a regular file. The cases cover a file, a
// folder and nothing in first place.
TEST(FinderIconCandidates, FirstRegularFileWins) {
  struct Case {
    std::string name;
    bool first_file;
    bool first_dir;
    bool second_file;
    int expected;  // 0 none, 1 first, 2 second
  };
  // A folder named icon.icns is skipped: with a second file the answer is 2, without one it is 0.
  for (const Case& c : {Case{"both", true, false, true, 1}, Case{"first only", true, false, false, 1},
                        Case{"second only", false, false, true, 2}, Case{"first is a folder", false, true, true, 2},
                        Case{"neither", false, true, false, 0}}) {
    SCOPED_TRACE(c.name);
    Bundle bundle;
    // Bundle has already written the first icon, so it is taken away before the case lays out its
    // own files.
    std::filesystem::remove(bundle.first_icon());
    if (c.first_file) write_file(bundle.first_icon(), "icns");
    if (c.first_dir) std::filesystem::create_directories(bundle.first_icon());
    if (c.second_file) write_file(bundle.second_icon(), "icns");
    const auto found = shell_integration::macos::find_bundle_icon(bundle.paths);
    if (c.expected == 0) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, c.expected == 1 ? bundle.first_icon() : bundle.second_icon());
    }
  }
}

// The entry is named after the last real component of the path. Where there is none, as in "/", ""
// or a path ending in "..", or where it is not UTF-8, the name is the fixed "Tidewell".
// "Tidewell2" shows that a bare relative name is used as it stands.
TEST(FinderDisplayName, LastComponentWhenItIsUtf8ElseTidewell) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/Shared/Tidewell", "Tidewell"},
      {"/Users/Shared/Drop Box", "Drop Box"},
      {"/Users/Shared/Tidéwell", "Tidéwell"},
      {"/Users/Shared/Tidewell/", "Tidewell"},
      {"/Users/Shared/Tidewell/.", "Tidewell"},
      {"Tidewell2", "Tidewell2"},
      {"/Users/Shared/Tide\xffwell", "Tidewell"},
      {"/Users/Shared/..", "Tidewell"},
      {"/", "Tidewell"},
      {"", "Tidewell"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(shell_integration::macos::sidebar_display_name(path), name) << path;
  }
}

// The name follows the folder that is passed in and is not fixed; the space reaches the platform
// unescaped.
TEST_F(FinderStepsTest, TheSidebarEntryIsNamedAfterTheFolder) {
  const std::filesystem::path other = "/Users/Shared/Drop Box";
  ASSERT_TRUE(shell_integration::macos::add_sidebar_favorite(fake, other).ok());
  EXPECT_TRUE(called(fake.calls, "insert Drop Box /Users/Shared/Drop Box at 0"));
}

}  // namespace
}  // namespace tidewell_desktop::testing
