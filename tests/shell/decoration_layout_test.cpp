// The desktop's gtk-decoration-layout read into the title strip's buttons and sides.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/decoration_layout.hpp"

namespace tidewell_desktop::testing {
namespace {

using shell::gtk::BarSide;
using shell::gtk::DecorationLayout;
using shell::gtk::WindowButton;
constexpr auto Min = WindowButton::Minimize;
constexpr auto Max = WindowButton::Maximize;
constexpr auto Close = WindowButton::Close;

std::string describe(const std::vector<WindowButton>& side) {
  std::string text;
  for (const auto button : side) text += button == Min ? "min " : button == Max ? "max " : "close ";
  return text;
}

TEST(DecorationLayoutParsing, ButtonsAndSides) {
  struct Case {
    const char* layout;
    DecorationLayout expected;
    BarSide menu;
  };
  const Case cases[] = {
      // GTK's default, and the common desktops' own.
      {"menu:minimize,maximize,close", {{}, {Min, Max, Close}}, BarSide::End},
      {":close", {{}, {Close}}, BarSide::End},
      {"close,minimize,maximize:", {{Close, Min, Max}, {}}, BarSide::Start},
      {"icon,appmenu:close", {{}, {Close}}, BarSide::End},
      {"appmenu:minimize,close", {{}, {Min, Close}}, BarSide::End},
      // The order within a side is the desktop's.
      {":close,maximize,minimize", {{}, {Close, Max, Min}}, BarSide::End},
      // Unknown names go, the rest stay in place.
      {"spinner:minimize,frobnicate,close", {{}, {Min, Close}}, BarSide::End},
      // Spaces around names.
      {" close , minimize :  maximize ", {{Close, Min}, {Max}}, BarSide::Start},
      // Nothing, or no buttons at all: the menu button still needs a home.
      {"", {}, BarSide::End},
      {":", {}, BarSide::End},
      {"menu:", {}, BarSide::End},
      {",,,:,,", {}, BarSide::End},
      // A name given twice counts where it first appears.
      {"close:close,minimize,minimize", {{Close}, {Min}}, BarSide::Start},
      // No colon: everything is at the start, as GTK reads it.
      {"minimize,close", {{Min, Close}, {}}, BarSide::Start},
      // Only the first colon splits; a name with a second one is garbage.
      {"close:maximize:minimize", {{Close}, {}}, BarSide::Start},
      // Names are matched exactly, in lower case.
      {":Close,MAXIMIZE,close-button,close\t", {{}, {Close}}, BarSide::End},
      // Without close, the side that has buttons; the end when both have.
      {"minimize:", {{Min}, {}}, BarSide::Start},
      {"minimize:maximize", {{Min}, {Max}}, BarSide::End},
      {"\xff\xfe:\x01close", {}, BarSide::End},
  };
  for (const auto& c : cases) {
    const auto got = shell::gtk::parse_decoration_layout(c.layout);
    EXPECT_EQ(describe(got.start), describe(c.expected.start)) << '"' << c.layout << '"';
    EXPECT_EQ(describe(got.end), describe(c.expected.end)) << '"' << c.layout << '"';
    EXPECT_EQ(shell::gtk::menu_button_side(got), c.menu) << '"' << c.layout << '"';
  }
}

TEST(DecorationLayoutParsing, AVeryLongSettingKeepsAtMostOneOfEach) {
  std::string layout;
  for (int i = 0; i < 10000; ++i) layout += "close,minimize,maximize,";
  const auto got = shell::gtk::parse_decoration_layout(layout + ":close");
  EXPECT_EQ(describe(got.start), "close min max ");
  EXPECT_TRUE(got.end.empty());
}

}  // namespace
}  // namespace tidewell_desktop::testing
