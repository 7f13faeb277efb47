// Shared folder provisioning in temp folders, with a chmod stand-in first on PATH that records
// every run. The Finder layer is the in-memory fake.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "fake_finder_platform.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "shell_integration/macos/shared_folder.hpp"
#include "temp_dir.hpp"

namespace tidewell_desktop::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Pins the length of the entry at compile time. The tests compare chmod's arguments with this same
// constant, so they alone would not notice a character lost from it.
static_assert(shell_integration::macos::kEveryoneAce.size() == 186);

constexpr std::string_view kTarget = "tidewell_desktop::shell_integration";
const std::string kAce(shell_integration::macos::kEveryoneAce);

struct ChmodRun {
  std::vector<std::string> args;
  std::vector<std::string> streams;  // where fd 0, 1 and 2 led
};

// Gives the permission bits without the file type. stat follows links, so a link reports its
// target's mode. A path that cannot be read gives 0, which no test here expects as a mode.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Names what a descriptor leads to, for example "/dev/null" or a pipe with its number, so two
// processes can be compared by text. It reads /proc and so works on Linux only; a failure gives an
// empty string.
std::string fd_target(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Gives each test a fresh temp tree, the recording chmod ahead of the real one on PATH, and a fake
// platform that notes its calls. tmp_ must stay the first member, since the other paths are built
// from it and it has to outlive them.
class SharedFolderTest : public ::testing::Test {
 protected:
  SharedFolderTest()
      : bin_(tmp_.path() / "bin"),
        chmod_log_(tmp_.path() / "log" / "chmod.log"),
        path_env_("PATH", bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        log_env_("TW_CHMOD_STANDIN_LOG", chmod_log_.string()) {
    // Open enough for the unprivileged child of the last test to walk and to leave a record.
    fs::permissions(tmp_.path(), fs::perms(0755));
    fs::create_directories(bin_);
    fs::copy_file(TIDEWELL_CHMOD_STANDIN, bin_ / "chmod");
    fs::permissions(bin_ / "chmod", fs::perms(0755));
    fs::create_directories(chmod_log_.parent_path());
    fs::permissions(chmod_log_.parent_path(), fs::perms(0777));
    ::unsetenv("TW_CHMOD_STANDIN_MINUS_A");
    ::unsetenv("TW_CHMOD_STANDIN_PLUS_A");

    // Lays the executable and the icon as in an app bundle, in MacOS and Resources under the same
    // Contents folder.
    const fs::path contents = tmp_.path() / "Tidewell.app" / "Contents";
    paths_.executable = contents / "MacOS" / "tidewell-desktop";
    write_file(contents / "Resources" / "icon.icns", "icns");
    // Only the path is set; neither the folder nor its parents exist until a test or the
    // provisioning makes them.
    paths_.shared_folder = tmp_.path() / "Users" / "Shared" / "Tidewell";
  }

  [[nodiscard]] std::vector<ChmodRun> chmod_runs() const {
    std::vector<ChmodRun> runs;
    std::istringstream in(read_file(chmod_log_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("call ", 0) == 0) {
        runs.emplace_back();
      } else if (line.rfind("arg ", 0) == 0 && !runs.empty()) {
        runs.back().args.push_back(line.substr(4));
      } else if (line.rfind("fd", 0) == 0 && !runs.empty()) {
        runs.back().streams.push_back(line.substr(4));
      }
    }
    return runs;
  }

  [[nodiscard]] std::vector<std::vector<std::string>> chmod_argvs() const {
    std::vector<std::vector<std::string>> argvs;
    for (const auto& run : chmod_runs()) argvs.push_back(run.args);
    return argvs;
  }

  [[nodiscard]] std::string folder() const { return paths_.shared_folder.string(); }
  // Both visibility steps reached the platform.
  [[nodiscard]] bool visibility_ran() const {
    // Looks for the icon call that ends in our folder and for the opening of the favourites list.
    // Both have to be present and the icon has to come first, as the last comparison of positions
    // demands.
    const auto& calls = fake_.calls;
    const auto icon = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.rfind("set_icon ", 0) == 0 && call.ends_with(" " + folder());
    });
    const auto list = std::find(calls.begin(), calls.end(), "open_list com.apple.LSSharedFileList.FavoriteItems");
    return icon != calls.end() && list != calls.end() && icon < list;
  }

  // The complete launch step on the fixture's paths, with the fake in place of the real platform.
  void provision() { shell_integration::macos::ensure_visible_tidewell_folder(paths_, fake_); }

  TempDir tmp_;
  fs::path bin_;
  fs::path chmod_log_;
  ScopedEnv path_env_;
  ScopedEnv log_env_;
  SystemPaths paths_;
  FakeFinderPlatform fake_;
  LogCapture logs_;
};

// The mode goes from 0700 to 0777, and chmod runs exactly twice: "-a" takes the entry away, then
// "+a" adds it.
TEST_F(SharedFolderTest, RestrictiveFolderIsOpenedAndGetsTheEveryoneEntry) {
  fs::create_directories(paths_.shared_folder);
  ASSERT_EQ(::chmod(paths_.shared_folder.c_str(), 0700), 0);

  provision();

  EXPECT_EQ(mode_of(paths_.shared_folder), 0777U);
  EXPECT_THAT(chmod_argvs(), ElementsAre(ElementsAre("-a", kAce, folder()), ElementsAre("+a", kAce, folder())));
  EXPECT_THAT(logs_.lines(), IsEmpty());
  EXPECT_TRUE(visibility_ran());
}

TEST_F(SharedFolderTest, ChmodRunsShareOurStandardStreams) {
  // Our standard input becomes a pipe for the run, so that inheriting it differs from /dev/null.
  int stdin_pipe[2];
  ASSERT_EQ(::pipe(stdin_pipe), 0);
  // Keeps the real standard input so that it can be put back. That happens right after the run and
  // before the next assertion, because a failed ASSERT would otherwise leave the pipe in place for
  // later tests.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(::dup2(stdin_pipe[0], STDIN_FILENO), 0);
  // Taken after the pipe is in place, so the first entry names the pipe that the chmod runs are
  // expected to inherit.
  const std::vector<std::string> ours{fd_target(0), fd_target(1), fd_target(2)};
  provision();
  ::dup2(saved_stdin, STDIN_FILENO);
  for (const int fd : {saved_stdin, stdin_pipe[0], stdin_pipe[1]}) ::close(fd);

  const auto runs = chmod_runs();
  // Without this count, a log with no runs would pass the loop below unchecked.
  ASSERT_EQ(runs.size(), 2U);
  for (const auto& run : runs) EXPECT_EQ(run.streams, ours);
}

// A launch does not remember the one before: each runs the full pair, so the entry is taken away
// again before it is added a second time.
TEST_F(SharedFolderTest, SecondLaunchRemovesTheEntryBeforeAddingItAgain) {
  provision();
  provision();
  EXPECT_THAT(chmod_argvs(), ElementsAre(ElementsAre("-a", kAce, folder()), ElementsAre("+a", kAce, folder()),
                                         ElementsAre("-a", kAce, folder()), ElementsAre("+a", kAce, folder())));
  EXPECT_THAT(logs_.lines(), IsEmpty());
}

TEST_F(SharedFolderTest, MissingFolderAndParentsAreCreatedUnderTheUmask) {
  // The parents keep what the umask leaves of 0777: 0777 without 027 is 0750, and 0777 without 022
  // is 0755. The shared folder itself must end at 0777 in each case.
  struct Case {
    mode_t umask;
    mode_t parents;  // 0777 less the umask
  };
  // Under 027 a creation mode of 0755 would give 0750 as well; 0 and 022 tell them apart.
  const Case cases[] = {{027, 0750}, {022, 0755}, {0, 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    // Removes the whole branch, so all three levels are created anew under this case's umask.
    fs::remove_all(tmp_.path() / "Users");
    fake_.calls.clear();
    LogCapture logs;
    // The umask belongs to the whole process, so it is changed only around the call and put back
    // before the checks.
    const mode_t old_umask = ::umask(c.umask);
    provision();
    ::umask(old_umask);

    EXPECT_EQ(mode_of(paths_.shared_folder.parent_path().parent_path()), c.parents);
    EXPECT_EQ(mode_of(paths_.shared_folder.parent_path()), c.parents);
    EXPECT_EQ(mode_of(paths_.shared_folder), 0777U);  // set explicitly afterwards
    EXPECT_THAT(logs.lines(), IsEmpty());
    EXPECT_TRUE(visibility_ran());
  }
}

// Another user plants the folder's name as a link to a folder the launching user owns.
TEST_F(SharedFolderTest, PlantedLinkIsLeftAlone) {
  // The relative form starts from the link's own folder: from Users/Shared, "../../victim" leads
  // to the same victim folder as the absolute link.
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& victim)> target;
  };
  const Case cases[] = {
      {"absolute link", [](const fs::path& victim) { return victim; }},
      {"relative link", [](const fs::path&) { return fs::path("..") / ".." / "victim"; }},
  };
  const fs::path victim = tmp_.path() / "victim";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() / "Users");
    fs::remove_all(victim);
    // The log and the fake's calls are cleared, so anything found after the run comes from this
    // case.
    fs::remove(chmod_log_);
    fake_.calls.clear();
    fs::create_directories(victim);
    // The victim starts at 0700. A mode change made through the link would show up as 0777.
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
    fs::create_directories(paths_.shared_folder.parent_path());
    fs::create_symlink(c.target(victim), paths_.shared_folder);
    // Confirms that the trap is real: a check that follows links sees an ordinary folder here.
    ASSERT_TRUE(fs::is_directory(paths_.shared_folder));  // the link resolves to the folder
    LogCapture logs;

    provision();

    EXPECT_EQ(mode_of(victim), 0700U);
    // No log file means that chmod was not run even once, not merely that it left the victim's
    // mode alone.
    EXPECT_FALSE(fs::exists(chmod_log_));
    EXPECT_TRUE(fs::is_symlink(paths_.shared_folder));
    EXPECT_THAT(logs.lines(), ElementsAre(warning(kTarget, "[ShellIntegration] Tidewell folder " + folder() +
                                                               " is a symbolic link; leaving it alone")));
    EXPECT_THAT(fake_.calls, IsEmpty());
  }
}

// The link is planted while the rights are being set: by the time "+a" would run, the name
// leads elsewhere. Here the "-a" run itself does the swap.
TEST_F(SharedFolderTest, FolderSwappedForALinkMidwayGetsNoEntryAndNoIcon) {
  const fs::path victim = tmp_.path() / "victim";
  fs::create_directories(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
  fs::remove(bin_ / "chmod");
  // The arguments are the flag, the entry and the folder, so $3 is the folder. On "-a" the script
  // moves it to "<folder>.moved" and puts a link to the victim under the old name. It logs the
  // flag of every run.
  write_file(bin_ / "chmod", "#!/bin/sh\necho \"$1\" >> '" + chmod_log_.string() +
                                 "'\nif [ \"$1\" = -a ]; then mv \"$3\" \"$3.moved\" && ln -s '" + victim.string() +
                                 "' \"$3\"; fi\n");
  fs::permissions(bin_ / "chmod", fs::perms(0755));

  provision();

  // Only "-a" was recorded: the swap was noticed before "+a" could be started on the new name.
  EXPECT_EQ(read_file(chmod_log_), "-a\n");
  EXPECT_EQ(mode_of(victim), 0700U);
  EXPECT_EQ(mode_of(folder() + ".moved"), 0777U);  // the folder that was checked got the mode
  EXPECT_THAT(logs_.lines(), ElementsAre(warning(kTarget,
                                                 "[ShellIntegration] Could not relax Tidewell folder "
                                                 "permissions for " +
                                                     folder() + ": chmod +a failed: " + folder() +
                                                     " was replaced while its rights were being set")));
  // After the swap the name can no longer be relied on, so the visibility steps are skipped as
  // well.
  EXPECT_THAT(fake_.calls, IsEmpty());
}

// The rights step alone refuses a link too, so no caller can hand it one.
TEST_F(SharedFolderTest, RightsStepRefusesALink) {
  const fs::path victim = tmp_.path() / "victim";
  fs::create_directories(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
  fs::create_symlink(victim, tmp_.path() / "link");

  // Calls the rights step directly, without the link check that the full launch makes beforehand.
  const auto relaxed = shell_integration::macos::relax_folder_permissions(tmp_.path() / "link");

  ASSERT_FALSE(relaxed.ok());
  EXPECT_EQ(relaxed.error().message, (tmp_.path() / "link").string() + " is a symbolic link");
  EXPECT_EQ(mode_of(victim), 0700U);
  EXPECT_FALSE(fs::exists(chmod_log_));
}

// The "-a" run may fail or be killed without a word in the log, since there may be no entry to
// remove. Only a failed "+a" gives a warning, and even that does not stop the visibility steps.
TEST_F(SharedFolderTest, OnlyTheAddingRunDecidesTheOutcome) {
  struct Case {
    std::string minus_a;
    std::string plus_a;
    std::optional<std::string> warning;  // after "... permissions for <folder>: "
  };
  const Case cases[] = {
      {"1", "0", std::nullopt},
      {"kill", "0", std::nullopt},
      {"0", "1", "chmod +a exited with status exit status: 1"},
      {"0", "64", "chmod +a exited with status exit status: 64"},
      {"1", "kill", "chmod +a exited with status signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("-a " + c.minus_a + ", +a " + c.plus_a);
    fs::remove(chmod_log_);
    fake_.calls.clear();
    LogCapture logs;
    ScopedEnv minus("TW_CHMOD_STANDIN_MINUS_A", c.minus_a);
    ScopedEnv plus("TW_CHMOD_STANDIN_PLUS_A", c.plus_a);

    provision();

    // Both runs take place in each case, so a failed "-a" does not keep "+a" from being tried.
    EXPECT_THAT(chmod_argvs(), ElementsAre(ElementsAre("-a", kAce, folder()), ElementsAre("+a", kAce, folder())));
    std::vector<LogLine> expected;
    if (c.warning) {
      expected.push_back(warning(kTarget, "[ShellIntegration] Could not relax Tidewell folder permissions for " +
                                              folder() + ": " + *c.warning));
    }
    EXPECT_EQ(logs.lines(), expected);
    EXPECT_TRUE(visibility_ran());
  }
}

TEST_F(SharedFolderTest, ChmodMissingFromPathIsReportedAndVisibilityStillRuns) {
  const fs::path empty_bin = tmp_.path() / "empty-bin";
  fs::create_directories(empty_bin);
  ScopedEnv path("PATH", empty_bin.string());

  provision();

  // Neither run can start, yet there is a single warning, for "+a"; the failed "-a" stays silent
  // here too.
  EXPECT_THAT(logs_.lines(), ElementsAre(warning(
                                 kTarget, "[ShellIntegration] Could not relax Tidewell folder permissions for " +
                                              folder() + ": chmod +a failed: No such file or directory (os error 2)")));
  // The mode is 0777 although no chmod program could be run, so it is set by the process itself
  // and does not depend on the tool.
  EXPECT_EQ(mode_of(paths_.shared_folder), 0777U);
  EXPECT_FALSE(fs::exists(chmod_log_));
  EXPECT_TRUE(visibility_ran());
}

// When the folder cannot be made there is nothing to open or show: one warning, then no chmod run
// and no platform call.
TEST_F(SharedFolderTest, UncreatableFolderStopsEverything) {
  struct Case {
    std::string name;
    fs::path blocker;  // a regular file standing where a folder is needed
    std::string error;
  };
  // The two places fail differently. A file in the parent's place makes the path impossible to
  // walk (error 20), while a file under the folder's own name is already there when the folder is
  // to be created (error 17).
  const Case cases[] = {
      {"a parent is a file", tmp_.path() / "Users" / "Shared", "Not a directory (os error 20)"},
      {"the folder is a file", tmp_.path() / "Users" / "Shared" / "Tidewell", "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() / "Users");
    write_file(c.blocker, "not a folder");
    fake_.calls.clear();
    LogCapture logs;

    provision();

    EXPECT_THAT(logs.lines(), ElementsAre(warning(kTarget, "[ShellIntegration] Could not create Tidewell folder " +
                                                               folder() + ": " + c.error)));
    EXPECT_FALSE(fs::exists(chmod_log_));
    EXPECT_THAT(fake_.calls, IsEmpty());
  }
}

// Runs the sequence as an unprivileged user on a folder that root owns, so the mode change
// is refused. The child reports its log lines and platform calls through a pipe.
TEST_F(SharedFolderTest, FolderOfAnotherUserGivesOnlyTheModeWarningAndStillBecomesVisible) {
  // Only root can give up its identity for another one, and the folder has to belong to someone
  // other than the child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::create_directories(paths_.shared_folder);
  ASSERT_EQ(::chmod(paths_.shared_folder.c_str(), 0700), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A process that has given up root cannot take it back, so the change is made in a child. logs_
  // and fake_ are copies there, which is why the results have to travel through the pipe. The
  // child ends with _exit, so it does not run the fixture's destructors, whose cleanup is the
  // parent's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string report;
    // The groups are dropped before the user id, because after setuid the process would no longer
    // have the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      report = "setup-failed\n";
    } else {
      provision();
      // One line per item, prefixed with its kind. The tab separates the target from the text, and
      // the expected string below is built the same way.
      for (const auto& line : logs_.lines()) report += "log " + line.target + "\t" + line.text + "\n";
      for (const auto& call : fake_.calls) report += "call " + call + "\n";
    }
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads until the end of the pipe. That end comes only because the parent has closed its own
  // writing side first; otherwise read would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Tells a child that could not change its identity apart from one whose provisioning gave the
  // wrong result.
  ASSERT_NE(report, "setup-failed\n");

  std::vector<std::string> log_lines;
  std::vector<std::string> calls;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("log ", 0) == 0) log_lines.push_back(line.substr(4));
    if (line.rfind("call ", 0) == 0) calls.push_back(line.substr(5));
  }
  // A single warning, for the refused mode change. The entry is not tried after that, as the
  // absent chmod log confirms.
  EXPECT_THAT(log_lines, ElementsAre(std::string(kTarget) +
                                     "\t[ShellIntegration] Could not relax Tidewell folder permissions for " +
                                     folder() + ": chmod 0777 failed: Operation not permitted (os error 1)"));
  EXPECT_FALSE(fs::exists(chmod_log_));
  // The folder still has root's 0700, so the refused change had no effect.
  EXPECT_EQ(mode_of(paths_.shared_folder), 0700U);
  // A folder whose rights could not be changed is still given its icon and put at the top of the
  // favourites.
  EXPECT_THAT(calls, ::testing::Contains(::testing::StartsWith("set_icon ")));
  EXPECT_THAT(calls, ::testing::Contains("insert Tidewell " + folder() + " at 0"));
}

}  // namespace
}  // namespace tidewell_desktop::testing
