/*
 * Turns accelerator text into modifier flags and one key name, reading from left to right and
 * splitting at "+". Each part followed by a separator must be a modifier; the last part goes to
 * key_name, which translates it to a keysym name. Letter case is ignored throughout, and the first
 * part that isn't understood ends the parse with an error.
 */
#include "shell/command_core/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tidewell_desktop::shell::command_core {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The left-hand names must be lower case, since key_name compares them with folded text. The size
// has to follow the number of rows: too small doesn't compile, too large leaves empty pairs at the
// end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kNamedKeys = {{
    {"enter", "Return"},
    {"return", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"space", "space"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"=", "equal"},
    {"-", "minus"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"'", "apostrophe"},
    {"`", "grave"},
    {"\\", "backslash"},
    {"+", "plus"},
}};

Result<std::string> key_name(std::string_view key) {
  const std::string folded = lower(key);
  for (const auto& [name, keysym] : kNamedKeys) {
    if (folded == name) return std::string(keysym);
  }
  // The folded form is returned, so "S" and "s" both give "s"; an upper-case letter does not imply
  // Shift.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])) != 0) return folded;
  // A lone "f" was already taken as a letter above. At most two digits can follow, so the number
  // can't overflow: "f12" goes 1, then 1 * 10 + 2 = 12, giving "F12", while "f25" falls through to
  // the error.
  if (folded.size() >= 2 && folded.size() <= 3 && folded[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < folded.size(); ++i) {
      if (std::isdigit(static_cast<unsigned char>(folded[i])) == 0)
        return make_error("unknown key \"" + std::string(key) + "\"");
      number = number * 10 + (folded[i] - '0');
    }
    // Appended rather than "F" + ...: GCC 12 at -O3 reports a false -Wrestrict for that form.
    if (number >= 1 && number <= 24) return std::string("F").append(std::to_string(number));
  }
  return make_error("unknown key \"" + std::string(key) + "\"");
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return make_error("an accelerator needs a key");
  Accelerator accelerator;
  std::size_t start = 0;
  while (true) {
    // "+" as the key itself: "Ctrl++" ends in an empty part followed by the final "+".
    std::size_t plus = text.find('+', start);
    // In "Ctrl++" the second part starts at 5, where the final "+" is also found, and 5 + 1 equals
    // the size 6, so that "+" is the key. In "++" the first "+" is not the last character, so the
    // part before it is empty and refused.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (part.empty()) return make_error("accelerator \"" + std::string(text) + "\" has an empty part");
    if (plus == std::string_view::npos) {
      auto key = key_name(part);
      if (!key) return key.error();
      accelerator.key = std::move(key).value();
      return accelerator;
    }
    const std::string modifier = lower(part);
    // "cmdorctrl" sets control, whereas plain "cmd" further down sets super. Repeating a modifier
    // is harmless because the flag is just set again.
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control") {
      accelerator.control = true;
    } else if (modifier == "shift") {
      accelerator.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      accelerator.alt = true;
    } else if (modifier == "super" || modifier == "cmd" || modifier == "command" || modifier == "meta") {
      accelerator.super = true;
    } else {
      return make_error("unknown modifier \"" + std::string(part) + "\"");
    }
    start = plus + 1;
    // "Ctrl+" ends here, with start 5 equal to the size. Without this test the next round would
    // still fail, but with the less helpful "empty part" message.
    if (start >= text.size()) return make_error("accelerator \"" + std::string(text) + "\" has no key");
  }
}

}  // namespace tidewell_desktop::shell::command_core
