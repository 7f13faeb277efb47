/*
 * Tests the two questions behind a native command: whether a grant admits the calling window and
 * origin, and whether that grant's permissions list the command. Some tests use the shipped
 * manifest to pin what the program allows, others build small grants by hand to isolate one rule.
 * The checks are called directly with plain values, so no page is loaded and no command handler
 * runs.
 */
#include "shell/origin_grant.hpp"

#include <gtest/gtest.h>

#include "app/manifest.hpp"
#include "shell/gtk/command_groups/command_context.hpp"

namespace tidewell_desktop::shell {
namespace {

struct OriginCase {
  const char* origin;
  bool admitted;
};

TEST(OriginGrant, ShippedGrantAdmitsBuiltInContentAndLocalHttpOnAnyPort) {
  const auto manifest = build_manifest();
  // The false rows sit close to the true ones, each breaking one rule. A port must be all digits,
  // without a leading zero and at most 65535, so 65536, 09090 and 90a fail. Nothing may follow the
  // port, not even a slash, and letter case counts. For built-in content the whole origin has to
  // match, so even an added port is refused.
  const OriginCase cases[] = {
      {"tidewell://localhost", true},
      {"http://localhost:9090", true},
      {"http://localhost:1", true},
      {"http://localhost:65535", true},
      {"http://localhost", true},  // port 80, which origins leave out
      {"http://127.0.0.1:9090", true},
      {"http://127.0.0.1", true},
      {"https://localhost:9090", false},
      {"https://localhost", false},
      {"https://127.0.0.1:8443", false},
      {"http://127.0.0.2:9090", false},
      // The base name followed by more digits or letters is another host, port or not.
      {"http://127.0.0.100", false},
      {"http://127.0.0.100:9090", false},
      {"http://127.0.0.10", false},
      {"http://localhostx1", false},
      {"http://localhost1", false},
      {"http://localhost1:9090", false},
      {"http://localhost9090", false},
      {"http://localhost.localdomain:9090", false},
      {"http://localhost.evil.example", false},
      {"http://localhost.evil.example:9090", false},
      {"http://evil.example#http://localhost:9090", false},
      {"http://localhost:65536", false},
      {"http://localhost:09090", false},
      {"http://localhost:", false},
      {"http://localhost:90a", false},
      {"http://localhost:9090/", false},
      {"http://[::1]:9090", false},
      {"HTTP://LOCALHOST:9090", false},
      {"null", false},
      {"", false},
      {"file://", false},
      {"tidewell://localhost:1", false},
      {"tidewell://other", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any_grant_admits(manifest.grants, "main", c.origin), c.admitted) << c.origin;
  }
}

TEST(OriginGrant, OnlyTheListedWindowIsAdmitted) {
  const auto manifest = build_manifest();
  EXPECT_TRUE(any_grant_admits(manifest.grants, "main", "tidewell://localhost"));
  // The origin is the one admitted just above, so the label alone causes the refusal. An empty
  // label is no wildcard, and an empty list of grants admits nobody.
  EXPECT_FALSE(any_grant_admits(manifest.grants, "other", "tidewell://localhost"));
  EXPECT_FALSE(any_grant_admits(manifest.grants, "other", "http://localhost:9090"));
  EXPECT_FALSE(any_grant_admits(manifest.grants, "", "http://localhost:9090"));
  EXPECT_FALSE(any_grant_admits({}, "main", "tidewell://localhost"));
}

TEST(OriginGrant, BuiltInContentNeedsTheLocalFlag) {
  CapabilityGrant grant;
  grant.windows = {"main"};
  // With the flag off, built-in content is refused although the window matches, while the remote
  // pattern goes on working by itself.
  grant.local = false;
  grant.remote_origins = {"http://localhost:*"};
  EXPECT_FALSE(grant_admits(grant, "main", kBuiltinContentOrigin));
  EXPECT_TRUE(grant_admits(grant, "main", "http://localhost:3000"));
}

TEST(OriginGrant, PatternsWithAFixedPortMatchExactly) {
  EXPECT_TRUE(origin_matches("http://localhost:3000", "http://localhost:3000"));
  // 3000 is a prefix of 30000, so a comparison that stopped at the end of the pattern would let
  // this through.
  EXPECT_FALSE(origin_matches("http://localhost:3000", "http://localhost:30000"));
  EXPECT_FALSE(origin_matches("http://localhost:3000", "http://localhost"));
  // An empty pattern matches nothing, not even an empty origin. The same goes for a port wildcard
  // with no host before it, which would otherwise accept ":1".
  EXPECT_FALSE(origin_matches("", ""));
  EXPECT_FALSE(origin_matches(":*", ":1"));
}

// The shipped grant permits every shell command, each permission names only commands that
// exist, and a command that no permission lists is refused whatever the grant holds.
TEST(CommandPermissions, TheShippedGrantCoversExactlyTheRegisteredShellCommands) {
  const auto manifest = build_manifest();
  // at() throws when the manifest has no grants, where an index would be undefined behaviour.
  const auto& grant = manifest.grants.at(0);
  // Callbacks without an application or any strings are enough, because only the command names are
  // read and no handler is called.
  auto context = std::make_shared<gtk::command_groups::CommandContext>(
      [] { return std::shared_ptr<Application>(); }, [] { return std::vector<std::string>{}; }, nullptr);
  const auto commands = gtk::command_groups::standard_commands(context);
  // The two loops check opposite directions. This one finds a registered command that the grant
  // doesn't cover, the next one a permission that lists a command nobody registered.
  for (const auto& [name, handler] : commands) EXPECT_TRUE(grant_permits(grant, name)) << name;
  for (const auto& permission : grant.permissions) {
    const auto listed = permission_commands(permission);
    // An unknown permission gives an empty list, so a misspelled name in the manifest fails here
    // instead of silently granting nothing.
    EXPECT_FALSE(listed.empty()) << permission;
    for (const auto command : listed) EXPECT_TRUE(commands.contains(command)) << permission << ": " << command;
  }
  // Among these are near misses: "image" is only the first part of names such as image.size, and
  // the empty name must not match everything.
  for (const char* unlisted : {"quit_app", "window.close", "app.exit", "image", ""}) {
    EXPECT_FALSE(grant_permits(grant, unlisted)) << unlisted;
  }
}

TEST(CommandPermissions, ACommandNeedsAnAdmittingGrantThatListsIt) {
  CapabilityGrant images;
  images.windows = {"main"};
  images.remote_origins = {"http://localhost:*"};
  images.permissions = {"images.default"};
  // The copy keeps the window "main", so the two grants differ only in origin and permissions.
  CapabilityGrant paths = images;
  paths.remote_origins = {"http://127.0.0.1:*"};
  paths.permissions = {"paths.default", "no.such-permission"};
  const std::vector<CapabilityGrant> grants = {images, paths};
  EXPECT_TRUE(any_grant_permits(grants, "main", "http://localhost:1", "image.size"));
  // One grant admits this origin and the other lists path.join, but no single grant does both, so
  // the call is refused. Checking origin and command separately over the whole list would wrongly
  // allow it.
  EXPECT_FALSE(any_grant_permits(grants, "main", "http://localhost:1", "path.join"));
  // The unknown permission next to paths.default adds no commands and doesn't spoil the valid one.
  EXPECT_TRUE(any_grant_permits(grants, "main", "http://127.0.0.1:1", "path.join"));
  EXPECT_FALSE(any_grant_permits(grants, "main", "http://127.0.0.1:1", "image.size"));
  EXPECT_FALSE(any_grant_permits(grants, "other", "http://localhost:1", "image.size"));
  EXPECT_TRUE(permission_commands("no.such-permission").empty());
}

}  // namespace
}  // namespace tidewell_desktop::shell
