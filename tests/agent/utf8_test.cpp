/*
 * Runs one table of byte strings through both is_valid_utf8 and utf8_lossy, so each row pins the
 * verdict and the repaired text together. The rows also fix how many replacements come out: a
 * well-formed start that is cut short collapses into one, while each byte of an illegal sequence
 * gets its own.
 */
#include "agent/utf8.hpp"

#include <gtest/gtest.h>

namespace tidewell_desktop {
namespace {

struct Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndLossyReplacement) {
  // The "a\xFF" row is split into two literals because a hex escape takes in all hex digits that
  // follow it, and would read "\xFFb" as one number.
  const Case cases[] = {
      {"", true, ""},
      {"plain /path", true, "plain /path"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false, "a" + kFffd + "b"},
      {"\xC0\xAF", false, kFffd + kFffd},                          // overlong '/'
      {"\xE0\x80\xAF", false, kFffd + kFffd + kFffd},              // overlong, three bytes
      {"\xED\xA0\x80", false, kFffd + kFffd + kFffd},              // a surrogate
      {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xE6\x97", false, kFffd},                                  // cut short: one replacement
      {"\xE6\x97x", false, kFffd + "x"},
      {"\xF0\x9F\x98", false, kFffd},
      {"\x80\x80", false, kFffd + kFffd},  // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace tidewell_desktop
