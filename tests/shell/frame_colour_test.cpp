// The page's computed background colour as the no-compositor frame reads it.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/frame_colour.hpp"

namespace tidewell_desktop::testing {
namespace {

using shell::gtk::FrameColour;
using shell::gtk::parse_computed_colour;

TEST(FrameColourParsing, ComputedColoursAndEverythingElse) {
  struct Case {
    std::string text;
    std::optional<FrameColour> expected;
  };
  const Case cases[] = {
      {"rgb(255, 255, 255)", FrameColour{1, 1, 1, 1}},
      {"rgb(10, 10, 18)", FrameColour{10 / 255.0, 10 / 255.0, 18 / 255.0, 1}},
      {"rgba(0, 0, 0, 0)", FrameColour{0, 0, 0, 0}},
      {"rgba(255, 0, 0, 0.5)", FrameColour{1, 0, 0, .5}},
      {"rgb(0,128,255)", FrameColour{0, 128 / 255.0, 1, 1}},
      // Not as getComputedStyle writes sRGB colours, out of range, or cut short.
      {"transparent", std::nullopt},
      {"oklch(0.7 0.1 200)", std::nullopt},
      {"color(display-p3 1 0 0)", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgba(0, 0, 0, 2)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb(1, 2, 3) ", std::nullopt},
      {"rgb(1, 2, 3, 4)", std::nullopt},
      {"rgb(nan, 0, 0)", std::nullopt},
      {"", std::nullopt},
      // A page's text of any length is no colour.
      {"rgb(1, 2, 3" + std::string(100000, ' ') + ")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_computed_colour(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text.substr(0, 40);
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->red, c.expected->red) << c.text;
    EXPECT_DOUBLE_EQ(got->green, c.expected->green) << c.text;
    EXPECT_DOUBLE_EQ(got->blue, c.expected->blue) << c.text;
    EXPECT_DOUBLE_EQ(got->alpha, c.expected->alpha) << c.text;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
