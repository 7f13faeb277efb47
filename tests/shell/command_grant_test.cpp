// Native commands from real pages: who may call, and that refused calls run nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "../shell_integration/log_capture.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

// Calls the probe and stores the outcome for the test to read, also from inside a frame
// (which hands it to its parent).
constexpr const char* kCallerPage = R"(<!DOCTYPE html><html><body><script>
window.__outcome = null;
window.__TIDEWELL__.invoke("probe", {from: location.href}).then(
  function (value) { window.__outcome = {ok: true, value: value}; },
  function (error) { window.__outcome = {ok: false, isError: error instanceof Error, message: error.message}; }
).then(function () { if (window.parent !== window) window.parent.postMessage(window.__outcome, "*"); });
</script></body></html>)";

// The listener is registered before the iframe element is parsed, so the outcome the frame posts
// cannot arrive unheard. It lands in window.__frame, which stays null until then. The sandbox text
// is pasted in as a raw attribute, and an empty string leaves the frame unrestricted.
std::string framed_page(const std::string& frame_url, const std::string& sandbox) {
  return "<!DOCTYPE html><html><body><script>window.__frame = null;"
         "window.addEventListener('message', function (e) { window.__frame = e.data; });</script>"
         "<iframe " +
         sandbox + " src=\"" + frame_url + "\"></iframe></body></html>";
}

// Polls until the expression is no longer null, which is how the pages mark a call that has not
// settled. run_js hands back JSON text, hence the comparison with "null" and the parse at the end.
// Tests that ignore the result use it to wait until the page's own call is over.
nlohmann::json outcome_of(const std::string& expression = "window.__outcome") {
  std::string text;
  const bool arrived = wait_until([&] {
    text = run_js(main_view(), "return " + expression + ";");
    return text != "null";
  });
  // Records the failure without ending the test; after a timeout the caller gets a JSON null.
  EXPECT_TRUE(arrived) << expression;
  return nlohmann::json::parse(text, nullptr, false);
}

// This program's grant leaves out one group, so its commands are registered but not granted.
const bool g_hooked = [] {
  // Set during static initialization, so the hook is in place before any test body runs. Without
  // images.default the image commands further down are refused.
  manifest_hook() = [](shell::Manifest& manifest) {
    for (auto& grant : manifest.grants) std::erase(grant.permissions, "images.default");
  };
  return true;
}();

// Commands with a fault, as a handler's own bug would throw: a std::exception whose text is
// the handler's business, something else altogether, and a throw after the answer was given.
const bool g_faulty_commands = [] {
  extra_commands().emplace(
      "throws_a_std_exception",
      [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&, nlohmann::json,
         const shell::CommandReply&) { throw std::runtime_error("handler detail /home/person/secret"); });
  extra_commands().emplace("throws_something_else",
                           [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&, nlohmann::json,
                              const shell::CommandReply&) { throw 42; });
  extra_commands().emplace("answers_then_throws",
                           [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&, nlohmann::json,
                              const shell::CommandReply& reply) {
                             // The answer goes out before the throw, so the page must see a
                             // resolved promise and the fault may show only in the log.
                             reply(nlohmann::json("answered"));
                             throw std::runtime_error("fault after the answer");
                           });
  return true;
}();

class CommandGrant : public ::testing::Test {
 protected:
  // The probe's record is shared by all tests of the program, so each test starts by emptying it.
  void SetUp() override {
    server_.page("/caller.html", kCallerPage);
    clear_probe_calls();
  }
  TestHttpServer server_;
};

// The probe answers with the caller's origin, its window label and the arguments, so one
// comparison covers who called and whether nested values and null cross the bridge unchanged.
TEST_F(CommandGrant, BuiltInContentMayCall) {
  ASSERT_TRUE(load_and_wait(main_view(), "tidewell://localhost/index.html"));
  const auto reply = run_js(main_view(), "return await window.__TIDEWELL__.invoke('probe', {n: [1, 'two', null]});");
  EXPECT_EQ(
      nlohmann::json::parse(reply),
      (nlohmann::json{{"origin", "tidewell://localhost"}, {"window", "main"}, {"args", {{"n", {1, "two", nullptr}}}}}));
  ASSERT_EQ(probe_calls().size(), 1U);
  EXPECT_EQ(probe_calls().front().caller.origin, "tidewell://localhost");
}

// The server's port is part of the expected origin, so admission cannot depend on one fixed port.
// The origin is checked twice, as the page hears it and as the handler received it.
TEST_F(CommandGrant, LocalHttpPagesOnAnyPortMayCall) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    clear_probe_calls();
    ASSERT_TRUE(load_and_wait(main_view(), server_.url(host, "/caller.html")));
    const auto outcome = outcome_of();
    EXPECT_EQ(outcome["ok"], true) << outcome.dump();
    EXPECT_EQ(outcome["value"]["origin"], "http://" + host + ":" + std::to_string(server_.port()));
    ASSERT_EQ(probe_calls().size(), 1U);
    EXPECT_EQ(probe_calls().front().caller.origin, "http://" + host + ":" + std::to_string(server_.port()));
    EXPECT_EQ(probe_calls().front().caller.window_label, "main");
  }
}

TEST_F(CommandGrant, OtherHostsAreRefusedAndNothingRuns) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("127.0.0.2", "/caller.html")));
  const auto outcome = outcome_of();
  EXPECT_EQ(outcome["ok"], false);
  EXPECT_EQ(outcome["isError"], true);
  EXPECT_NE(outcome.value("message", "").find("not allowed"), std::string::npos) << outcome.dump();
  EXPECT_TRUE(probe_calls().empty());
}

// An admitted page hears "not found", which differs from the "not allowed" of a refusal. The
// script returns an array to show in one reply that the rejection is a real Error and what it
// says.
TEST_F(CommandGrant, UnknownCommandsAreRejectedForAdmittedPages) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/caller.html")));
  (void)outcome_of();
  const auto reply = run_js(main_view(),
                            "try { await window.__TIDEWELL__.invoke('no_such_command'); return 'resolved'; }"
                            " catch (e) { return [e instanceof Error, e.message]; }");
  EXPECT_EQ(reply, R"([true,"command \"no_such_command\" not found"])");
}

TEST_F(CommandGrant, ARegisteredCommandMissingFromTheGrantIsRefused) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/caller.html")));
  (void)outcome_of();
  // The command is quoted as a JavaScript string, but args is pasted in as source text, so "null"
  // passes a null and "{rid: 1}" an object.
  const auto call = [](const std::string& command, const std::string& args) {
    return run_js(main_view(), "try { await window.__TIDEWELL__.invoke(" + js_string(command) + ", " + args +
                                   "); return 'answered'; } catch (e) { return e.message; }");
  };
  EXPECT_EQ(call("image.from_rgba", "{rgba: 'AAAAAA==', width: 1, height: 1}"),
            R"("command \"image.from_rgba\" is not allowed for this page")");
  EXPECT_EQ(call("image.size", "{rid: 1}"), R"("command \"image.size\" is not allowed for this page")");
  // Granted groups and the application's own commands still answer.
  EXPECT_EQ(call("app.name", "null"), R"("answered")");
  // The probe still answers from this same page, so the refusals above concern the commands and
  // not the page.
  EXPECT_EQ(call("probe", "null"), R"("answered")");
}

// The page's promise settles whatever the handler throws, naming only an internal error (what
// threw goes to the log), the process goes on, and the next call is answered as usual.
TEST_F(CommandGrant, AThrowingHandlerIsAnsweredWithAnInternalErrorAndTheNextCallWorks) {
  ASSERT_TRUE(load_and_wait(main_view(), "tidewell://localhost/index.html"));
  struct Case {
    const char* command;
    // Compared after js_string, because run_js returns the page's string as JSON. The inner quotes
    // in resolved: "answered" come from JSON.stringify in the script.
    std::string page_hears;
    // Text that must stand in one error line of the log together with the command's name. For the
    // first case it is the detail that the page must not hear.
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"throws_a_std_exception", R"(rejected: command "throws_a_std_exception" failed: internal error)",
       "handler detail /home/person/secret"},
      {"throws_something_else", R"(rejected: command "throws_something_else" failed: internal error)",
       "not a std::exception"},
      {"answers_then_throws", R"(resolved: "answered")", "fault after the answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Created anew for each case, so that a line logged for an earlier command cannot satisfy this
    // one.
    const LogCapture log;
    EXPECT_EQ(
        run_js(main_view(), "try { return 'resolved: ' + JSON.stringify(await window.__TIDEWELL__.invoke(" +
                                js_string(c.command) + ", {})); } catch (e) { return 'rejected: ' + e.message; }"),
        js_string(c.page_hears));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
      return line.level == "error" && line.text.find(c.logged) != std::string::npos &&
             line.text.find(c.command) != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(run_js(main_view(), "return (await window.__TIDEWELL__.invoke('probe', {after: 1})).args;"),
              R"({"after":1})");
  }
}

// The outer page is loaded from localhost and would be admitted, so a refusal can only come from
// the frame's own origin. A frame sandboxed with allow-scripts alone has an opaque origin and is
// refused although its address is on localhost.
TEST_F(CommandGrant, FramesCallWithTheirOwnOrigin) {
  struct FrameCase {
    const char* name;
    std::string frame_url;
    std::string sandbox;
    bool admitted;
  };
  const FrameCase cases[] = {
      {"same-origin frame", server_.url("localhost", "/caller.html"), "", true},
      {"cross-origin frame", server_.url("127.0.0.2", "/caller.html"), "", false},
      {"frame from the other local name", server_.url("127.0.0.1", "/caller.html"), "", true},
      {"sandboxed same-host frame", server_.url("localhost", "/caller.html"), "sandbox=\"allow-scripts\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_probe_calls();
    // Each case replaces the page under the same address, so this must come before the load.
    server_.page("/framed.html", framed_page(c.frame_url, c.sandbox));
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/framed.html")));
    const auto outcome = outcome_of("window.__frame");
    EXPECT_EQ(outcome["ok"], c.admitted) << outcome.dump();
    // The outer page makes no call itself, so the one recorded call is the frame's.
    EXPECT_EQ(probe_calls().size(), c.admitted ? 1U : 0U);
    if (!c.admitted) {
      EXPECT_NE(outcome.value("message", "").find("not allowed"), std::string::npos);
    }
  }
}

// Tries both ways around the bridge from a refused host: WebKit's message handler, and a forged
// event that claims the application's own origin.
TEST_F(CommandGrant, PageScriptsCannotReachTheHandlerDirectly) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("127.0.0.2", "/caller.html")));
  (void)outcome_of();
  // True if any link of the chain is missing: no webkit object, no messageHandlers, or no handler
  // named tidewell.
  EXPECT_EQ(run_js(main_view(),
                   "return typeof window.webkit === 'undefined' ||"
                   " !window.webkit.messageHandlers || !window.webkit.messageHandlers.tidewell;"),
            "true");
  // Forging a bridge request from the page world still carries the frame's real origin.
  run_js(main_view(),
         "window.dispatchEvent(new CustomEvent('__tidewell_invoke__', {detail: JSON.stringify("
         "{id: 999, command: 'probe', args: null, origin: 'tidewell://localhost'})})); return null;");
  // There is no event to wait for when nothing should happen, so the loop runs for a while to let
  // a wrongly admitted call reach the probe.
  pump_for(500ms);
  EXPECT_TRUE(probe_calls().empty());
}

}  // namespace
}  // namespace tidewell_desktop::testing
