// What the main window keeps between launches: the text, fitting it to the screen, and which
// of the window's changes count.
#include "shell/window_state_file.hpp"

#include <gtest/gtest.h>
#include <chrono>

#include <ostream>
#include <string>
#include <vector>

namespace tidewell_desktop::shell {
void PrintTo(const KeptWindowState& state, std::ostream* out) {
  *out << state.size.width << "x" << state.size.height << (state.maximized ? " maximised" : "");
}
void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

namespace {

KeptWindowState kept(int width, int height, bool maximized = false) { return {{width, height}, maximized}; }

TEST(WindowStateFile, ReadsWhatItWroteAndWhatAPersonMightHaveEdited) {
  const std::pair<std::string, KeptWindowState> cases[] = {
      {"[main]\nwidth=1200\nheight=800\nmaximized=false\n", kept(1200, 800)},
      {"[main]\nwidth=1200\nheight=800\nmaximized=true\n", kept(1200, 800, true)},
      // maximized may be left out; keys in any order; spaces around = and the line; CRLF; no
      // final line feed; comments and blank lines.
      {"# note\n\n[main]\n  height = 600 \r\nwidth=900\r\n", kept(900, 600)},
      {"[main]\nmaximized=true\nwidth=1\nheight=32767", kept(1, 32767, true)},
      // Other groups and unknown keys are a later version's.
      {"[other]\nwidth=oops\n[main]\nwidth=800\nheight=600\nx=12\n[later]\nheight=-1\n", kept(800, 600)},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_window_state(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value(), expected) << text;
  }
  for (const auto& state : {kept(1000, 700), kept(720, 480, true), kept(32767, 1)}) {
    const auto again = parse_window_state(format_window_state(state));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again.value(), state);
  }
}

TEST(WindowStateFile, RefusesAnythingElseSayingWhy) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "no width and height"},
      {"[main]\nwidth=800\n", "no width and height"},
      {"[other]\nwidth=800\nheight=600\n", "no width and height"},
      {"width=800\nheight=600\n", "line 1: a key before any group"},
      {"[main]\nwidth=-800\nheight=600\n", "line 2: width is not a whole number"},
      {"[main]\nwidth=800\nheight=0\n", "line 3: height is not a whole number"},
      {"[main]\nwidth=32768\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=99999999999999999999\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=+800\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=8 00\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=800.5\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=0x300\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=\nheight=600\n", "width is not a whole number"},
      {"[main]\nwidth=800\nwidth=900\nheight=600\n", "line 3: width a second time"},
      {"[main]\nwidth=800\nheight=600\nmaximized=yes\n", "maximized is not true or false"},
      {"[main]\nwidth=800\nheight=600\nmaximized=true\nmaximized=false\n", "maximized a second time"},
      {"[main\nwidth=800\nheight=600\n", "line 1: a group name without its closing ]"},
      {"[main]\nwidth 800\nheight=600\n", "line 2: neither a group, a key nor a comment"},
      {std::string("[main]\nwidth=800") + '\0' + "\nheight=600\n", "holds a NUL byte"},
      {"\x89PNG\r\n\x1a\n", "line 1: neither a group"},
      {"[main]\nwidth=800\nheight=600\n#" + std::string(kMaxWindowStateBytes, 'x'), "larger than 4096 bytes"},
  };
  for (const auto& [text, why] : cases) {
    const auto parsed = parse_window_state(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().message.find(why), std::string::npos) << text << " -> " << parsed.error().message;
  }
}

TEST(WindowStateFile, FitsBetweenTheMinimumAndTheLargestWorkArea) {
  const WindowSize minimum{720, 480};
  const WindowSize screen{1280, 1024};
  struct Case {
    KeptWindowState in;
    std::optional<WindowSize> area;
    KeptWindowState out;
  };
  const Case cases[] = {
      {kept(1000, 700), screen, kept(1000, 700)},
      {kept(1280, 1024, true), screen, kept(1280, 1024, true)},
      {kept(30000, 20000), screen, kept(1280, 1024)},          // a monitor that is gone
      {kept(1500, 600, true), screen, kept(1280, 600, true)},  // each side on its own
      {kept(100, 50), screen, kept(720, 480)},                 // below the minimum
      {kept(100, 2000), screen, kept(720, 1024)},
      {kept(1000, 700), WindowSize{640, 400}, kept(720, 480)},  // a screen smaller than the minimum
      {kept(30000, 20000), std::nullopt, kept(30000, 20000)},   // no monitor known: only the minimum
      {kept(10, 10), std::nullopt, kept(720, 480)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_window_state(c.in, minimum, c.area), c.out) << c.in.size.width << "x" << c.in.size.height;
  }
}

TEST(WindowStateFile, TheLargestWorkAreaIsTheOneWithTheMostRoom) {
  const std::pair<std::vector<WindowSize>, std::optional<WindowSize>> cases[] = {
      {{}, std::nullopt},
      {{{1920, 1050}}, WindowSize{1920, 1050}},
      // A tall monitor beside a wide one: the room decides, not either side.
      {{{1920, 1050}, {1200, 1900}}, WindowSize{1200, 1900}},
      {{{1280, 1024}, {2560, 1410}, {1920, 1080}}, WindowSize{2560, 1410}},
      {{{0, 0}, {-5, 100}}, std::nullopt},
      // Large enough that width times height overflows 32 bits.
      {{{70000, 70000}, {1920, 1080}}, WindowSize{70000, 70000}},
  };
  for (const auto& [areas, largest] : cases) EXPECT_EQ(largest_work_area(areas), largest) << areas.size();
}

WindowGeometry normal(int w, int h) { return {{w, h}, false, false, false}; }
WindowGeometry maximised(int w, int h) { return {{w, h}, true, false, false}; }
WindowGeometry full(int w, int h, bool maximized = false) { return {{w, h}, maximized, true, false}; }
WindowGeometry minimised(int w, int h, bool maximized = false) { return {{w, h}, maximized, false, true}; }

TEST(WindowStateFile, KeepsTheNormalSizeAndTheMaximisedStateAcrossWhatTheWindowSystemReports) {
  struct Step {
    WindowGeometry now;
    bool tiled = false;
    // Since the step before: the window system's own steps come within milliseconds.
    std::chrono::milliseconds after{10};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    KeptWindowState kept;
  };
  const Case cases[] = {
      {"resized", {{normal(1000, 700)}, {normal(1090, 790)}}, kept(1090, 790)},
      // As openbox reports it: the state first, then the size.
      {"resized and maximised",
       {{normal(1090, 790)}, {maximised(1090, 790)}, {maximised(1280, 1024)}},
       kept(1090, 790, true)},
      {"unmaximised: normal for a moment at the maximised size",
       {{normal(1090, 790)},
        {maximised(1090, 790)},
        {maximised(1280, 1024)},
        {normal(1280, 1024)},
        {normal(1090, 790)}},
       kept(1090, 790)},
      // Openbox again: maximised, full screen, then back (it drops maximised for a moment).
      {"maximised, full screen and back",
       {{normal(1090, 790)},
        {maximised(1280, 1024)},
        {full(1280, 1024, true)},
        {full(1280, 1024)},
        {normal(1280, 1024)},
        {maximised(1270, 1014)},
        {maximised(1280, 1024)}},
       kept(1090, 790, true)},
      // Back from full screen to maximised, normal on the way at the size without the frame.
      {"maximised, full screen and back through a size of the window system's",
       {{normal(1090, 790)},
        {maximised(1280, 1024)},
        {full(1280, 1024, true)},
        {normal(1272, 1016)},
        {maximised(1280, 1024)}},
       kept(1090, 790, true)},
      // Where the window system does not maximise it again, a person's size comes later.
      {"out of full screen, resized by a person, maximised again",
       {{normal(1090, 790)},
        {maximised(1280, 1024)},
        {full(1280, 1024, true)},
        {normal(1272, 1016)},
        {normal(900, 600), false, std::chrono::milliseconds{2500}},
        {maximised(1280, 1024), false, std::chrono::milliseconds{800}}},
       kept(900, 600, true)},
      {"left full screen", {{normal(900, 600)}, {full(1280, 1024)}}, kept(900, 600)},
      {"full screen from maximised",
       {{normal(900, 600)}, {maximised(1280, 1024)}, {full(1280, 1024)}},
       kept(900, 600, true)},
      {"minimised while maximised",
       {{normal(900, 600)}, {maximised(1280, 1024)}, {minimised(1280, 1024)}},
       kept(900, 600, true)},
      {"tiled", {{normal(900, 600)}, {normal(640, 1024), true}}, kept(900, 600)},
      {"tiled, then maximised and back to tiled",
       {{normal(900, 600)}, {normal(640, 1024), true}, {maximised(1280, 1024)}, {normal(640, 1024), true}},
       kept(900, 600)},
      // After the window has left maximised, a person may make it exactly that size again.
      {"resized to the size it once had maximised",
       {{maximised(1280, 1024)}, {normal(1280, 1024)}, {normal(1000, 700)}, {normal(1280, 1024)}},
       kept(1280, 1024)},
      {"no size yet", {{normal(0, 0)}}, kept(1000, 700)},
  };
  for (const auto& c : cases) {
    KeptStateTracker tracker(kept(1000, 700));
    auto at = KeptStateTracker::Clock::time_point{} + std::chrono::hours(1);
    for (const auto& step : c.steps) {
      at += step.after;
      tracker.fold(step.now, step.tiled, at);
    }
    EXPECT_EQ(tracker.kept(), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace tidewell_desktop::shell
