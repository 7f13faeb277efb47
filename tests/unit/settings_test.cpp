/*
 * Runs the settings lookup against real files, links and environment variables, and checks which
 * source supplies the agent's port and which config path is chosen. A Spot describes what lies at
 * one path, lay puts it on disk, and a Layout places a system spot and a user spot under one
 * temporary folder. The port tests then set HOME and TIDEWELL_WEB_PORT and call read_agent_port,
 * some through resolve, while the path tests ask storage::config_path directly. Files and
 * variables must be in place before the lookup runs, because it takes its answer from them. The
 * macOS and Linux layers are both exercised from the same test program, with only the system
 * folder redirected.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/linux/linux_paths.hpp"
#include "core/macos/macos_paths.hpp"
#include "test_support.hpp"

namespace {

using namespace tidewell_desktop;
using namespace tidewell_test;

// Cases with an Unreadable spot are looked up under this user id. Root can open a file that has no
// permission bits, so a lookup as root would read the file and miss the failure being tested.
constexpr uid_t kNobody = 65534;

enum class Kind { Absent, File, Folder, Unreadable, DanglingLink, LoopingLink, LinkToFile, LinkToPath, Fifo };

struct Spot {
  Kind kind = Kind::Absent;
  // Its meaning depends on kind: the file text for File, Unreadable and LinkToFile, but the link
  // target for LinkToPath. The other kinds ignore it.
  std::string content;
};

Spot none() { return {}; }
Spot file(std::string content) { return {Kind::File, std::move(content)}; }
Spot folder() { return {Kind::Folder, ""}; }
Spot unreadable(std::string content) { return {Kind::Unreadable, std::move(content)}; }
Spot dangling_link() { return {Kind::DanglingLink, ""}; }
Spot link_to(std::string content) { return {Kind::LinkToFile, std::move(content)}; }
Spot looping_link() { return {Kind::LoopingLink, ""}; }
// A link to a fixed path (a device, a /proc file).
Spot link_to_path(std::string target) { return {Kind::LinkToPath, std::move(target)}; }
Spot fifo() { return {Kind::Fifo, ""}; }

// Joins single-letter parts with dots, so 3 gives "a.a.a" and n parts take 2n - 1 characters. Both
// 0 and 1 give "a".
std::string dotted_key(std::size_t parts) {
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) key += ".a";
  return key;
}

// Creates the described thing at path. Absent leaves the disk untouched, so not even the parent
// folder appears.
void lay(const Spot& spot, const fs::path& path) {
  switch (spot.kind) {
    case Kind::Absent:
      return;
    case Kind::File:
      write_file(path, spot.content);
      return;
    case Kind::Folder:
      fs::create_directories(path);
      return;
    case Kind::Unreadable:
      write_file(path, spot.content);
      // The permissions go last, since a file without them could no longer be written by an
      // ordinary user.
      fs::permissions(path, fs::perms::none);
      return;
    case Kind::DanglingLink:
      fs::create_directories(path.parent_path());
      // Nothing here creates missing.toml, so the link itself exists while anything that follows
      // it finds no file.
      fs::create_symlink(path.parent_path() / "missing.toml", path);
      return;
    case Kind::LinkToFile:
      // The target sits beside the link. System and user spots live in different folders, so two
      // links in one case would not share a target.
      write_file(path.parent_path() / "target.toml", spot.content);
      fs::create_symlink(path.parent_path() / "target.toml", path);
      return;
    case Kind::LoopingLink:
      fs::create_directories(path.parent_path());
      // The first link dangles until the second one points back at it, which works because a
      // symlink's target need not exist. Following either then goes round in a circle and fails.
      fs::create_symlink(path.parent_path() / "other.toml", path);
      fs::create_symlink(path, path.parent_path() / "other.toml");
      return;
    case Kind::LinkToPath:
      fs::create_directories(path.parent_path());
      fs::create_symlink(spot.content, path);
      return;
    case Kind::Fifo:
      fs::create_directories(path.parent_path());
      // Opening a FIFO for reading normally blocks until a writer appears, and no test ever opens
      // one for writing, so a lookup that waited would hang here. A failed ASSERT leaves only this
      // function; the test itself carries on.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return;
  }
}

// A private copy of the system folder and a private home for one case.
struct Layout {
  TempDir root;
  // Starts from the real macOS values so that the per-user rule under test stays the shipped one.
  // Only the system folder is replaced, since the real one lies outside the temporary root; the
  // user side is steered through HOME instead.
  SystemPaths paths = macos_system_paths();
  fs::path home;

  Layout(const Spot& system, const Spot& user) {
    paths.system_settings_dir = root.path() / "system" / "tidewell";
    home = root.path() / "home";
    // The home folder exists even when the user spot is Absent, so such a case lacks only the
    // settings file, not the home.
    fs::create_directories(home);
    lay(system, paths.system_settings_dir / "config.toml");
    lay(user, user_file());
  }
  // Written out rather than built from paths.user_settings, so a change to that rule shows up as a
  // failing case. It reads home, which is why the constructor assigns home before laying the user
  // spot.
  [[nodiscard]] fs::path user_file() const {
    return home / "Library" / "Application Support" / "tidewell" / "config.toml";
  }
};

// One row of the port table. An env of nullopt means the variable is unset, which is different
// from an empty value.
struct Case {
  const char* name;
  Spot system;
  Spot user;
  std::optional<std::string> env;
  std::uint16_t expected;
};

// Sets the environment for one case and returns the port found. Only the two spot kinds and env
// are read from the case; name and expected are left to the caller.
std::uint16_t resolve(const Layout& layout, const Case& c) {
  const EnvVar home("HOME", layout.home.string());
  const EnvVar port("TIDEWELL_WEB_PORT", c.env);
  // One unreadable file is enough to move the whole lookup to the other user, including the choice
  // between system and user file.
  const bool needs_other_user = c.system.kind == Kind::Unreadable || c.user.kind == Kind::Unreadable;
  if (!needs_other_user) return read_agent_port(settings_locations(layout.paths));
  const auto out =
      run_as_user(kNobody, [&] { return std::to_string(read_agent_port(settings_locations(layout.paths))); });
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(out.has_value());
  // The port comes back as text and is converted here. The 0 for a missing result is also a valid
  // port, so it is the EXPECT above that marks the failure.
  return out ? static_cast<std::uint16_t>(std::stoi(*out)) : 0;
}

// The first path where something exists decides, even if it is useless. A folder at the system
// path with 8123 in the user file and 7000 in the environment gives 7000: the user file is
// skipped, not tried next. A usable file without a top-level web_port also decides, but for the
// default, so an empty file with 7000 in the environment gives 9090.
TEST(AgentPort, SettingsFileThenEnvironmentThenDefault) {
  // Sizes in the table are exact. "web_port = 8123\n" is 16 bytes, and the # and final newline add
  // 2, so a filler of the limit minus 18 lands on the limit and minus 17 goes one byte over. A key
  // of 30,000 parts is 59,999 characters, which keeps the file below 64 KiB, so its size cannot be
  // the reason for rejection. A header and a key each at the part limit pass together, so their
  // parts are not added up.
  const std::vector<Case> cases = {
      {"nothing anywhere", none(), none(), std::nullopt, 9090},
      {"nothing anywhere, env", none(), none(), "7000", 7000},
      {"system file", file("web_port = 8123\n"), none(), "7000", 8123},
      {"system file wins over user file", file("web_port = 1000\n"), file("web_port = 2000\n"), std::nullopt, 1000},
      {"user file", none(), file("web_port = 8123\n"), "7000", 8123},
      {"system file unreadable: user file not tried", unreadable("web_port = 1000\n"), file("web_port = 8123\n"),
       "7000", 7000},
      {"system file unreadable, no env", unreadable("web_port = 1000\n"), file("web_port = 8123\n"), std::nullopt,
       9090},
      {"user file unreadable", none(), unreadable("web_port = 8123\n"), "7000", 7000},
      {"system path is a folder: still chosen", folder(), file("web_port = 8123\n"), "7000", 7000},
      {"system path is a folder, no env", folder(), file("web_port = 8123\n"), std::nullopt, 9090},
      {"user path is a folder", none(), folder(), "7000", 7000},
      {"system link to a file is followed", link_to("web_port = 4242\n"), none(), "7000", 4242},
      {"dangling system link is an unusable system file", dangling_link(), file("web_port = 8123\n"), "7000", 7000},
      {"looping system link is an unusable system file", looping_link(), file("web_port = 8123\n"), std::nullopt, 9090},
      {"FIFO at the system path is not waited on", fifo(), file("web_port = 8123\n"), "7000", 7000},
      {"FIFO at the user path is not waited on", none(), fifo(), "7000", 7000},
      {"link to /dev/zero is not read", link_to_path("/dev/zero"), none(), "7000", 7000},
      {"link to /dev/zero at the user path", none(), link_to_path("/dev/zero"), std::nullopt, 9090},
      {"link to a /proc file without end is cut off", none(), link_to_path("/proc/self/pagemap"), "7000", 7000},
      {"a file of exactly 64 KiB is read", none(),
       file("web_port = 8123\n#" + std::string(kMaxSettingsFileBytes - 18, 'x') + "\n"), "7000", 8123},
      {"a file above 64 KiB is unusable", none(),
       file("web_port = 8123\n#" + std::string(kMaxSettingsFileBytes - 17, 'x') + "\n"), "7000", 7000},
      {"a dotted key of 30,000 parts is unusable", none(), file("web_port = 8123\n" + dotted_key(30000) + " = 1\n"),
       "7000", 7000},
      {"a table header of 30,000 parts is unusable", none(), file("web_port = 8123\n[" + dotted_key(30000) + "]\n"),
       "7000", 7000},
      {"quoted parts count too", none(), file("web_port = 8123\n[\"a\"." + dotted_key(100) + "]\n"), "7000", 7000},
      {"the deepest header and key allowed", none(),
       file("web_port = 8123\n[" + dotted_key(kMaxSettingsKeyParts) + "]\n" + dotted_key(kMaxSettingsKeyParts) +
            " = 1.5\n"),
       "7000", 8123},
      {"dots in strings, comments and floats are not parts", none(),
       file("web_port = 8123\ns = \"" + dotted_key(500) + "\"\nm = '''" + dotted_key(500) + "'''\n# " +
            dotted_key(500) + "\nf = [1.5, 2.5, 1979-05-27T07:32:00.999]\n"),
       "7000", 8123},
      {"other keys only: file decides for the default", none(), file("name = \"x\"\n[server]\nweb_port = 1234\n"),
       "7000", 9090},
      {"empty file decides for the default", none(), file(""), "7000", 9090},
      {"port 0", none(), file("web_port = 0\n"), "7000", 0},
      {"port 65535", none(), file("web_port = 65535\n"), "7000", 65535},
      {"hexadecimal integer", none(), file("web_port = 0x1F90\n"), "7000", 8080},
      {"integer with underscore", none(), file("web_port = 8_123\n"), "7000", 8123},
      {"explicit plus sign", none(), file("web_port = +8123\n"), "7000", 8123},
      {"other keys around it", none(), file("a = 1\nweb_port = 8123 # comment\nb = [1, 2]\n[t]\nc = 3\n"), "7000",
       8123},
      {"string", none(), file("web_port = \"8080\"\n"), "7000", 7000},
      {"above range", none(), file("web_port = 70000\n"), "7000", 7000},
      {"just above range", none(), file("web_port = 65536\n"), "7000", 7000},
      {"negative", none(), file("web_port = -1\n"), "7000", 7000},
      {"float", none(), file("web_port = 8080.0\n"), "7000", 7000},
      {"boolean", none(), file("web_port = true\n"), "7000", 7000},
      {"array", none(), file("web_port = [8080]\n"), "7000", 7000},
      {"inline table", none(), file("web_port = { port = 8080 }\n"), "7000", 7000},
      {"table", none(), file("[web_port]\nport = 8080\n"), "7000", 7000},
      {"dotted key makes a table", none(), file("web_port.value = 8080\n"), "7000", 7000},
      {"local date", none(), file("web_port = 1979-05-27\n"), "7000", 7000},
      {"offset date-time", none(), file("web_port = 1979-05-27T07:32:00Z\n"), "7000", 7000},
      {"wrong type, no env", none(), file("web_port = \"8080\"\n"), std::nullopt, 9090},
      {"syntax error", none(), file("web_port = \n"), "7000", 7000},
      {"syntax error, no env", none(), file("web_port = = 1\n"), std::nullopt, 9090},
      {"duplicate key", none(), file("web_port = 1\nweb_port = 2\n"), "7000", 7000},
      {"not UTF-8", none(), file("web_port = 8123 # \xFF\xFE\n"), "7000", 7000},
      {"UTF-8 text elsewhere is fine", none(), file("name = \"Gr\xC3\xBC\xC3\x9F\"\nweb_port = 8123\n"), "7000", 8123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Layout for each row, so links and files from one case cannot decide the next.
    const Layout layout(c.system, c.user);
    EXPECT_EQ(resolve(layout, c), c.expected);
  }
}

// No settings file exists in these cases, so the variable alone decides and rejected text shows up
// as the default 9090.
TEST(AgentPort, EnvironmentValueIsParsedStrictly) {
  struct EnvCase {
    std::optional<std::string> value;
    std::uint16_t expected;
  };
  // One leading plus and any number of leading zeros are accepted, so length is no criterion: the
  // 20 characters of "00000000000000065535" still give 65535. Surrounding whitespace is not
  // trimmed, and the 20 nines exceed even 64 bits, so they must be rejected rather than wrapped.
  const std::vector<EnvCase> cases = {
      {"8080", 8080},
      {"+8080", 8080},
      {"08080", 8080},
      {"0", 0},
      {"00000000000000065535", 65535},
      {"65535", 65535},
      {"65536", 9090},
      {"-1", 9090},
      {"+", 9090},
      {"", 9090},
      {" 8080", 9090},
      {"8080 ", 9090},
      {"\t8080", 9090},
      {"8080\n", 9090},
      {"++8080", 9090},
      {"+-8080", 9090},
      {"8a", 9090},
      {"0x1F90", 9090},
      {"80.0", 9090},
      {"99999999999999999999", 9090},
      {"\xEF\xBC\x98\xEF\xBC\x90", 9090},  // full-width digits
      {"80\xFF", 9090},                    // not UTF-8
      {std::nullopt, 9090},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const Layout layout(none(), none());
    // The Case serves only to carry the variable into resolve; its spots repeat the empty layout
    // so that no other user is needed.
    EXPECT_EQ(resolve(layout, Case{"", none(), none(), c.value, c.expected}), c.expected);
  }
}

// Calls the parser directly, which separates a valid zero from a refusal: "+00" is port 0, while
// bad text gives nullopt.
TEST(AgentPort, ParsePortText) {
  EXPECT_EQ(parse_port_text("+00"), std::optional<std::uint16_t>(0));
  EXPECT_EQ(parse_port_text("65535"), std::optional<std::uint16_t>(65535));
  EXPECT_EQ(parse_port_text("65536"), std::nullopt);
  EXPECT_EQ(parse_port_text("4294967297"), std::nullopt);  // wraps to 1 in 32 bits
  // The explicit length of 5 keeps the NUL and the digits after it in the view. Without it the
  // view would end at the NUL and hold just "80", a valid port.
  EXPECT_EQ(parse_port_text(std::string_view("80\0"
                                             "80",
                                             5)),
            std::nullopt);
}

// Home folder of the real user id according to the user database, ignoring HOME. The path copies
// the text out at once, because getpwuid may reuse its storage on the next call. A missing entry
// or an empty folder gives nullopt.
std::optional<fs::path> user_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return fs::path(entry->pw_dir);
}

// Only presence counts here, not usability: the content "x" is no valid settings text, and broken
// links count as present although they lead nowhere. A check that followed links would wrongly
// move on to the user path.
TEST(ConfigPath, SystemPathWhenAnythingExistsThereElsePerUser) {
  struct PathCase {
    const char* name;
    Spot system;
    bool expect_system;
  };
  const std::vector<PathCase> cases = {
      {"absent", none(), false},
      {"file", file("x"), true},
      {"folder", folder(), true},
      {"link to a file", link_to("x"), true},
      {"dangling link", dangling_link(), true},
      {"looping link", looping_link(), true},
      {"FIFO", fifo(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout(c.system, none());
    const EnvVar home("HOME", layout.home.string());
    const auto path = storage::config_path(settings_locations(layout.paths));
    // ASSERT, because the next line dereferences the path.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, c.expect_system ? layout.paths.system_settings_dir / "config.toml" : layout.user_file());
  }
}

TEST(ConfigPath, HomeUnsetOrEmptyFallsBackToUserDatabase) {
  const auto db_home = user_database_home();
  ASSERT_TRUE(db_home.has_value());
  const Layout layout(none(), none());
  // An empty HOME has to behave like an unset one; taken literally it would produce a path
  // relative to the working directory.
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    const EnvVar home("HOME", value);
    // The expected path lies in the real home of whoever runs the test, so the check compares
    // paths and writes nothing there. An empty optional also fails the comparison.
    EXPECT_EQ(storage::config_path(settings_locations(layout.paths)),
              *db_home / "Library" / "Application Support" / "tidewell" / "config.toml");
  }
}

TEST(ConfigPath, NoHomeAnywhereMeansNoPathAndEnvironmentDecides) {
  // A user id with no entry in the user database, and no HOME.
  constexpr uid_t kUnknownUser = 54321;
  if (::getpwuid(kUnknownUser) != nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs root and a free user id";
  const Layout layout(none(), none());
  const EnvVar home("HOME", std::nullopt);
  const EnvVar port("TIDEWELL_WEB_PORT", "7000");
  // Both answers travel in one string, since the callback returns a single text. "none 7000" shows
  // that a missing path does not stop the port lookup from reaching the environment.
  const auto out = run_as_user(kUnknownUser, [&] {
    return std::string(storage::config_path(settings_locations(layout.paths)) ? "path" : "none") + " " +
           std::to_string(read_agent_port(settings_locations(layout.paths)));
  });
  EXPECT_EQ(out, std::optional<std::string>("none 7000"));
}

}  // namespace

namespace {

using namespace tidewell_desktop;
using namespace tidewell_test;

// Pins the literal places of both layers. The helper lists are compared as vectors, so their order
// matters as well as their entries.
TEST(SettingsLocations, EachLayerHasItsOwnPlaces) {
  using Paths = std::vector<fs::path>;
  const auto mac = macos_system_paths();
  EXPECT_EQ(mac.system_settings_dir, fs::path("/Library/Application Support/tidewell"));
  EXPECT_EQ(mac.user_settings.base_variable, "");
  EXPECT_EQ(mac.user_settings.under_home, fs::path("Library/Application Support"));
  EXPECT_EQ(mac.shared_folder, fs::path("/Users/Shared/Tidewell"));
  EXPECT_EQ(mac.helper_dir_under_home, std::optional<fs::path>("Library/Application Support/tidewell/bin"));
  EXPECT_EQ(mac.which_line, WhichLine::Trimmed);
  EXPECT_EQ(mac.fixed_helper_locations,
            (Paths{"/opt/homebrew/bin/tidewell", "/usr/local/bin/tidewell", "/usr/bin/tidewell"}));
  const auto linux_paths = linux_system_paths();
  EXPECT_EQ(linux_paths.system_settings_dir, fs::path("/etc/tidewell"));
  EXPECT_EQ(linux_paths.user_settings.base_variable, "XDG_CONFIG_HOME");
  EXPECT_EQ(linux_paths.user_settings.under_home, fs::path(".config"));
  EXPECT_EQ(linux_paths.shared_folder, fs::path("/srv/tidewell"));
  // Linux places only: no Homebrew prefix, nothing under ~/Library.
  EXPECT_EQ(linux_paths.helper_dir_under_home, std::nullopt);
  EXPECT_EQ(linux_paths.which_line, WhichLine::Exact);
  EXPECT_EQ(linux_paths.fixed_helper_locations, (Paths{"/usr/local/bin/tidewell", "/usr/bin/tidewell"}));
}

// The Linux layer: /etc/tidewell first (same rule as the macOS system file), then the XDG
// configuration folder.
TEST(ConfigPath, LinuxLayerUsesEtcThenXdgConfigHome) {
  struct XdgCase {
    const char* name;
    Spot system;
    std::optional<std::string> xdg;   // "@" stands for an absolute folder of the case
    std::optional<std::string> home;  // "@" stands for the case's home
    const char* expected;             // "system", "xdg", "home" or "db" (the user database home)
  };
  const std::vector<XdgCase> cases = {
      {"system file decides", file("web_port = 1\n"), "@", "@", "system"},
      {"system folder still decides", folder(), "@", "@", "system"},
      {"absolute XDG_CONFIG_HOME", none(), "@", "@", "xdg"},
      {"absolute XDG_CONFIG_HOME, no HOME", none(), "@", std::nullopt, "xdg"},
      {"XDG_CONFIG_HOME unset", none(), std::nullopt, "@", "home"},
      {"XDG_CONFIG_HOME empty", none(), "", "@", "home"},
      {"relative XDG_CONFIG_HOME is ignored", none(), "relative/config", "@", "home"},
      {"XDG_CONFIG_HOME and HOME unset", none(), std::nullopt, std::nullopt, "db"},
  };
  const auto db_home = user_database_home();
  ASSERT_TRUE(db_home.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout(c.system, none());
    SystemPaths paths = linux_system_paths();
    // Only the system folder is redirected; the per-user rule stays the Linux one, steered by the
    // two variables below.
    paths.system_settings_dir = layout.paths.system_settings_dir;
    // Never created in this test, so the XDG path has to be returned even though neither the
    // folder nor the file exists.
    const fs::path xdg_dir = layout.root.path() / "xdg";
    // The table cannot know the temporary folders in advance, so "@" is swapped for the real path
    // here. Unset, empty and relative values pass through unchanged, as they are what those rows
    // test.
    const auto stand_in = [&](const std::optional<std::string>& v, const fs::path& at) -> std::optional<std::string> {
      if (v && *v == "@") return at.string();
      return v;
    };
    const EnvVar xdg("XDG_CONFIG_HOME", stand_in(c.xdg, xdg_dir));
    const EnvVar home("HOME", stand_in(c.home, layout.home));
    const std::string expected = c.expected;
    // Stays empty if a row carries an unknown label, so a mistyped label does not pass for one of
    // the four places.
    fs::path want;
    if (expected == "system") want = paths.system_settings_dir / "config.toml";
    if (expected == "xdg") want = xdg_dir / "tidewell" / "config.toml";
    if (expected == "home") want = layout.home / ".config" / "tidewell" / "config.toml";
    if (expected == "db") want = *db_home / ".config" / "tidewell" / "config.toml";
    EXPECT_EQ(storage::config_path(settings_locations(paths)), std::optional<fs::path>(want));
  }
}

// The variable is 7000 in each row, so 7000 means that no file supplied a port. In the third row
// the system file holds a string, and the result is 7000 rather than the user file's 2000, the
// same rule as on macOS.
TEST(AgentPort, LinuxLayerReadsItsOwnFilesOnly) {
  struct LinuxCase {
    const char* name;
    Spot system;
    Spot xdg_user;
    Spot mac_user;  // ~/Library/Application Support/tidewell/config.toml: not a Linux place
    std::uint16_t expected;
  };
  const std::vector<LinuxCase> cases = {
      {"system file", file("web_port = 1000\n"), file("web_port = 2000\n"), none(), 1000},
      {"user file", none(), file("web_port = 2000\n"), none(), 2000},
      {"unusable system file: env decides", file("web_port = \"x\"\n"), file("web_port = 2000\n"), none(), 7000},
      {"the macOS user file is not read", none(), none(), file("web_port = 3000\n"), 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The macOS file goes into the same home that HOME names below, so a lookup that wrongly tried
    // it would find it and return 3000.
    const Layout layout(c.system, c.mac_user);
    SystemPaths paths = linux_system_paths();
    paths.system_settings_dir = layout.paths.system_settings_dir;
    const fs::path xdg_dir = layout.root.path() / "xdg";
    // Layout knows only the macOS user place, so the XDG file is laid separately, once the
    // temporary root exists.
    lay(c.xdg_user, xdg_dir / "tidewell" / "config.toml");
    const EnvVar xdg("XDG_CONFIG_HOME", xdg_dir.string());
    const EnvVar home("HOME", layout.home.string());
    const EnvVar port("TIDEWELL_WEB_PORT", "7000");
    EXPECT_EQ(read_agent_port(settings_locations(paths)), c.expected);
  }
}

}  // namespace
