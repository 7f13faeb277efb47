/*
 * Table-driven cases call the argument predicates and the start line formatter directly; the
 * MainProgram cases instead run a copied program as a child process and compare the first line it
 * writes. Those cases rest on isolation: a temp folder supplies HOME and PATH, the child's
 * environment is built from nothing, and the fixture skips when a fixed location already holds a
 * helper or settings file. Input reaches the child as a settings file, a variable, an argument or
 * a helper beside it, and comes back as text through a pipe. Log lines then pass through
 * message_of, which removes the timestamp and level before the comparison.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/macos/macos_paths.hpp"
#include "core/startup_values.hpp"
#include "core/system_paths.hpp"
#include "test_support.hpp"

namespace {

using namespace tidewell_desktop;
using namespace tidewell_test;

TEST(BackgroundMode, SwitchComparedByteForByteAfterTheProgramPath) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  // The empty list models a launch without even a program path and must give false, so element 0
  // cannot be assumed to exist. A bare "--" does not end the switches: "--background" after it
  // still counts.
  const std::vector<Case> cases = {
      {{"tidewell-desktop"}, false},
      {{}, false},
      {{"tidewell-desktop", "--background"}, true},
      {{"tidewell-desktop", "--background", "--background"}, true},
      {{"tidewell-desktop", "x", "--background", "y"}, true},
      {{"tidewell-desktop", "a", "b", "--background"}, true},
      {{"--background"}, false},  // the program path itself is never compared
      {{"--background", "--Background"}, false},
      {{"tidewell-desktop", "--BACKGROUND"}, false},
      {{"tidewell-desktop", "--background=1"}, false},
      {{"tidewell-desktop", "--background="}, false},
      {{"tidewell-desktop", "-background"}, false},
      {{"tidewell-desktop", "background"}, false},
      {{"tidewell-desktop", "--background "}, false},
      {{"tidewell-desktop", " --background"}, false},
      {{"tidewell-desktop", "--backgroun"}, false},
      {{"tidewell-desktop", ""}, false},
      {{"tidewell-desktop", "--", "--background"}, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The brackets make blanks visible in a failure: the row with a trailing space traces as
    // [tidewell-desktop][--background ].
    for (const char* a : c.argv) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(background_mode_requested(c.argv), c.expected);
  }
}

TEST(QuitRequest, AnyArgumentExactlyQuitAsksTheRunningInstanceToQuit) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  // Position and company do not matter here: "--background" followed by "--quit" still gives true.
  const std::vector<Case> cases = {
      {{"tidewell-desktop", "--quit"}, true},  {{"tidewell-desktop", "--background", "--quit"}, true},
      {{"tidewell-desktop"}, false},           {{"--quit"}, false},  // the program path itself is never compared
      {{"tidewell-desktop", "--QUIT"}, false}, {{"tidewell-desktop", "--quit=1"}, false},
      {{"tidewell-desktop", "-quit"}, false},  {{"tidewell-desktop", "quit"}, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const char* a : c.argv) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(quit_requested(c.argv), c.expected);
  }
}

TEST(AgentPortQuery, OnlyTheFlagAloneAsksForThePort) {
  struct Case {
    std::vector<const char*> argv;
    bool expected;
  };
  // Unlike the two switches above, this flag must be the sole argument: adding "--background"
  // before or after it turns the answer to false.
  const std::vector<Case> cases = {
      {{"tidewell-desktop", "--print-agent-port"}, true},
      {{"tidewell-desktop"}, false},
      {{"--print-agent-port"}, false},
      {{"tidewell-desktop", "--print-agent-port", "--background"}, false},
      {{"tidewell-desktop", "--background", "--print-agent-port"}, false},
      {{"tidewell-desktop", "--print-agent-port="}, false},
      {{"tidewell-desktop", "--Print-Agent-Port"}, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const char* a : c.argv) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(agent_port_query_requested(c.argv), c.expected);
  }
}

TEST(StartLine, PortAndHelperPath) {
  struct Case {
    std::uint16_t port;
    std::optional<fs::path> helper;
    std::string expected;
  };
  // 0 and 65535 are the ends of the 16-bit port range and print as plain numbers. A helper path is
  // shown as given, so "rel/tidewell" stays relative.
  const std::vector<Case> cases = {
      {9090, std::nullopt, "Starting Tidewell Desktop (agent port: 9090, cli: not found)"},
      {0, std::nullopt, "Starting Tidewell Desktop (agent port: 0, cli: not found)"},
      {65535, fs::path("/usr/local/bin/tidewell"),
       "Starting Tidewell Desktop (agent port: 65535, cli: /usr/local/bin/tidewell)"},
      {8080, fs::path("/Applications/Tidewell Desktop.app/Contents/MacOS/tidewell"),
       "Starting Tidewell Desktop (agent port: 8080, cli: /Applications/Tidewell Desktop.app/Contents/MacOS/tidewell)"},
      {9090, fs::path("rel/tidewell"), "Starting Tidewell Desktop (agent port: 9090, cli: rel/tidewell)"},
      {9090, fs::path("/opt/caf\xC3\xA9/tidewell"),
       "Starting Tidewell Desktop (agent port: 9090, cli: /opt/caf\xC3\xA9/tidewell)"},
      // Bytes that are not UTF-8 are shown as the replacement character.
      {9090, fs::path("/opt/caf\xE9/tidewell"),
       "Starting Tidewell Desktop (agent port: 9090, cli: /opt/caf\xEF\xBF\xBD/tidewell)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(start_line(StartupValues{c.port, c.helper, false}), c.expected);
  }
}

// The built program, copied into a private folder so that nothing sits beside it.
class Program {
 public:
  // copy_file carries the permission bits over, so the copy stays executable, and it throws when
  // the target exists: one folder serves one Program.
  explicit Program(const fs::path& folder, const fs::path& binary = TIDEWELL_DESKTOP_BINARY)
      : path_(folder / "tidewell-desktop") {
    fs::create_directories(folder);
    fs::copy_file(binary, path_);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

  // Starts the program with exactly the given environment and returns its first line of
  // standard output. The program is killed afterwards: once the window shell runs it would
  // not end by itself.
  [[nodiscard]] std::string first_line(const std::vector<std::string>& env, std::vector<std::string> args = {}) const {
    std::vector<std::string> full_env = env;
    // The child inherits nothing by itself, so sanitizer settings of the test run have to be
    // handed on explicitly.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(keep)) full_env.push_back(std::string(keep) + "=" + value);
    }
    // Pointers are taken after the last push_back into full_env; a later one could move the
    // strings and leave envp dangling. Both pointer arrays need the closing null that posix_spawn
    // looks for.
    std::vector<char*> envp;
    for (auto& e : full_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path_.string();
    std::vector<char*> argv{program.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec drops both pipe descriptors in the child, while the dup2 copy on its standard
    // output lacks that flag and survives. The parent closes its own write end after the spawn;
    // otherwise the read below would not see end of file when the child ends without a newline.
    if (::pipe2(fds, O_CLOEXEC) != 0) return "<pipe failed>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return "<spawn failed>";
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      // A poll waits at most one second, so the 60 second deadline is rechecked regularly even
      // when the child stays silent.
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      // End of file or a read error keeps what has arrived, so output without a newline is still
      // returned.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    // Reaping the killed child avoids a zombie; its status is not examined.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without a newline find gives npos and the whole text is returned; "9090\nmore" gives "9090".
    return out.substr(0, out.find('\n'));
  }

 private:
  fs::path path_;
};

// The program here is built with the macOS layer: its fixed places are what could interfere.
bool fixed_helper_present() {
  const SystemPaths paths = macos_system_paths();
  for (const auto& p : paths.fixed_helper_locations) {
    if (fs::exists(p)) return true;
  }
  // A system-wide settings file could change the port that the cases expect.
  return fs::exists(paths.system_settings_dir / "config.toml");
}

// Each case gets a fresh fixture, and root_ deletes the whole tree at its end, including the
// program copies.
class MainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so the folders left unset are
    // not used.
    if (fixed_helper_present()) GTEST_SKIP() << "this machine has a helper or settings file at a fixed location";
    home_ = root_.path() / "home";
    bin_ = root_.path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
  }
  // PATH holds just the bin folder, which no case fills, so a helper is reported only where a case
  // puts one.
  std::vector<std::string> env(std::vector<std::string> extra) const {
    extra.push_back("HOME=" + home_.string());
    extra.push_back("PATH=" + bin_.string());
    return extra;
  }
  TempDir root_;
  fs::path home_;
  fs::path bin_;
};

// The match covers the whole line, so colour codes around the timestamp or level would break it;
// callers set NO_COLOR=1 for that reason.
const std::regex kLogLine(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+Z info (.*)$)");

std::string message_of(const std::string& line) {
  std::smatch m;
  // The marker carries the full line into the failed comparison, where it shows what was printed
  // instead.
  if (!std::regex_match(line, m, kLogLine)) return "<not a log line: " + line + ">";
  return m[1];
}

TEST_F(MainProgram, StartLineWithPortFromEnvironment) {
  const Program program(root_.path() / "app");
  EXPECT_EQ(message_of(program.first_line(env({"NO_COLOR=1", "TIDEWELL_WEB_PORT=8123"}))),
            "Starting Tidewell Desktop (agent port: 8123, cli: not found)");
}

TEST_F(MainProgram, SettingsFileDecidesBeforeEnvironment) {
  // Both sources are set with different ports, so 8124 in the result proves that the file won over
  // 7000.
  write_file(home_ / "Library" / "Application Support" / "tidewell" / "config.toml", "web_port = 8124\n");
  const Program program(root_.path() / "app");
  EXPECT_EQ(message_of(program.first_line(env({"NO_COLOR=1", "TIDEWELL_WEB_PORT=7000"}))),
            "Starting Tidewell Desktop (agent port: 8124, cli: not found)");
}

TEST_F(MainProgram, PrintsTheAgentPortItWouldUseAndEnds) {
  const Program program(root_.path() / "app");
  // A leading plus and zeros are accepted, so "+08125" becomes 8125, while text that is no number
  // falls back to 9090. The answer is the bare port without a log prefix, hence no message_of.
  EXPECT_EQ(program.first_line(env({"TIDEWELL_WEB_PORT=+08125"}), {"--print-agent-port"}), "8125");
  EXPECT_EQ(program.first_line(env({"TIDEWELL_WEB_PORT=not-a-port"}), {"--print-agent-port"}), "9090");
}

#ifdef TIDEWELL_DESKTOP_LINUX_BINARY
TEST_F(MainProgram, LinuxLayerReadsItsOwnSettingsFiles) {
  if (fs::exists("/etc/tidewell/config.toml")) GTEST_SKIP() << "this machine has /etc/tidewell/config.toml";
  const Program program(root_.path() / "app", TIDEWELL_DESKTOP_LINUX_BINARY);
  const std::vector<std::string> query{"--print-agent-port"};
  // The steps build on each other. The file in the macOS place is ignored, so the variable's 7000
  // stands; the file under .config then beats it with 8127; finally XDG_CONFIG_HOME leads to 8128
  // although the .config file is still there.
  write_file(home_ / "Library" / "Application Support" / "tidewell" / "config.toml", "web_port = 8124\n");
  EXPECT_EQ(program.first_line(env({"TIDEWELL_WEB_PORT=7000"}), query), "7000");
  write_file(home_ / ".config" / "tidewell" / "config.toml", "web_port = 8127\n");
  EXPECT_EQ(program.first_line(env({"TIDEWELL_WEB_PORT=7000"}), query), "8127");
  const fs::path xdg = root_.path() / "xdg";
  write_file(xdg / "tidewell" / "config.toml", "web_port = 8128\n");
  EXPECT_EQ(program.first_line(env({"XDG_CONFIG_HOME=" + xdg.string()}), query), "8128");
}
#endif

TEST_F(MainProgram, HelperBesideTheProgramInAFolderWithSpaces) {
  const Program program(root_.path() / "Tidewell Desktop.app");
  // write_file sets no execute permission, so the helper is reported for being there, not for
  // being runnable.
  write_file(program.path().parent_path() / "tidewell", "#!/bin/sh\n");
  EXPECT_EQ(message_of(program.first_line(env({"NO_COLOR=1"}))),
            "Starting Tidewell Desktop (agent port: 9090, cli: " +
                (program.path().parent_path() / "tidewell").string() + ")");
}

TEST_F(MainProgram, ColourUnlessNoColorHoldsAValue) {
  const Program program(root_.path() / "app");
  // Standard output is a pipe here, so colour is expected without a terminal. An empty NO_COLOR
  // counts as unset.
  EXPECT_NE(program.first_line(env({})).find("\x1b["), std::string::npos);
  EXPECT_NE(program.first_line(env({"NO_COLOR="})).find("\x1b["), std::string::npos);
  EXPECT_EQ(program.first_line(env({"NO_COLOR=1"})).find("\x1b["), std::string::npos);
}

}  // namespace
