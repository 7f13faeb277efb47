/*
 * Walks text one UTF-8 sequence at a time, either to check it or to copy it with the bad parts
 * replaced. Both public functions rely on the same decoding step, which gives the length of a good
 * sequence or the number of bytes to skip. The check stops at the first bad one, while the copy
 * writes a replacement and goes on.
 */
#include "agent/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace tidewell_desktop {
namespace {

// Length of the well-formed sequence at `pos`, or 0 with `consumed` set to the length of
// the ill-formed prefix that one replacement character stands for.
std::size_t well_formed_length(std::string_view bytes, std::size_t pos, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return 0;
    const std::uint8_t next = byte(pos + i);
    // Only the second byte has a narrowed range. E0 80 80 fails at i = 1 with consumed still 1,
    // and each 80 then fails as a lead byte, so the copy holds three replacements.
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    // For E2 82 41 this reaches 2 before 41 fails, so one replacement covers E2 82 and 41 is
    // decoded next as a letter.
    consumed = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = well_formed_length(bytes, pos, consumed);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = well_formed_length(bytes, pos, consumed);
    if (length == 0) {
      out.append(kReplacement);
      pos += consumed;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace tidewell_desktop
