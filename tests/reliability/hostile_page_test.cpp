// Hostile pages in a real shell: one that floods the command channel, one that takes the main
// window to an outside origin (which must lose every grant while a person's clicks on its links
// still go to the system's browser), and frames that try to open links without a person.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>

#include "shell/command_core/limits.hpp"
#include "shell/command_message.hpp"
#include "shell/link_rate.hpp"
#include "shell/refusal_log.hpp"
#include "shell/request_limit.hpp"
#include "shell_integration/log_capture.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;

// "hold" keeps its replies until the test lets them go.
std::mutex g_held_mutex;
std::vector<shell::CommandReply> g_held;

std::size_t held_count() {
  const std::lock_guard lock(g_held_mutex);
  return g_held.size();
}

void release_held() {
  std::vector<shell::CommandReply> replies;
  {
    const std::lock_guard lock(g_held_mutex);
    replies.swap(g_held);
  }
  for (auto& reply : replies) reply(nlohmann::json("released"));
}

// "record" keeps the order in which calls reached their handler.
std::vector<int> g_recorded;

std::vector<int> recorded() {
  const std::lock_guard lock(g_held_mutex);
  return g_recorded;
}

const bool g_registered = [] {
  extra_commands().emplace("record", [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&,
                                        nlohmann::json args, shell::CommandReply reply) {
    {
      const std::lock_guard lock(g_held_mutex);
      g_recorded.push_back(args.value("n", -1));
    }
    reply(nlohmann::json(nullptr));
  });
  extra_commands().emplace("hold", [](const std::shared_ptr<shell::Application>&, const shell::CommandCaller&,
                                      nlohmann::json, shell::CommandReply reply) {
    const std::lock_guard lock(g_held_mutex);
    g_held.push_back(std::move(reply));
  });
  return true;
}();

fs::path scratch() {
  const char* dir = std::getenv("TIDEWELL_TEST_SCRATCH");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
}

fs::path opened_file() { return scratch() / "opened.txt"; }

// A desktop entry of ours as the default web browser and folder opener, recording what it is
// asked to open.
void install_stand_in_browser() {
  const auto script = scratch() / "open-link.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(data / "applications");
  {
    std::ofstream out(data / "applications" / "tidewell-test-browser.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\nNoDisplay=true\n";
  }
  std::ofstream out(config / "mimeapps.list");
  out << "[Default Applications]\nx-scheme-handler/http=tidewell-test-browser.desktop\n"
         "x-scheme-handler/https=tidewell-test-browser.desktop\ninode/directory=tidewell-test-browser.desktop\n";
}

std::vector<std::string> opened() {
  std::ifstream in(opened_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

constexpr const char* kPage = R"(<!DOCTYPE html><html>
<style>body { padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<a id="out" href="https://example.invalid/from-outside" target="_blank">out</a>
</body></html>)";

class HostilePage : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/page.html", kPage);
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
    clear_probe_calls();
  }
  void TearDown() override { release_held(); }

  std::string probe() {
    return run_js(main_view(),
                  "try { return await window.__TIDEWELL__.invoke('probe', {n: 1}) && 'answered'; }"
                  " catch (e) { return 'refused: ' + e.message; }");
  }

  TestHttpServer server_;
};

TEST_F(HostilePage, AFloodOfCommandsIsCappedAndTheChannelRecovers) {
  constexpr int kSent = 1000;
  const int cap = static_cast<int>(shell::kMaxOpenRequestsPerWindow);
  const LogCapture logs;
  ASSERT_EQ(run_js(main_view(),
                   "window.tally = {ok: 0, capped: 0, other: []};"
                   "for (let i = 0; i < " +
                       std::to_string(kSent) +
                       "; i++) {"
                       "  window.__TIDEWELL__.invoke('hold', {i}).then(() => tally.ok++, e =>"
                       "    /too many/.test(e.message) ? tally.capped++ : tally.other.push(e.message));"
                       "}"
                       "return 0;"),
            "0");
  const auto tally = [] { return nlohmann::json::parse(run_js(main_view(), "return window.tally;")); };
  ASSERT_TRUE(wait_until([&] { return tally()["capped"] == kSent - cap; }, 30s)) << tally().dump();
  pump_for(300ms);
  EXPECT_EQ(held_count(), static_cast<std::size_t>(cap)) << "every request beyond the cap must be refused unrun";
  EXPECT_EQ(tally()["ok"], 0);
  EXPECT_EQ(tally()["other"].size(), 0U) << tally().dump();
  // The log hears of the first few refusals and that the rest went unlogged, not of each.
  std::vector<std::string> refusal_lines;
  for (const auto& line : logs.lines()) {
    if (line.text.find("command request") != std::string::npos) refusal_lines.push_back(line.text);
  }
  ASSERT_EQ(refusal_lines.size(), static_cast<std::size_t>(shell::kLoggedRefusalsPerWhile + 1))
      << ::testing::PrintToString(refusal_lines);
  EXPECT_EQ(refusal_lines.front(), "Refused a command request in window \"main\": too many command requests are open");
  EXPECT_EQ(refusal_lines.back(),
            "Refusing more command requests over the limits in window \"main\" without logging them for a minute");

  release_held();
  ASSERT_TRUE(wait_until([&] { return tally()["ok"] == cap; }, 30s)) << tally().dump();
  // Answered requests give their slots back: the page can use the channel again.
  EXPECT_EQ(probe(), "\"answered\"");
}

// Peak resident memory of this (the UI) process.
long peak_resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A large request is decoded away from the UI thread; the calls sent after it, decoded at once,
// still reach their handlers after it, and a later large one after those.
TEST_F(HostilePage, CallsReachTheirHandlersInTheOrderSentWhateverTheirSize) {
  {
    const std::lock_guard lock(g_held_mutex);
    g_recorded.clear();
  }
  ASSERT_EQ(run_js(main_view(),
                   "const big = 'x'.repeat(12 * 1024 * 1024);"
                   "const call = (n, pad) => window.__TIDEWELL__.invoke('record', pad ? {n, pad} : {n});"
                   "await Promise.all([call(0, big), call(1), call(2), call(3, big), call(4)]);"
                   "return 'sent';"),
            "\"sent\"");
  EXPECT_EQ(recorded(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(probe(), "\"answered\"");
}

TEST_F(HostilePage, AnOversizedRawRequestIsRefusedBeforeItLeavesThePage) {
  // Past the page API's own check: the request event forged by hand, 64 MiB of arguments.
  const auto before = peak_resident_kib();
  const auto reply = run_js(main_view(),
                            "const big = 'x'.repeat(64 * 1024 * 1024);"
                            "const answered = new Promise(resolve => window.addEventListener('__tidewell_reply__',"
                            "  e => { const r = JSON.parse(e.detail); if (r.id === 7) resolve(r); }));"
                            "window.dispatchEvent(new CustomEvent('__tidewell_invoke__', {detail:"
                            "  '{\"id\":7,\"command\":\"probe\",\"args\":\"' + big + '\"}'}));"
                            "return await answered;");
  const auto answer = nlohmann::json::parse(reply, nullptr, false);
  EXPECT_EQ(answer.value("ok", true), false) << reply.substr(0, 200);
  EXPECT_EQ(answer.value("error", ""),
            "the request is larger than " + std::to_string(shell::kMaxCommandMessageBytes) + " bytes");
  EXPECT_TRUE(probe_calls().empty());
  // None of it was copied into this process.
  EXPECT_LT(peak_resident_kib() - before, 32 * 1024);
  EXPECT_EQ(probe(), "\"answered\"");
}

// One 8 MiB emit for forty listeners would be queued forty times: refused whole, with an error
// that names the limit, and the page's channel keeps working.
TEST_F(HostilePage, AnEmitCopiedForManyListenersIsRefusedByItsBytes) {
  const auto before = peak_resident_kib();
  const auto outcome = run_js(main_view(),
                              "for (let i = 0; i < 40; i++) await window.__TIDEWELL__.event.listen('big', () => {});"
                              "try { await window.__TIDEWELL__.event.emit('big', 'x'.repeat(8 * 1024 * 1024));"
                              "      return 'delivered'; }"
                              "catch (e) { return e.message; }");
  EXPECT_NE(outcome.find("kMaxQueuedEventBytesPerWindow"), std::string::npos) << outcome;
  EXPECT_LT(peak_resident_kib() - before, 160 * 1024) << "forty copies would be 320 MiB";
  EXPECT_EQ(probe(), "\"answered\"");
}

// A page's tray cannot pose as the application's own: not its id, not its texts, not the
// product's name, in any case or with blanks around it.
TEST_F(HostilePage, APageTrayCannotPoseAsTheApplications) {
  shell::TrayConfig own;
  own.id = "main-tray";
  own.tooltip = "Tidewell Agent";
  own.icon = app().manifest().default_window_icon;
  own.menu = {{"quit", "Quit", true}};
  auto handle = app().add_tray(own);
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  // A text the application's tray is given later is the application's too.
  ASSERT_TRUE(handle.value()->set_tooltip("Sending 3 files").ok());
  const auto outcome = nlohmann::json::parse(run_js(
      main_view(),
      "const out = [];"
      "const attempt = async (f) => { try { await f(); out.push('allowed'); } catch (e) { out.push(e.message); } };"
      "await attempt(() => window.__TIDEWELL__.tray.create({id: 'main-tray'}));"
      "await attempt(() => window.__TIDEWELL__.tray.create({title: 'Tidewell Agent'}));"
      "await attempt(() => window.__TIDEWELL__.tray.create({tooltip: '  tidewell '}));"
      "const mine = await window.__TIDEWELL__.tray.create({id: 'page-tray', title: 'Transfers'});"
      "await attempt(() => window.__TIDEWELL__.tray.setTitle(mine.rid, 'TIDEWELL'));"
      "await attempt(() => window.__TIDEWELL__.tray.setTooltip(mine.rid, 'Tidewell Agent'));"
      "await attempt(() => window.__TIDEWELL__.tray.setTitle(mine.rid, 'Tidewell transfers'));"
      "await attempt(() => window.__TIDEWELL__.tray.setTooltip(mine.rid, 'sending 3 files'));"
      "await window.__TIDEWELL__.tray.removeById('page-tray');"
      "return out;"));
  ASSERT_EQ(outcome.size(), 7U) << outcome.dump();
  EXPECT_EQ(outcome[0], "tray.new: the tray id \"main-tray\" belongs to the application");
  EXPECT_EQ(outcome[1], "tray.new: the tray title \"Tidewell Agent\" belongs to the application");
  EXPECT_EQ(outcome[2], "tray.new: the tray tooltip \"  tidewell \" belongs to the application");
  EXPECT_EQ(outcome[3], "tray.set_title: the tray title \"TIDEWELL\" belongs to the application");
  EXPECT_EQ(outcome[4], "tray.set_tooltip: the tray tooltip \"Tidewell Agent\" belongs to the application");
  EXPECT_EQ(outcome[5], "allowed");
  EXPECT_EQ(outcome[6], "tray.set_tooltip: the tray tooltip \"sending 3 files\" belongs to the application");
}

TEST_F(HostilePage, AnOversizedMessageIsRefusedNativelyBeforeItIsRead) {
  // As if the bridge itself had sent it: posted straight to the handler from its world. A message
  // of exactly the bound is read (and then found to be no command); one unit more is not.
  struct Case {
    std::size_t length;
    std::string error;
  };
  const std::vector<Case> cases = {
      {shell::kMaxCommandMessageBytes + 1,
       "the message is larger than " + std::to_string(shell::kMaxCommandMessageBytes) + " bytes"},
      {shell::kMaxCommandMessageBytes, "malformed command message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto reply = run_js(main_view(),
                              "return await window.webkit.messageHandlers.tidewell.postMessage('x'.repeat(" +
                                  std::to_string(c.length) + "));",
                              "tidewell-bridge");
    const auto answer = nlohmann::json::parse(nlohmann::json::parse(reply).get<std::string>(), nullptr, false);
    EXPECT_EQ(answer.value("ok", true), false) << reply.substr(0, 200);
    EXPECT_EQ(answer.value("error", ""), c.error);
  }
  EXPECT_EQ(probe(), "\"answered\"");
}

// document.open() drops the document's and window's listeners, the bridge's among them. A
// call made afterwards must still settle, in the top page and in a frame.
TEST_F(HostilePage, CallsAfterDocumentOpenSettle) {
  const std::string reopen = "document.open(); document.write('<p>rewritten</p>'); document.close();";
  const std::string call =
      "const settled = await Promise.race(["
      "  window.__TIDEWELL__.invoke('probe', {n: 2}).then(() => 'answered', e => 'refused: ' + e.message),"
      "  new Promise(r => setTimeout(() => r('never settled'), 5000))]);";
  const auto settled = [](const std::string& outcome) {
    return outcome == "\"answered\"" || outcome.rfind("\"refused: the shell bridge is not in this document", 0) == 0;
  };
  const auto top = run_js(main_view(), reopen + call + "return settled;");
  EXPECT_TRUE(settled(top)) << top;
  server_.page("/frame.html", kPage);
  server_.page("/framed.html", "<!DOCTYPE html><iframe id='f' src='/frame.html'></iframe>");
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/framed.html")));
  const auto framed = run_js(main_view(),
                             "const w = document.getElementById('f').contentWindow; const d = w.document;"
                             "d.open(); d.write('<p>rewritten</p>'); d.close();"
                             "const settled = await Promise.race(["
                             "  w.__TIDEWELL__.invoke('probe', {n: 3}).then(() => 'answered',"
                             "                                          e => 'refused: ' + e.message),"
                             "  new Promise(r => setTimeout(() => r('never settled'), 5000))]);"
                             "return settled;");
  EXPECT_TRUE(settled(framed)) << framed;
  // The page's own listeners and the bridge are back with the next load.
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
  EXPECT_EQ(probe(), "\"answered\"");
}

TEST_F(HostilePage, NavigatingToAnOutsideOriginLosesEveryGrantButLinksStillOpen) {
  install_stand_in_browser();
  fs::remove(opened_file());
  ASSERT_EQ(probe(), "\"answered\"");
  ASSERT_EQ(probe_calls().size(), 1U);

  // The main window shows another origin on this machine (a page cannot take it there itself:
  // the navigation tests show that).
  const auto outside = server_.url("127.0.0.2", "/page.html");
  ASSERT_TRUE(load_and_wait(main_view(), outside));
  ASSERT_EQ(std::string(webkit_web_view_get_uri(main_view())), outside);

  for (const char* command : {"probe", "hold", "quit_app", "no_such_command"}) {
    SCOPED_TRACE(command);
    const auto result = run_js(main_view(), std::string("try { await window.__TIDEWELL__.invoke('") + command +
                                                "'); return 'answered'; } catch (e) { return e.message; }");
    EXPECT_NE(result.find("is not allowed for this page"), std::string::npos) << result;
  }
  EXPECT_EQ(probe_calls().size(), 1U) << "a refused command must not run";
  EXPECT_EQ(held_count(), 0U);

  // A person's click on its link still goes to the system.
  ASSERT_TRUE(real_click_on("out"));
  EXPECT_TRUE(wait_until(
      [] {
        const auto lines = opened();
        return std::find(lines.begin(), lines.end(), "https://example.invalid/from-outside") != lines.end();
      },
      20s))
      << ::testing::PrintToString(opened());

  // Back on the agent's origin, the grant applies again.
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
  EXPECT_EQ(probe(), "\"answered\"");
}

}  // namespace
}  // namespace tidewell_desktop::testing

namespace tidewell_desktop::testing {
namespace {

// Each frame fills itself with one target="_blank" link to https://example.invalid/<name>, and
// at load tries every way a script has to open links without a person: clicking the link,
// a Shift-click made up in script, and window.open, thirty times over.
std::string script_opener(const std::string& name) {
  return "<a id='l' href='https://example.invalid/" + name +
         "' target='_blank' style='display:block;width:100vw;height:100vh'>" + name +
         "</a><script>"
         "var link = document.getElementById('l');"
         "for (var i = 0; i < 30; i++) {"
         "  link.click();"
         "  link.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, shiftKey: true}));"
         "  try { window.open('https://example.invalid/" +
         name +
         "-open'); } catch (e) {}"
         "}"
         "</script>";
}

std::string frame_body(const std::string& name) {
  return "<!DOCTYPE html><html><body style='margin:0'>" + script_opener(name) + "</body></html>";
}

std::string html_attribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#39;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

struct FrameCase {
  const char* name;
  const char* kind;  // "cross-origin", "srcdoc" or "data"
  const char* sandbox;
  bool opens_on_a_real_click;
};

// Frames of every kind a hostile page can make: another origin, opaque origins (sandboxed,
// data:), with and without allow-popups.
constexpr FrameCase kFrames[] = {
    {"cross-origin", "cross-origin", nullptr, true},
    {"sandboxed", "srcdoc", "allow-scripts", false},
    {"sandboxed-no-scripts", "srcdoc", "", false},
    {"sandboxed-popups", "srcdoc", "allow-scripts allow-popups", true},
    {"data", "data", nullptr, true},
};

class HostileLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_stand_in_browser(); }
  void SetUp() override {
    fs::remove(opened_file());
    for (const auto& frame : kFrames) {
      server_.page(std::string("/") + frame.name + ".html", frame_body(frame.name));
      std::string tag = std::string("<iframe id='") + frame.name + "' style='width:200px;height:100px;border:0'";
      if (frame.sandbox != nullptr) tag += std::string(" sandbox='") + frame.sandbox + "'";
      const std::string kind = frame.kind;
      if (kind == "cross-origin") {
        tag += " src='" + server_.url("127.0.0.2", std::string("/") + frame.name + ".html") + "'";
      } else if (kind == "srcdoc") {
        tag += " srcdoc=\"" + html_attribute(frame_body(frame.name)) + "\"";
      } else {
        tag += " src=\"data:text/html," + html_attribute(frame_body(frame.name)) + "\"";
      }
      frames_ += tag + "></iframe>";
    }
    server_.page("/framed.html", "<!DOCTYPE html><html><body style='margin:0'><div style='height:100px'>" + frames_ +
                                     "</div><a id='control' href='https://example.invalid/control' target='_blank' "
                                     "style='display:block;height:60px'>control</a>" +
                                     script_opener("top") + "</body></html>");
  }

  // After the page's scripts have run, a person's click on the control link: it opens, and
  // by then anything the scripts had launched would have arrived before it.
  void expect_only_the_control_opens() {
    pump_for(1s);
    ASSERT_TRUE(real_click_on("control"));
    ASSERT_TRUE(wait_until([] { return contains(opened(), "https://example.invalid/control"); }, 20s))
        << ::testing::PrintToString(opened());
    pump_for(500ms);
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.invalid/control"});
  }

  std::string frames_;
  TestHttpServer server_;
};

TEST_F(HostileLinks, ScriptsInFramesOfEveryKindOpenNothingWithoutAPerson) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/framed.html")));
  expect_only_the_control_opens();
}

TEST_F(HostileLinks, AnOutsideTopPageOpensNothingWithoutAPerson) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("127.0.0.2", "/framed.html")));
  expect_only_the_control_opens();
}

// The window's link budget, spent by earlier tests, refills with time.
void wait_for_a_full_link_budget() { pump_for(shell::kLinkRefillInterval * shell::kMaxLinkBurstPerWindow); }

TEST_F(HostileLinks, APersonsClickOpensLinksUnlessTheFramesSandboxForbidsPopups) {
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/framed.html")));
  wait_for_a_full_link_budget();
  for (const auto& frame : kFrames) {
    SCOPED_TRACE(frame.name);
    const std::string id = frame.name;
    ASSERT_TRUE(real_click_on(id));
    // A Shift-click on the same link counts as a new-window click too.
    ASSERT_TRUE(real_click_on(id, "shift"));
    pump_for(shell::kLinkRefillInterval * 2);
  }
  ASSERT_TRUE(real_click_on("control"));
  ASSERT_TRUE(wait_until([] { return contains(opened(), "https://example.invalid/control"); }, 20s));
  pump_for(500ms);
  const auto lines = opened();
  for (const auto& frame : kFrames) {
    const auto count = std::count(lines.begin(), lines.end(), std::string("https://example.invalid/") + frame.name);
    EXPECT_EQ(count, frame.opens_on_a_real_click ? 2 : 0) << frame.name << ": " << ::testing::PrintToString(lines);
  }
}

// A control link, and a button whose handler makes `call` (a promise) and keeps each answer:
// "passed" or the rejection message, in `window.answers`.
std::string budget_page(const std::string& call) {
  return "<!DOCTYPE html><html><body style='margin:0;padding-top:var(--tidewell-title-bar-height, 0px)'>"
         "<a id='control' href='https://example.invalid/control' target='_blank' "
         "style='display:block;height:60px'>control</a>"
         "<button id='call' style='display:block;width:200px;height:60px'>call</button><script>"
         "window.answers = [];"
         "document.getElementById('call').onclick = () => " +
         call +
         ".then(() => answers.push('passed'), e => answers.push(e.message));"
         "</script></body></html>";
}

// `times` real clicks on #call, each once the page has answered the one before: every call
// comes with its own click. The page's answers.
std::vector<std::string> answers_to_clicks_one_by_one(int times) {
  const auto answered = [](int count) {
    return wait_until(
        [count] {
          return nlohmann::json::parse(run_js(main_view(), "return answers.length;"), nullptr, false) == count;
        },
        20s);
  };
  if (!real_click_on("call") || !answered(1)) return {};
  // The pointer stays on the button.
  for (int i = 1; i < times; ++i) {
    if (!run_while_pumping({"xdotool", "click", "1"}) || !answered(i + 1)) return {};
  }
  const auto answers = nlohmann::json::parse(run_js(main_view(), "return answers;"), nullptr, false);
  return answers.is_array() ? answers.get<std::vector<std::string>>() : std::vector<std::string>{};
}

long count_of(const std::vector<std::string>& answers, const std::string& part) {
  return std::count_if(answers.begin(), answers.end(),
                       [&](const std::string& answer) { return answer.find(part) != std::string::npos; });
}

TEST_F(HostileLinks, AWindowHandsOnlyABurstOfLinksToTheSystem) {
  constexpr int kClicks = 15;
  constexpr int kCalls = 12;
  server_.page("/budget.html",
               budget_page("window.__TIDEWELL__.invoke('opener.open_url', {url: 'https://example.invalid/api'})"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/budget.html")));
  wait_for_a_full_link_budget();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(real_click_on("control", {}, 1, kClicks));
  ASSERT_TRUE(wait_until([] { return opened().size() >= shell::kMaxLinkBurstPerWindow; }, 20s))
      << ::testing::PrintToString(opened());
  // The granted opener command, each call after a person's click of its own, draws on the same
  // budget as the window's clicked links.
  const auto answers = answers_to_clicks_one_by_one(kCalls);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  // Beyond the burst, only what the refill interval allows in the time all this took.
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto most =
      static_cast<long>(shell::kMaxLinkBurstPerWindow) + 1 + static_cast<long>(spent / shell::kLinkRefillInterval);
  const long passed = count_of(answers, "passed");
  EXPECT_EQ(passed + count_of(answers, "too many links"), kCalls) << ::testing::PrintToString(answers);
  EXPECT_TRUE(wait_until(
      [&] {
        const auto lines = opened();
        return std::count(lines.begin(), lines.end(), "https://example.invalid/api") >= passed;
      },
      20s));
  pump_for(500ms);
  const auto lines = opened();
  const long clicked = std::count(lines.begin(), lines.end(), "https://example.invalid/control");
  const long called = std::count(lines.begin(), lines.end(), "https://example.invalid/api");
  EXPECT_GE(clicked, static_cast<long>(shell::kMaxLinkBurstPerWindow)) << "the burst itself passes";
  EXPECT_EQ(called, passed);
  EXPECT_LE(clicked + called, most) << ::testing::PrintToString(answers);
}

// Each reveal starts the file manager: a dozen clicks in a row, each with its call, get no
// more than the link budget.
TEST_F(HostileLinks, RevealsDrawOnTheSameBudgetAsLinks) {
  constexpr int kCalls = 12;
  // With no file manager on the bus each reveal opens the folder (of /tmp: /) with the test's
  // stand-in; nothing else opens a window over the page.
  ASSERT_EQ(other_bus_name_holder("org.freedesktop.FileManager1"), "");
  server_.page("/budget.html", budget_page("window.__TIDEWELL__.invoke('opener.reveal', {path: '/tmp'})"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/budget.html")));
  wait_for_a_full_link_budget();
  const auto started = std::chrono::steady_clock::now();
  const auto answers = answers_to_clicks_one_by_one(kCalls);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  const auto spent = std::chrono::steady_clock::now() - started;
  const auto most =
      static_cast<long>(shell::kMaxLinkBurstPerWindow) + 1 + static_cast<long>(spent / shell::kLinkRefillInterval);
  const long refused = count_of(answers, "too many links");
  const long passed = count_of(answers, "passed");
  EXPECT_EQ(passed + refused, kCalls) << ::testing::PrintToString(answers);
  EXPECT_GE(passed, static_cast<long>(shell::kMaxLinkBurstPerWindow)) << ::testing::PrintToString(answers);
  EXPECT_LE(passed, most) << ::testing::PrintToString(answers);
  const auto folders_opened = [] {
    const auto lines = opened();
    return static_cast<long>(std::count(lines.begin(), lines.end(), "/"));
  };
  EXPECT_TRUE(wait_until([&] { return folders_opened() >= passed; }, 20s)) << ::testing::PrintToString(opened());
  pump_for(500ms);
  EXPECT_EQ(folders_opened(), passed) << ::testing::PrintToString(opened());
}

// A script's flood of calls with no person behind it: refused whole, nothing started, the
// link budget untouched.
TEST_F(HostileLinks, OpenerCallsWithoutAPersonAreRefused) {
  constexpr int kCalls = 40;
  server_.page("/budget.html",
               budget_page("window.__TIDEWELL__.invoke('opener.open_url', {url: 'https://example.invalid/api'})"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/budget.html")));
  wait_for_a_full_link_budget();
  const auto outcome = nlohmann::json::parse(
      run_js(main_view(),
             "const answers = [];"
             "for (let i = 0; i < " +
                 std::to_string(kCalls) +
                 "; i++) {"
                 "  for (const [command, args] of [['opener.open_url', {url: 'https://example.invalid/api'}],"
                 "                                 ['opener.reveal', {path: '/tmp'}]]) {"
                 "    try { await window.__TIDEWELL__.invoke(command, args); answers.push('passed'); }"
                 "    catch (e) { answers.push(e.message); }"
                 "  }"
                 "}"
                 "return answers;"),
      nullptr, false);
  ASSERT_TRUE(outcome.is_array()) << outcome.dump();
  const auto answers = outcome.get<std::vector<std::string>>();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(2 * kCalls));
  EXPECT_EQ(count_of(answers, "opener.open_url: no user gesture"), kCalls) << ::testing::PrintToString(answers);
  EXPECT_EQ(count_of(answers, "opener.reveal: no user gesture"), kCalls) << ::testing::PrintToString(answers);
  // The whole burst is still there for a person's clicks, and nothing else arrives.
  ASSERT_TRUE(real_click_on("control", {}, 1, static_cast<int>(shell::kMaxLinkBurstPerWindow)));
  ASSERT_TRUE(wait_until([] { return opened().size() >= shell::kMaxLinkBurstPerWindow; }, 20s))
      << ::testing::PrintToString(opened());
  pump_for(500ms);
  EXPECT_EQ(opened(), std::vector<std::string>(shell::kMaxLinkBurstPerWindow, "https://example.invalid/control"));
}

}  // namespace
}  // namespace tidewell_desktop::testing

namespace tidewell_desktop::testing {
namespace {

namespace sc = shell::command_core;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Four same-origin frames, each running `script` (with `call(command, args)` that retries
// while the window is busy) and posting what it returns to the top page.
std::string four_frames(TestHttpServer& server, const std::string& script) {
  server.page("/worker.html",
              "<!DOCTYPE html><script>"
              "async function call(command, args) {"
              "  for (;;) {"
              "    try { return await window.__TIDEWELL__.invoke(command, args); }"
              "    catch (e) { if (!/already/.test(e.message) || /tray icons/.test(e.message)) throw e;"
              "                await new Promise(r => setTimeout(r, 20)); }"
              "  }"
              "}"
              "(async () => {" +
                  script +
                  "})().then(v => parent.postMessage(v, '*'), e => parent.postMessage(String(e), '*'));"
                  "</script>");
  server.page("/four.html",
              "<!DOCTYPE html><script>window.results = [];"
              "addEventListener('message', e => results.push(e.data));</script>"
              "<iframe src='/worker.html'></iframe><iframe src='/worker.html'></iframe>"
              "<iframe src='/worker.html'></iframe><iframe src='/worker.html'></iframe>");
  return server.url("localhost", "/four.html");
}

nlohmann::json results_of_four() {
  nlohmann::json results;
  EXPECT_TRUE(wait_until(
      [&] {
        results = nlohmann::json::parse(run_js(main_view(), "return window.results;"));
        return results.size() == 4;
      },
      60s))
      << results.dump();
  return results;
}

class HostileLimits : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leaving the page releases everything its documents held.
    ASSERT_TRUE(load_and_wait(main_view(), "about:blank"));
  }
  TestHttpServer server_;
};

TEST_F(HostileLimits, ATrayFloodFromFramesStopsAtTheWindowsCapUnderALowDescriptorLimit) {
  constexpr int kPerFrame = 250;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for the cap and the test's own work, not for one bus connection per tray asked for.
  rlimit low = saved;
  low.rlim_cur = open_descriptors() + 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto before = open_descriptors();
  ASSERT_TRUE(load_and_wait(main_view(), four_frames(server_,
                                                     "let made = 0, capped = 0, other = '';"
                                                     "for (let i = 0; i < " +
                                                         std::to_string(kPerFrame) +
                                                         "; i++) {"
                                                         "  try { await call('tray.new', {}); made++; }"
                                                         "  catch (e) { /tray icons already/.test(e.message)"
                                                         "    ? capped++ : (other = e.message); }"
                                                         "}"
                                                         "return {made, capped, other};")));
  const auto results = results_of_four();
  std::size_t made = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.is_object()) << results.dump();
    made += r["made"].get<std::size_t>();
    EXPECT_EQ(r["made"].get<int>() + r["capped"].get<int>(), kPerFrame) << r.dump();
    EXPECT_EQ(r["other"], "") << r.dump();
  }
  EXPECT_EQ(made, sc::kMaxTraysPerWindow);
  EXPECT_LT(open_descriptors(), before + 50) << "trays must not hold a descriptor each";
  // Still answering, and once the page is gone its trays are too.
  EXPECT_EQ(run_js(main_view(), "return 1;"), "1");
  ASSERT_TRUE(load_and_wait(main_view(), four_frames(server_, "return (await call('tray.new', {})).rid > 0;")));
  EXPECT_EQ(results_of_four(), nlohmann::json::parse("[true, true, true, true]"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(HostileLimits, FramesShareTheirWindowsImageBudget) {
  // 2048 x 2048 decodes to 16 MiB of RGBA: the window's budget holds a known number of them.
  const auto png = scratch() / "large.png";
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2048, 2048);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const std::size_t fits = sc::kMaxImageBytesPerWindow / (std::size_t{2048} * 2048 * 4);
  ASSERT_TRUE(load_and_wait(
      main_view(), four_frames(server_,
                               "let kept = 0, over = 0, other = '';"
                               "for (let i = 0; i < " +
                                   std::to_string(fits) +
                                   "; i++) {"
                                   "  try { await call('image.from_path', {path: " +
                                   js_string(png.string()) +
                                   "}); kept++; }"
                                   "  catch (e) { /would exceed/.test(e.message) ? over++ : (other = e.message); }"
                                   "}"
                                   "return {kept, over, other};")));
  const auto results = results_of_four();
  std::size_t kept = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.is_object()) << results.dump();
    kept += r["kept"].get<std::size_t>();
    EXPECT_EQ(r["other"], "") << r.dump();
  }
  EXPECT_EQ(kept, fits) << results.dump();
}

TEST_F(HostileLimits, ANeverEndingFileIsCutOffTheUiThreadKeepsAnswering) {
  ASSERT_TRUE(load_and_wait(main_view(), "tidewell://localhost/index.html"));
  // The file claims size 0 and goes on for as long as the address space. A command sent
  // after it is answered first: the read does not hold the UI thread.
  const auto outcome = nlohmann::json::parse(
      run_js(main_view(),
             "const order = [];"
             "const read = window.__TIDEWELL__.invoke('image.from_path', {path: '/proc/self/pagemap'})"
             "  .then(() => order.push('read'), e => order.push(e.message));"
             "const probe = window.__TIDEWELL__.invoke('probe').then(() => order.push('probe'));"
             "await Promise.all([read, probe]);"
             "return order;"));
  EXPECT_EQ(outcome,
            nlohmann::json::array({"probe", "image.from_path: the file is larger than " +
                                                std::to_string(sc::kMaxImageFileBytes / (1024 * 1024)) + " MiB"}));
  for (const char* path : {"/dev/zero", "/proc/self", "/nonexistent/image.png"}) {
    SCOPED_TRACE(path);
    const auto refused = run_js(main_view(), std::string("try { await window.__TIDEWELL__.invoke('image.from_path',"
                                                         " {path: '") +
                                                 path + "'}); return 'read'; } catch (e) { return e.message; }");
    EXPECT_TRUE(refused.find("not a regular file") != std::string::npos ||
                refused.find("no such file") != std::string::npos)
        << refused;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
