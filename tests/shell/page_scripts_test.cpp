/*
 * Pins down, as plain strings, the scripts and the agent URL that the host hands to its web view,
 * so no window is needed. The status and reconnect scripts are each expected to be the full text
 * of shell_script() plus one call, which means either can be run on a page that has not loaded the
 * shell script. Text passed into a script goes through json_string, whose escaping is checked
 * first and then seen again inside the status call. The last test captures the process-wide
 * logger, so it resets it before and after.
 */
#include "app/page_scripts.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

#include "core/log.hpp"

namespace tidewell_desktop {
namespace {

struct JsonCase {
  std::string text;
  std::string literal;
};

TEST(JsonString, EscapesExactlyWhatRfc8259Requires) {
  const JsonCase cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"("C:\\dir\\file")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"\x7f", "\"\x7f\""},
      {"/ </script>", R"("/ </script>")"},
      {"日本語 ✓ 🚀", "\"日本語 ✓ 🚀\""},
      {"\xff\xfe", "\"\xff\xfe\""},  // bytes that are not UTF-8 pass through untouched
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.literal) << c.text;
}

TEST(PageScripts, ShellScriptIsTheEmbeddedFileEndingInOneLineFeed) {
  const auto script = shell_script();
  // Keeps the index size() - 2 below within range.
  ASSERT_GT(script.size(), 2U);
  EXPECT_TRUE(script.starts_with("(function installTidewellShell(global) {"));
  EXPECT_EQ(script.back(), '\n');
  EXPECT_NE(script[script.size() - 2], '\n');
  EXPECT_NE(script.find("\"use strict\";"), std::string_view::npos);
}

TEST(PageScripts, StatusScriptIsTheShellScriptPlusOneCall) {
  const std::string expected =
      std::string(shell_script()) + "\nwindow.TidewellShell.setStatus(\"Waiting for \\\"agent\\\"\\n\");";
  EXPECT_EQ(status_script("Waiting for \"agent\"\n"), expected);
}

TEST(PageScripts, ReconnectScriptIsTheShellScriptPlusOneCall) {
  EXPECT_EQ(reconnect_script(), std::string(shell_script()) + "\nwindow.TidewellShell.showReconnect();");
}

TEST(PageScripts, AgentUrlIsTheParsedStandardForm) {
  // The scheme is http, so only its default port 80 disappears from the URL. Port 443 stays, and
  // so does 0.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {9090, "http://localhost:9090/"},   {80, "http://localhost/"},      {0, "http://localhost:0/"},
      {65535, "http://localhost:65535/"}, {443, "http://localhost:443/"},
  };
  for (const auto& [port, url] : cases) EXPECT_EQ(agent_ui_url(port), url) << port;
}

TEST(PageScripts, NavigationIsLoggedEvenWithoutAWindow) {
  std::ostringstream lines;
  log::reset();
  // The sink keeps a reference to the local stream, so the logger is reset again before the stream
  // goes out of scope.
  ASSERT_TRUE(log::install_with_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)));
  set_splash_status(nullptr, "ignored");
  navigate_to_agent(nullptr, 9090);
  navigate_to_agent(nullptr, 0);
  log::reset();
  const auto text = lines.str();
  EXPECT_NE(text.find(" info Navigating to agent web UI at port 9090\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" info Navigating to agent web UI at port 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ignored"), std::string::npos);
}

}  // namespace
}  // namespace tidewell_desktop
