/*
 * Builds a small file tree for each case, runs the helper search in it and checks which path comes
 * back and whether the which command was run on the way. lay() creates the entries, while World
 * owns the temporary root and points the executable, the fixed locations, HOME and PATH into it.
 * The which on that PATH is a script that logs its arguments, and the log's existence is the sign
 * that it ran, so every case needs a World of its own. HOME, PATH and the working folder belong to
 * the whole process, so they are set through local objects around each search.
 */
#include "core/helper_discovery.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/linux/linux_paths.hpp"
#include "core/macos/macos_paths.hpp"
#include "test_support.hpp"

namespace {

using namespace tidewell_desktop;
using namespace tidewell_test;

// Where a case puts things, relative to its private root.
constexpr const char* kExeDir = "app";
constexpr const char* kHome = "home";
// The blank in "Application Support" is part of the case: the path must come through whole.
constexpr const char* kDataHelper = "home/Library/Application Support/tidewell/bin/tidewell";
constexpr const char* kLocalHelper = "home/.local/bin/tidewell";
// The fixed locations are moved under fixed/ in the case root, so a helper installed on the
// machine running the tests cannot decide a case.
constexpr const char* kOpt = "fixed/opt/homebrew/bin/tidewell";
constexpr const char* kUsrLocal = "fixed/usr/local/bin/tidewell";
constexpr const char* kUsr = "fixed/usr/bin/tidewell";

// Links come in two kinds because the search treats them differently: a link to a file counts as a
// helper, a dangling one is passed over.
enum class Kind { File, Folder, LinkToFile, DanglingLink };

struct Entry {
  std::string path;  // relative to the case root
  Kind kind = Kind::File;
};

struct Which {
  // When false no script is written at all, so the search path holds no which to run; that differs
  // from a which that runs and finds nothing.
  bool present = true;
  std::string output;  // "%ROOT%" stands for the case root
  int status = 0;
};

// which_runs tells how far the search got: it is false when an earlier candidate answered or when
// there is no which to run.
struct Case {
  const char* name;
  std::vector<Entry> entries;
  Which which;
  std::optional<std::string> expected;  // relative to the case root, or absolute when it starts with '/'
  bool which_runs;
};

// Replaces every marker, so output of two lines can name the root twice. With the root /tmp/x,
// "%ROOT%/onpath/tidewell" becomes "/tmp/x/onpath/tidewell". Each search starts again from the
// beginning, so the root itself must not contain the marker.
std::string replace_root(std::string text, const fs::path& root) {
  const std::string marker = "%ROOT%";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), root.string());
  }
  return text;
}

// Octal escapes survive any byte, CR and invalid UTF-8 included.
std::string printf_literal(std::string_view bytes) {
  std::string out;
  // The unsigned type matters: 0xFF becomes \377, whereas a negative char would be widened to an
  // int and print as eleven octal digits, too many for the buffer.
  for (const unsigned char c : bytes) {
    // A backslash, three digits and the final null take 5 of the 8 bytes; a carriage return, for
    // example, becomes \015.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out;
}

// A stand-in `which` that records its arguments and answers as the case says; only shell
// built-ins, so the search path may hold nothing else.
void write_which(const fs::path& dir, const fs::path& log, const Which& which, const fs::path& root) {
  // The script appends one line per argument, so a second run would show up as a second line in
  // the log. The output is printed without an added line feed, which lets a case leave the last
  // one out. The log's path stands in single quotes and must not contain one itself.
  const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                             "'; done\nprintf '" + printf_literal(replace_root(which.output, root)) + "'\nexit " +
                             std::to_string(which.status) + "\n";
  write_file(dir / "which", script);
  // The owner needs the execute bit for the script to be run as a command, and the shell that
  // interprets it needs to read it.
  fs::permissions(dir / "which", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void lay(const Entry& entry, const fs::path& root) {
  const fs::path path = root / entry.path;
  // Entries may sit several folders deep, and their parents are not created anywhere else.
  fs::create_directories(path.parent_path());
  switch (entry.kind) {
    case Kind::File:
      // Deliberately not executable: permission bits are not examined.
      write_file(path, "#!/bin/sh\n");
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
      return;
    case Kind::Folder:
      fs::create_directories(path);
      return;
    case Kind::LinkToFile:
      // The target lies directly in the case root under a name that is no candidate, so it can
      // only be found through the link.
      write_file(root / "real-tidewell", "#!/bin/sh\n");
      fs::create_symlink(root / "real-tidewell", path);
      return;
    case Kind::DanglingLink:
      // Nothing is ever created under this name, so the link leads nowhere.
      fs::create_symlink(root / "nowhere", path);
      return;
  }
}

struct Outcome {
  std::optional<fs::path> found;
  bool which_ran = false;
  std::string which_args;
};

// A private world for one case, with a layer's places: executable folder, home, fixed locations
// and search path.
class World {
 public:
  // log_ is built from root_, which works because root_ is declared first. The layer's own paths
  // are taken over and then redirected into the root.
  World(const Which& which, SystemPaths layer) : log_(root_.path() / "which.log"), paths_(std::move(layer)) {
    // No such file is created: only its folder matters to the search.
    paths_.executable = root_.path() / kExeDir / "tidewell-desktop";
    // The same three places whichever layer was passed in; the Linux test narrows them afterwards
    // through paths().
    paths_.fixed_helper_locations = {root_.path() / kOpt, root_.path() / kUsrLocal, root_.path() / kUsr};
    fs::create_directories(root_.path() / kHome);
    fs::create_directories(root_.path() / "path");
    if (which.present) write_which(root_.path() / "path", log_, which, root_.path());
  }
  [[nodiscard]] const fs::path& root() const { return root_.path(); }
  SystemPaths& paths() { return paths_; }

  // HOME and PATH are replaced only for the length of this call. PATH holds the one folder with
  // the script, so the system's own which cannot answer.
  Outcome search() {
    const EnvVar home("HOME", (root() / kHome).string());
    const EnvVar path("PATH", (root() / "path").string());
    Outcome outcome;
    outcome.found = find_tidewell_cli(paths_);
    outcome.which_ran = fs::exists(log_);
    outcome.which_args = read_file(log_);
    return outcome;
  }

 private:
  TempDir root_;
  fs::path log_;
  SystemPaths paths_;
};

TEST(HelperDiscovery, CandidatesInOrder) {
  // Prints nothing and exits with 1, as which does when it finds no such command.
  const Which prints_nothing_found{true, "", 1};
  // Most rows lay a later candidate beside the expected one, so the order is really tested: with
  // both the data folder's helper and onpath/tidewell in place, the former wins and which is not
  // run. The output is trimmed of ASCII and Unicode blanks, here U+00A0 and U+3000. The byte FF is
  // not valid UTF-8 and is decoded to U+FFFD, whose bytes EF BF BD name the folder that was laid.
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, prints_nothing_found, std::nullopt, true},
      {"no which on the search path", {}, Which{false, "", 0}, std::nullopt, false},
      {"bin beside the executable beats everything",
       {{"app/bin/tidewell"}, {"app/tidewell"}, {kDataHelper}, {"onpath/tidewell"}, {kOpt}, {kLocalHelper}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       "app/bin/tidewell",
       false},
      {"beside the executable",
       {{"app/tidewell"}, {"onpath/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       "app/tidewell",
       false},
      {"folder named tidewell beside the executable is passed over",
       {{"app/bin/tidewell", Kind::Folder}, {"app/tidewell", Kind::Folder}, {kDataHelper}},
       prints_nothing_found,
       kDataHelper,
       false},
      {"data folder before the search path",
       {{kDataHelper}, {"onpath/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       kDataHelper,
       false},
      {"search path",
       {{"onpath/tidewell"}, {kOpt}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       "onpath/tidewell",
       true},
      {"search path without a final line feed",
       {{"onpath/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell", 0},
       "onpath/tidewell",
       true},
      {"carriage return and line feed",
       {{"onpath/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell\r\n", 0},
       "onpath/tidewell",
       true},
      {"blanks around the path",
       {{"onpath/tidewell"}},
       Which{true, " \t %ROOT%/onpath/tidewell  \n", 0},
       "onpath/tidewell",
       true},
      {"unicode blanks around the path",
       {{"onpath/tidewell"}},
       Which{true, "\xC2\xA0%ROOT%/onpath/tidewell\xE3\x80\x80\n", 0},
       "onpath/tidewell",
       true},
      {"only the first of two lines",
       {{"onpath/tidewell"}, {"second/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell\n%ROOT%/second/tidewell\n", 0},
       "onpath/tidewell",
       true},
      {"second line never used",
       {{"second/tidewell"}, {kUsr}},
       Which{true, "%ROOT%/gone/tidewell\n%ROOT%/second/tidewell\n", 0},
       kUsr,
       true},
      {"blank first line skips the search path",
       {{"second/tidewell"}, {kUsrLocal}},
       Which{true, "   \n%ROOT%/second/tidewell\n", 0},
       kUsrLocal,
       true},
      {"which fails although it prints a path",
       {{"onpath/tidewell"}, {kOpt}},
       Which{true, "%ROOT%/onpath/tidewell\n", 1},
       kOpt,
       true},
      {"which names a folder",
       {{"onpath/tidewell", Kind::Folder}, {kUsr}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       kUsr,
       true},
      {"which output is decoded lossily",
       {{"odd\xEF\xBF\xBD/tidewell"}},
       Which{true, "%ROOT%/odd\xFF/tidewell\n", 0},
       "odd\xEF\xBF\xBD/tidewell",
       true},
      {"fixed locations in order", {{kOpt}, {kUsrLocal}, {kUsr}, {kLocalHelper}}, prints_nothing_found, kOpt, true},
      {"link at a fixed location is returned as the link",
       {{kOpt, Kind::LinkToFile}},
       prints_nothing_found,
       kOpt,
       true},
      {"dangling link and folder are passed over",
       {{kOpt, Kind::DanglingLink}, {kUsrLocal, Kind::Folder}, {kUsr}},
       prints_nothing_found,
       kUsr,
       true},
      {"home .local last", {{kLocalHelper}}, prints_nothing_found, kLocalHelper, true},
      {"link in the data folder", {{kDataHelper, Kind::LinkToFile}}, prints_nothing_found, kDataHelper, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.which, macos_system_paths());
    for (const auto& entry : c.entries) lay(entry, world.root());
    const Outcome outcome = world.search();
    if (c.expected) {
      // Joining with an absolute path yields that path alone, which is how an expectation starting
      // with '/' stays outside the case root.
      const fs::path expected = world.root() / *c.expected;
      EXPECT_EQ(outcome.found, std::optional<fs::path>(expected));
    } else {
      EXPECT_EQ(outcome.found, std::nullopt);
    }
    EXPECT_EQ(outcome.which_ran, c.which_runs);
    if (outcome.which_ran) {
      // Exactly one argument and exactly one run.
      EXPECT_EQ(outcome.which_args, "tidewell\n");
    }
  }
}

// The Linux search looks only in Linux places and takes what `which` printed exactly.
TEST(HelperDiscovery, TheLinuxSearchLooksOnlyInLinuxPlacesAndKeepsThePathAsPrinted) {
  const Which prints_nothing_found{true, "", 1};
  // A printed path that starts with a blank does not start with '/', so it counts as relative and
  // names nothing here, although trimming it would lead to lead/tidewell. Likewise the carriage
  // return stays in the name and FF stays FF, so neither matches the file that was laid.
  const Case cases[] = {
      {"~/Library is not a Linux place", {{kDataHelper}}, prints_nothing_found, std::nullopt, true},
      {"~/Library is passed over for ~/.local/bin",
       {{kDataHelper}, {kLocalHelper}},
       prints_nothing_found,
       kLocalHelper,
       true},
      {"a path beginning with a blank is used as printed",
       {{" lead/tidewell"}, {"lead/tidewell"}},
       Which{true, " %ROOT%/lead/tidewell\n", 0},
       std::nullopt,
       true},
      {"a carriage return is part of the printed path",
       {{"cr/tidewell"}},
       Which{true, "%ROOT%/cr/tidewell\r\n", 0},
       std::nullopt,
       true},
      {"the printed path exactly",
       {{"onpath/tidewell"}},
       Which{true, "%ROOT%/onpath/tidewell\n", 0},
       "onpath/tidewell",
       true},
      {"bytes that are not UTF-8 are not rewritten",
       {{"odd\xEF\xBF\xBD/tidewell"}},
       Which{true, "%ROOT%/odd\xFF/tidewell\n", 0},
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.which, linux_system_paths());
    // Drops the Homebrew place from the list World sets. This has to happen before search(), which
    // reads the paths.
    world.paths().fixed_helper_locations = {world.root() / kUsrLocal, world.root() / kUsr};
    for (const auto& entry : c.entries) lay(entry, world.root());
    const Outcome outcome = world.search();
    if (c.expected) {
      EXPECT_EQ(outcome.found, std::optional<fs::path>(world.root() / *c.expected));
    } else {
      EXPECT_EQ(outcome.found, std::nullopt);
    }
    EXPECT_EQ(outcome.which_ran, c.which_runs);
  }
}

// A relative PATH entry or HOME gives a relative path; the elevated shell that runs the helper
// has another working folder, so the result is anchored where the search ran.
TEST(HelperDiscovery, RelativeFindingsAreMadeAbsoluteAtTheWorkingFolder) {
  struct RelativeCase {
    const char* name;
    std::string which_output;
    std::optional<std::string> home;  // relative to the working folder, when set
    const char* lay_at;               // relative to the working folder
    const char* expected;             // relative to the working folder
  };
  const RelativeCase cases[] = {
      {"which prints a relative path", "rel/tidewell\n", std::nullopt, "rel/tidewell", "rel/tidewell"},
      {"which prints a dot path", "./tidewell\n", std::nullopt, "tidewell", "tidewell"},
      {"which prints a bare name", "tidewell\n", std::nullopt, "tidewell", "tidewell"},
      {"which prints a parent path", "../cwd-sibling/tidewell\n", std::nullopt, "../cwd-sibling/tidewell",
       "../cwd-sibling/tidewell"},
      {"relative home", "", "myhome", "myhome/.local/bin/tidewell", "myhome/.local/bin/tidewell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty output goes with status 1, so the relative home row gets past which and reaches the
    // home candidate.
    World world(Which{true, c.which_output, c.which_output.empty() ? 1 : 0}, macos_system_paths());
    const fs::path cwd = world.root() / "cwd";
    // Has to exist before lay() runs: the row with ".." walks through this folder to reach its
    // sibling.
    fs::create_directories(cwd);
    lay({(fs::path("cwd") / c.lay_at).string()}, world.root());
    const WorkingDir in_cwd(cwd);
    // Without a home of its own a row gets the absolute one, which holds no helper. PATH is
    // absolute too, so the script is found from the new working folder.
    const EnvVar home("HOME", c.home.value_or((world.root() / kHome).string()));
    const EnvVar path("PATH", (world.root() / "path").string());

    const auto found = find_tidewell_cli(world.paths());

    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->is_absolute()) << *found;
    // Paths compare element by element: "./tidewell" must lose its dot to equal cwd/tidewell,
    // while "../cwd-sibling/tidewell" is expected with its ".." still in place.
    EXPECT_EQ(*found, cwd / c.expected);
    EXPECT_TRUE(fs::is_regular_file(*found));
  }
}

TEST(HelperDiscovery, ExecutableWithoutParentFolderSkipsTheBundledCandidates) {
  World world(Which{true, "", 1}, macos_system_paths());
  // Were the empty parent joined anyway, these relative paths would be found.
  lay({"bin/tidewell"}, world.root());
  lay({"tidewell"}, world.root());
  lay({kUsr}, world.root());
  // A bare file name has an empty parent path, and joining "bin/tidewell" to an empty path gives
  // the relative "bin/tidewell".
  world.paths().executable = fs::path("tidewell-desktop");
  // The root is the working folder, so those relative paths would lead to the files laid above.
  const WorkingDir cwd(world.root());
  EXPECT_EQ(world.search().found, std::optional<fs::path>(world.root() / kUsr));
}

TEST(HelperDiscovery, WithoutAnyHomeTheHomeCandidatesAreSkipped) {
  constexpr uid_t kUnknownUser = 54321;
  // Both conditions serve the same end: an id without a user record has no home folder to fall
  // back on, and only root may switch to such an id.
  if (::getpwuid(kUnknownUser) != nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs root and a free user id";
  World world(Which{true, "", 1}, macos_system_paths());
  // Were an empty home joined anyway, these relative paths would be found.
  lay({"Library/Application Support/tidewell/bin/tidewell"}, world.root());
  lay({".local/bin/tidewell"}, world.root());
  // The stand-in must stay runnable for the other user.
  fs::permissions(world.root() / "path" / "which", fs::perms::all);
  // Unsets HOME; an empty value would be a different case.
  const EnvVar home("HOME", std::nullopt);
  const EnvVar path("PATH", (world.root() / "path").string());
  const WorkingDir cwd(world.root());
  // The result crosses back from the other user as a string, so finding nothing gets a word of its
  // own.
  const auto search = [&] {
    const auto found = find_tidewell_cli(world.paths());
    return found ? found->string() : std::string("none");
  };
  EXPECT_EQ(run_as_user(kUnknownUser, search), std::optional<std::string>("none"));
  // With a fixed helper present the search still reaches it.
  lay({kUsr}, world.root());
  EXPECT_EQ(run_as_user(kUnknownUser, search), std::optional<std::string>((world.root() / kUsr).string()));
}

TEST(HelperDiscovery, RunningExecutableIsAskedOfTheSystemByDefault) {
  // The test binary's own folder holds no helper, so the search moves on to the fixed list.
  TempDir root;
  // The executable is left unset here, unlike in World, so current_executable() has to ask the
  // system.
  SystemPaths paths;
  paths.fixed_helper_locations = {root.path() / "tidewell"};
  write_file(root.path() / "tidewell", "");
  // Neither this folder nor the home below is created, so which and the home candidates find
  // nothing and the fixed location decides.
  const EnvVar path("PATH", (root.path() / "empty").string());
  const EnvVar home("HOME", (root.path() / "home").string());
  ASSERT_TRUE(current_executable(paths).has_value());
  // The name of the test program itself, so renaming the build target means changing it here.
  EXPECT_EQ(current_executable(paths)->filename(), "helper_discovery_test");
  EXPECT_EQ(find_tidewell_cli(paths), std::optional<fs::path>(root.path() / "tidewell"));
}

}  // namespace
