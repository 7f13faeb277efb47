#include "service/macos/service_detection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "standin_sandbox.hpp"
#include "stream_checks.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::macos_layer;
using tidewell_test::Stream;
using tidewell_test::streams_are;

namespace {

namespace fs = std::filesystem;
constexpr const char* kLabel = "com.tidewell.agent";

enum class PlistKind { Missing, File, LinkToFile, DanglingLink, Folder, NoProgramArguments };
enum class ProgramKind { Missing, File, LinkToExecutable, Folder };

// The defaults describe an installed, loaded service with an executable program, so a row names
// only what differs. InstalledLoadedAndNotListed sets nothing but its name and expects true.
struct Case {
  const char* name;
  PlistKind plist = PlistKind::File;
  ProgramKind program = ProgramKind::File;
  // Applied only when program is File; the link's target and the folder get 0755 in arrange.
  fs::perms mode = fs::perms(0755);
  bool loaded = true;
  std::vector<std::string> disabled = {};
  std::vector<std::string> enabled = {};
  std::vector<std::pair<std::string, std::string>> knobs = {};
  bool expected = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it, a failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ServiceDetection : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    paths.launch_daemons_dir = sandbox.root() / "LaunchDaemons";
    // plutil is given by full path, while launchctl is started by its bare name and so comes from
    // the search path.
    paths.plutil = tidewell_test::standins_dir() / "plutil";
  }

  // Lays out the property list, the program it names and launchd's view.
  void arrange(const Case& c) {
    const fs::path plist = paths.launch_daemons_dir / (std::string(kLabel) + ".plist");
    const fs::path program = sandbox.root() / "agent" / "tidewell-agent";
    fs::create_directories(paths.launch_daemons_dir);
    fs::create_directories(program.parent_path());
    const fs::path real_plist = sandbox.root() / "real.plist";
    switch (c.plist) {
      case PlistKind::Missing:
        break;
      case PlistKind::File:
        sandbox.write_daemon_plist(plist, program.string());
        break;
      case PlistKind::LinkToFile:
        sandbox.write_daemon_plist(real_plist, program.string());
        fs::create_symlink(real_plist, plist);
        break;
      case PlistKind::DanglingLink:
        // The target is not written in this case, so the link leads nowhere.
        fs::create_symlink(real_plist, plist);
        break;
      case PlistKind::Folder:
        fs::create_directories(plist);
        break;
      case PlistKind::NoProgramArguments:
        // The file exists but names no program, so the answer is false although all three commands
        // still run.
        std::ofstream(plist) << "<plist><dict><key>Label</key><string>com.tidewell.agent</string></dict></plist>\n";
        break;
    }
    const fs::path target = sandbox.root() / "agent" / "real-agent";
    switch (c.program) {
      case ProgramKind::Missing:
        break;
      case ProgramKind::File:
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, c.mode);
        break;
      case ProgramKind::LinkToExecutable:
        std::ofstream(target) << "#!/bin/sh\n";
        fs::permissions(target, fs::perms(0755));
        fs::create_symlink(target, program);
        break;
      case ProgramKind::Folder:
        fs::create_directories(program);
        // The folder carries execute bits on purpose: a check of the mode alone would take it for
        // a runnable program.
        fs::permissions(program, fs::perms(0755));
        break;
    }
    sandbox.set_launchd("loaded", kLabel, c.loaded);
    for (const auto& label : c.disabled) sandbox.set_launchd("disabled", label, true);
    for (const auto& label : c.enabled) sandbox.set_launchd("enabled", label, true);
    for (const auto& [knob, value] : c.knobs) sandbox.set_env(knob, value);
  }

  tidewell_test::StandinSandbox sandbox;
  LaunchdPlaces paths;
};

std::vector<Case> cases() {
  using K = std::pair<std::string, std::string>;
  // One execute bit is enough, whoever it belongs to: 0601 has none for the owner and still
  // passes, while 0644 has none at all and fails. The launchctl runs are treated differently when
  // they fail. A killed print means not installed, but a failed print-disabled is ignored even if
  // its output lists the label, so those two rows expect true. The trimmed output ends in a
  // no-break space, which must be stripped along with the ASCII blanks.
  return {
      {.name = "NoPropertyList", .plist = PlistKind::Missing, .expected = false},
      {.name = "PropertyListIsAFolder", .plist = PlistKind::Folder, .expected = false},
      {.name = "PropertyListIsADanglingLink", .plist = PlistKind::DanglingLink, .expected = false},
      {.name = "PropertyListThroughALink", .plist = PlistKind::LinkToFile},
      {.name = "InstalledLoadedAndNotListed"},
      {.name = "ProgramMissing", .program = ProgramKind::Missing, .expected = false},
      {.name = "ProgramMode644", .mode = fs::perms(0644), .expected = false},
      {.name = "ProgramMode744", .mode = fs::perms(0744)},
      {.name = "ProgramMode711", .mode = fs::perms(0711)},
      {.name = "ProgramMode601", .mode = fs::perms(0601)},
      {.name = "ProgramIsALinkToAnExecutable", .program = ProgramKind::LinkToExecutable},
      {.name = "ProgramIsAFolder", .program = ProgramKind::Folder, .expected = false},
      {.name = "NoProgramArguments", .plist = PlistKind::NoProgramArguments, .expected = false},
      {.name = "PlutilFailsDespiteItsOutput", .knobs = {K{"TW_PLUTIL_EXIT", "1"}}, .expected = false},
      {.name = "PlutilKilledBySignal", .knobs = {K{"TW_PLUTIL_EXIT", "signal:9"}}, .expected = false},
      {.name = "PlutilOutputTrimmed", .knobs = {K{"TW_PLUTIL_OUTPUT", " \t\n@PROGRAM@\r\n\xC2\xA0"}}},
      {.name = "PlutilOutputEmpty", .knobs = {K{"TW_PLUTIL_OUTPUT", " \n"}}, .expected = false},
      {.name = "NotLoaded", .loaded = false, .expected = false},
      {.name = "PrintKilledBySignal", .knobs = {K{"TW_LAUNCHCTL_PRINT_EXIT", "signal:15"}}, .expected = false},
      {.name = "Disabled", .disabled = {kLabel}, .expected = false},
      {.name = "DisabledAmongOthers", .disabled = {"com.apple.ftpd", kLabel, "org.example.z"}, .expected = false},
      {.name = "ListedEnabled", .enabled = {kLabel}},
      {.name = "PrintDisabledFailsWhileListingIt",
       .disabled = {kLabel},
       .knobs = {K{"TW_LAUNCHCTL_PRINT_DISABLED_EXIT", "1"}}},
      {.name = "PrintDisabledKilledWhileListingIt",
       .disabled = {kLabel},
       .knobs = {K{"TW_LAUNCHCTL_PRINT_DISABLED_EXIT", "signal:9"}}},
      {.name = "SuffixedOrPrefixedLabelDisabled", .disabled = {"com.tidewell.agent.helper", "x.com.tidewell.agent"}},
      {.name = "EverythingWrong",
       .program = ProgramKind::Missing,
       .loaded = false,
       .disabled = {kLabel},
       .expected = false},
  };
}

}  // namespace

TEST_P(ServiceDetection, AnswersAndAsksExactly) {
  // A copy, because the parameter is const and the knobs are edited below.
  Case c = GetParam();
  const std::string program = (sandbox.root() / "agent" / "tidewell-agent").string();
  for (auto& [knob, value] : c.knobs) {
    // The table is built before any sandbox exists, so it cannot hold the program's real path. The
    // nine characters of @PROGRAM@ are replaced here, before arrange exports the value.
    if (const auto at = value.find("@PROGRAM@"); at != std::string::npos) value.replace(at, 9, program);
  }
  arrange(c);

  EXPECT_EQ(service_installed(paths), c.expected);

  const auto calls = sandbox.calls();
  // A link counts when it leads to a file; a folder or a dangling link is treated like a missing
  // list.
  const bool plist_exists =
      c.plist == PlistKind::File || c.plist == PlistKind::LinkToFile || c.plist == PlistKind::NoProgramArguments;
  if (!plist_exists) {
    EXPECT_TRUE(calls.empty()) << "no process may start without the property list";
    return;
  }
  // All three runs, in order, whatever the earlier ones found.
  ASSERT_EQ(calls.size(), 3U);
  const std::string plist = (paths.launch_daemons_dir / "com.tidewell.agent.plist").string();
  EXPECT_EQ(calls[0].program(), "plutil");
  EXPECT_EQ(calls[0].argv0(), paths.plutil.string());
  // With "raw" and "-o -", plutil writes the bare first program argument to standard output. The
  // path is that of the list in the daemons folder, even when it is a link.
  EXPECT_EQ(calls[0].args(), (std::vector<std::string>{"-extract", "ProgramArguments.0", "raw", "-o", "-", plist}));
  EXPECT_TRUE(streams_are(calls[0], Stream::Null, Stream::Captured, Stream::Captured));
  EXPECT_EQ(calls[1].program(), "launchctl");
  EXPECT_EQ(calls[1].argv0(), "launchctl");
  EXPECT_EQ(calls[1].args(), (std::vector<std::string>{"print", "system/com.tidewell.agent"}));
  // The output is discarded, so only the way this run ends can tell whether the service is loaded.
  EXPECT_TRUE(streams_are(calls[1], Stream::Null, Stream::Null, Stream::Null));
  EXPECT_EQ(calls[2].program(), "launchctl");
  EXPECT_EQ(calls[2].args(), (std::vector<std::string>{"print-disabled", "system"}));
  // Here the output is kept, because the disabled services are named in the text.
  EXPECT_TRUE(streams_are(calls[2], Stream::Null, Stream::Captured, Stream::Null));
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceDetection, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ServiceDetectionWithoutCommands, MissingPlutilAndLaunchctlFoldIntoFalse) {
  tidewell_test::StandinSandbox sandbox;
  LaunchdPlaces paths;
  paths.launch_daemons_dir = sandbox.root() / "LaunchDaemons";
  paths.plutil = sandbox.root() / "no" / "plutil";
  // Names a program that exists and can run, so the false below comes from the absent commands.
  sandbox.write_daemon_plist(paths.launch_daemons_dir / "com.tidewell.agent.plist", "/bin/sh");
  const auto empty = sandbox.root() / "empty";
  fs::create_directories(empty);
  // With an empty folder as the whole search path, launchctl cannot be found. A command that fails
  // to start must lead to false, not to an exception.
  sandbox.set_path({empty});
  EXPECT_FALSE(service_installed(paths));
}

// The names launchd knows the service by, and the places the layer looks in.
TEST(LaunchdNames, PlacesAndNamesOfTheService) {
  EXPECT_EQ(service_plist_path(launchd_places()), "/Library/LaunchDaemons/com.tidewell.agent.plist");
  EXPECT_EQ(launchd_places().plutil, "/usr/bin/plutil");
  EXPECT_EQ(service_plist_path(LaunchdPlaces{"/tmp/daemons", "/x"}), "/tmp/daemons/com.tidewell.agent.plist");
  EXPECT_EQ(launchd_service_target(), "system/com.tidewell.agent");
  // The quotes belong to the marker and make it match the whole label: neither
  // "com.tidewell.agent.helper" nor "x.com.tidewell.agent" contains it, as the suffixed and
  // prefixed case above relies on.
  EXPECT_EQ(launchd_disabled_marker(), "\"com.tidewell.agent\" => disabled");
  EXPECT_EQ(kSupervisorLogPath, "/Library/Application Support/tidewell/supervisor.log");
}
