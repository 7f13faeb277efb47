/*
 * Walks UTF-8 text one sequence at a time, so that checking and shortening agree on where a
 * character ends. next_utf8_sequence does the decoding; valid_utf8 stops at its first broken
 * sequence, while cut_utf8 steps over broken ones as units. Trimming does not decode: it compares
 * the ends of the text with a table of encoded white space. No state is kept between calls.
 */
#include "core/text.hpp"

#include <array>

namespace tidewell_desktop::text {
namespace {

constexpr std::array<std::string_view, 25> kWhiteSpace{" ",
                                                       "\t",
                                                       "\n",
                                                       "\v",
                                                       "\f",
                                                       "\r",
                                                       "\xC2\x85",
                                                       "\xC2\xA0",
                                                       "\xE1\x9A\x80",
                                                       "\xE2\x80\x80",
                                                       "\xE2\x80\x81",
                                                       "\xE2\x80\x82",
                                                       "\xE2\x80\x83",
                                                       "\xE2\x80\x84",
                                                       "\xE2\x80\x85",
                                                       "\xE2\x80\x86",
                                                       "\xE2\x80\x87",
                                                       "\xE2\x80\x88",
                                                       "\xE2\x80\x89",
                                                       "\xE2\x80\x8A",
                                                       "\xE2\x80\xA8",
                                                       "\xE2\x80\xA9",
                                                       "\xE2\x80\xAF",
                                                       "\xE2\x81\x9F",
                                                       "\xE3\x80\x80"};

}  // namespace

Utf8Sequence next_utf8_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4); C0, C1 and F5..FF never start a character.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // One byte is still consumed, so a caller that advances by length moves forward even on
    // garbage.
    return {1, false};
  }
  std::size_t k = 1;
  // Stops at the first byte that does not fit, or at the end of the input, and leaves that byte to
  // begin the next sequence: E2 82 41 gives length 2, incomplete, and 41 is then read by itself.
  for (; k < length && k < bytes.size(); ++k) {
    const unsigned char b = byte(k);
    // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
    const unsigned char min = (k == 1) ? low : 0x80;
    const unsigned char max = (k == 1) ? high : 0xBF;
    if (b < min || b > max) break;
  }
  return {k, k == length};
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sequence = next_utf8_sequence(bytes);
    if (!sequence.complete) return false;
    bytes.remove_prefix(sequence.length);
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  const auto strip_one = [&](bool front) {
    for (const auto w : kWhiteSpace) {
      if (front && text.starts_with(w)) {
        text.remove_prefix(w.size());
        return true;
      }
      if (!front && text.ends_with(w)) {
        text.remove_suffix(w.size());
        return true;
      }
    }
    return false;
  };
  // Text that is all white space is used up here, and the loop for the back then finds nothing to
  // match.
  while (strip_one(true)) {
  }
  while (strip_one(false)) {
  }
  // Still a view into the caller's bytes, so it must not outlive them.
  return text;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // The ellipsis takes three bytes; with less room than that the result is empty.
  if (max_bytes < kEllipsis.size()) return {};
  const std::size_t room = max_bytes - kEllipsis.size();
  std::size_t kept = 0;
  while (kept < text.size()) {
    const auto sequence = next_utf8_sequence(text.substr(kept));
    // For "héllo" (6 bytes) and max_bytes 5, room is 2: "h" fits, the two-byte "é" would reach 3,
    // so the result is "h" and the ellipsis, 4 bytes.
    if (kept + sequence.length > room) break;
    kept += sequence.length;
  }
  std::string out(text.substr(0, kept));
  out.append(kEllipsis);
  return out;
}

}  // namespace tidewell_desktop::text
