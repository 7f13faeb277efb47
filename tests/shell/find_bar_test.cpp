// The find bar's keys and what it says about the matches: pure tables, no display needed.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/window_keys.hpp"

namespace tidewell_desktop::shell::gtk {
// Checks two pure functions of the find bar against fixed inputs: the mapping from a key press to
// a find action, and the wording for a number of matches. GoogleTest finds this printer by
// argument-dependent lookup, so it stays outside the unnamed namespace below; a failed comparison
// then shows the action by name.
void PrintTo(FindKey key, std::ostream* out) {
  switch (key) {
    case FindKey::Open:
      *out << "Open";
      return;
    case FindKey::Next:
      *out << "Next";
      return;
    case FindKey::Previous:
      *out << "Previous";
      return;
    case FindKey::Close:
      *out << "Close";
      return;
  }
}

namespace {

struct KeyCase {
  const char* what = "";
  guint keyval = 0;
  guint state = 0;
  // Empty when the press must not count as a find key.
  std::optional<FindKey> expected;
};

TEST(FindKeys, CtrlFCtrlGCtrlShiftGAndEscapeOnlyWithExactlyTheirModifiers) {
  // The modifiers decide, not the letter's case: GDK_KEY_F gives Open with Ctrl and Caps Lock, but
  // nothing with Ctrl and Shift.
  const KeyCase cases[] = {
      {"Ctrl+F", GDK_KEY_f, GDK_CONTROL_MASK, FindKey::Open},
      {"Ctrl+F with Caps Lock", GDK_KEY_F, GDK_CONTROL_MASK | GDK_LOCK_MASK, FindKey::Open},
      {"Ctrl+F with Num Lock", GDK_KEY_f, GDK_CONTROL_MASK | GDK_MOD2_MASK, FindKey::Open},
      {"Ctrl+G", GDK_KEY_g, GDK_CONTROL_MASK, FindKey::Next},
      {"Ctrl+Shift+G", GDK_KEY_G, GDK_CONTROL_MASK | GDK_SHIFT_MASK, FindKey::Previous},
      {"Escape", GDK_KEY_Escape, 0, FindKey::Close},
      {"F alone is typing", GDK_KEY_f, 0, std::nullopt},
      {"Ctrl+Shift+F", GDK_KEY_F, GDK_CONTROL_MASK | GDK_SHIFT_MASK, std::nullopt},
      {"Ctrl+Alt+F", GDK_KEY_f, GDK_CONTROL_MASK | GDK_MOD1_MASK, std::nullopt},
      {"Super+F", GDK_KEY_f, GDK_SUPER_MASK, std::nullopt},
      {"G alone", GDK_KEY_g, 0, std::nullopt},
      {"Shift+G", GDK_KEY_G, GDK_SHIFT_MASK, std::nullopt},
      {"Ctrl+Alt+G", GDK_KEY_g, GDK_CONTROL_MASK | GDK_MOD1_MASK, std::nullopt},
      {"Shift+Escape", GDK_KEY_Escape, GDK_SHIFT_MASK, std::nullopt},
      {"Ctrl+Escape", GDK_KEY_Escape, GDK_CONTROL_MASK, std::nullopt},
      {"Ctrl+H", GDK_KEY_h, GDK_CONTROL_MASK, std::nullopt},
  };
  for (const auto& c : cases) {
    // Value-initialised, so fields not set below are zero or null and each case differs only in
    // keyval and state.
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = c.keyval;
    event.state = c.state;
    EXPECT_EQ(find_key_of(event), c.expected) << c.what;
    // None of them is a window key, which the page would never see.
    EXPECT_EQ(window_key_of(event), std::nullopt) << c.what;
  }
}

TEST(FindBarText, CountsInPlainEnglishAndMoreThanTheMostCounted) {
  EXPECT_EQ(match_count_text(0), "No matches");
  EXPECT_EQ(match_count_text(1), "1 match");
  EXPECT_EQ(match_count_text(2), "2 matches");
  // The limit itself is still an exact count; 1001 is the first number to get the "More than"
  // wording.
  EXPECT_EQ(match_count_text(kMaxCountedMatches), "1000 matches");
  // WebKit reports G_MAXUINT for "more than asked to count".
  EXPECT_EQ(match_count_text(kMaxCountedMatches + 1), "More than 1000 matches");
  EXPECT_EQ(match_count_text(G_MAXUINT), "More than 1000 matches");
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
