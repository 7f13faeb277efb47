/*
 * Feeds raw C strings to dev_spawn_value_selects: a null pointer and malformed UTF-8 select
 * nothing, while well-formed text does, even when it is empty, "0" or "false".
 */
#include "agent/dev_mode.hpp"

#include <gtest/gtest.h>

namespace tidewell_desktop {
namespace {

TEST(DevModeVariable, AnyUnicodeValueTurnsItOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {nullptr, false},
      {"", true},
      {"0", true},
      {"1", true},
      {"false", true},
      {"caf\xc3\xa9", true},
      {"\xef\xbf\xbd", true},      // U+FFFD itself
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\xc3\x28", false},
      {"\xed\xa0\x80", false},      // a surrogate
      {"ok\xc0\xaf", false},        // overlong
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe6\x97", false},          // cut short
  };
  for (const auto& c : cases) {
    // A null pointer cannot be streamed as text, so the failure message names that case with a
    // label.
    EXPECT_EQ(dev_spawn_value_selects(c.value), c.on) << (c.value ? c.value : "<unset>");
  }
}

}  // namespace
}  // namespace tidewell_desktop
