// UTF-8 well-formedness and white-space trimming, the rules several readers share.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tidewell_desktop::text {
namespace {

using namespace std::string_view_literals;

// The name identifies a failing row, since the bytes themselves may not be printable.
struct Utf8Case {
  const char* name;
  std::string_view bytes;
  bool valid;
};

TEST(ValidUtf8, AcceptsWellFormedTextOnly) {
  // The sv suffix keeps the length of the literal, so "a\0b" is tested as three bytes instead of
  // ending at the NUL. Rows sit on both sides of each limit: ED 9F BF is U+D7FF and passes, ED A0
  // 80 would be U+D800 and fails. E0 9F BF would encode U+07FF, which fits in two bytes, so it is
  // overlong. The interrupted literal is split because the "a" would otherwise be read as part of
  // the hex escape.
  const Utf8Case cases[] = {
      {"empty", ""sv, true},
      {"ascii", "plain"sv, true},
      {"nul inside", "a\0b"sv, true},
      {"two byte", "\xC3\xA9"sv, true},
      {"three byte", "\xE6\x97\xA5\xE6\x9C\xAC"sv, true},
      {"four byte", "\xF0\x9F\x98\x80"sv, true},
      {"largest scalar U+10FFFF", "\xF4\x8F\xBF\xBF"sv, true},
      {"last before surrogates U+D7FF", "\xED\x9F\xBF"sv, true},
      {"first after surrogates U+E000", "\xEE\x80\x80"sv, true},
      {"replacement character", "\xEF\xBF\xBD"sv, true},
      {"overlong slash", "\xC0\xAF"sv, false},
      {"overlong C1", "\xC1\xBF"sv, false},
      {"overlong three byte", "\xE0\x9F\xBF"sv, false},
      {"overlong four byte", "\xF0\x8F\xBF\xBF"sv, false},
      {"high surrogate", "\xED\xA0\x80"sv, false},
      {"low surrogate", "\xED\xBF\xBF"sv, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
      {"F5 lead", "\xF5\x80\x80\x80"sv, false},
      {"FF byte", "\xFF"sv, false},
      {"lone continuation", "\x80"sv, false},
      {"truncated two byte", "a\xC3"sv, false},
      {"truncated four byte", "\xF0\x9F\x98"sv, false},
      {"interrupted sequence",
       "\xE6\x97"
       "a"sv,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(NextUtf8Sequence, ABrokenSequenceSpansItsWellFormedBeginning) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
    bool complete;
  };
  // A broken sequence is as long as the part that could still begin a character: F0 9F 98 before
  // "a" gives 3, but ED A0 gives 1 because A0 cannot follow ED. The length is at least 1 in each
  // row, so a loop that advances by it makes progress.
  const Case cases[] = {
      {"a\xC3\xA9"sv, 1, true},
      {"\xC3\xA9z"sv, 2, true},
      {"\xF0\x9F\x98"
       "a"sv,
       3, false},
      {"\xED\xA0\x80"sv, 1, false},
      {"\xE0\x80"sv, 1, false},
      {"\xC3"sv, 1, false},
      {"\xF4\x8F\xBF\xBF"sv, 4, true},
      {"\xF4\x8F\xBF"sv, 3, false},
      {"\xBF"sv, 1, false},
  };
  for (const auto& c : cases) {
    // One call looks at the front of the text alone: "a" followed by a two-byte character gives
    // length 1.
    const auto sequence = next_utf8_sequence(c.bytes);
    EXPECT_EQ(sequence.length, c.length) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(sequence.complete, c.complete) << ::testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Trimming goes by whole characters, not bytes. C2 A0 is stripped as a pair, but in "\xC2x\xA0"
  // the two halves stand apart, so neither is removed. Text made up of white space alone becomes
  // empty.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" /usr/bin/x \n", "/usr/bin/x"},
      {"\xC2\xA0/a b\xE3\x80\x80", "/a b"},                        // no-break space, ideographic space
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"},      // NEL, Ogham, line/paragraph separators
      {"\xE2\x80\x8A\xE2\x80\xAFx\xE2\x81\x9F\xE2\x80\x80", "x"},  // U+200A, U+202F, U+205F, U+2000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                          // zero-width space is not white space
      {"\xC2x\xA0", "\xC2x\xA0"},                                  // halves of a no-break space stay
      {"in  side", "in  side"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << ::testing::PrintToString(std::string(c.in));
  }
}

TEST(CutUtf8, KeepsShortTextAndEndsLongTextOnACharacterWithAnEllipsis) {
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view out;
  };
  // The bound counts bytes, and the ellipsis takes three of them once text must be cut. For
  // "a\xC3\xA9xyz" with bound 5 that leaves room for 2: "a" fits, the two-byte character would
  // reach 3, so the result is "a" and the ellipsis, 4 bytes. Below a bound of 3, text that is too
  // long becomes empty.
  const Case cases[] = {
      {"", 0, ""},
      {"abcdef", 6, "abcdef"},               // exactly the bound: untouched
      {"abcdefg", 6, "abc\xE2\x80\xA6"},     // the ellipsis counts
      {"ab\xC3\xA9z", 5, "ab\xC3\xA9z"},     // fits
      {"a\xC3\xA9xyz", 5, "a\xE2\x80\xA6"},  // 'é' would end past room 2: left out whole
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 8, "\xE6\x97\xA5\xE2\x80\xA6"},  // 3 + 3 > 5
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80\xE2\x80\xA6"},  // one emoji and the ellipsis
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xE2\x80\xA6"},                  // none fits beside it
      {"abcdef", 2, ""},                                                        // no room even for the ellipsis
      {"a\xFF\xFE"
       "bcdef",
       6, "a\xFF\xFE\xE2\x80\xA6"},  // broken bytes count as themselves
  };
  for (const auto& c : cases) {
    const std::string cut = cut_utf8(c.in, c.max);
    EXPECT_EQ(cut, c.out) << ::testing::PrintToString(std::string(c.in)) << " in " << c.max;
    // The result may be shorter than the bound but must not exceed it; this also guards against a
    // row whose expected text is itself too long.
    EXPECT_LE(cut.size(), c.max);
  }
}

}  // namespace
}  // namespace tidewell_desktop::text
