// Small text rules shared across the program: UTF-8 well-formedness and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidewell_desktop::text {

// The UTF-8 sequence at the front of a non-empty byte string: the bytes that belong to it (for
// a broken one, its longest well-formed beginning, at least one byte) and whether they form one
// character. Overlong forms, surrogates and values above U+10FFFF are broken.
struct Utf8Sequence {
  std::size_t length = 0;
  bool complete = false;
};
[[nodiscard]] Utf8Sequence next_utf8_sequence(std::string_view bytes);

[[nodiscard]] bool valid_utf8(std::string_view bytes);

// Without leading and trailing Unicode White_Space (the ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), given as UTF-8.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// `text` when it has at most `max_bytes` bytes; otherwise its longest beginning that ends where a
// character ends, followed by "…" (U+2026), in at most `max_bytes` bytes all told. A broken
// sequence counts as its bytes and is never split.
[[nodiscard]] std::string cut_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tidewell_desktop::text
