// What a page's bridge script sends to the native side, decoded from its JSON text. Pure, and
// backend-neutral: every field comes from web content and is checked here before anything
// acts on it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tidewell_desktop::shell {

// A command call. `origin` is what the calling frame reported; the grant check decides on it.
struct InvokeMessage {
  std::string command;
  nlohmann::json args;  // null when the page gave none
  std::string origin;
  std::string page;  // the calling document's token; empty when the page sent none
};

// The document with this token is going away: what it held is released.
struct PageGoneMessage {
  std::string page;
};

struct MalformedMessage {};

using CommandMessage = std::variant<MalformedMessage, InvokeMessage, PageGoneMessage>;

// Larger messages are refused unparsed, so a page cannot make the UI process build huge values.
inline constexpr std::size_t kMaxCommandMessageBytes = std::size_t{16} * 1024 * 1024;
// Copying, comparing and printing JSON values recurse once per level; a deeper message is
// refused so no handler can run out of stack on page-chosen arguments. Levels count the
// envelope object itself.
inline constexpr int kMaxCommandMessageDepth = 64;

[[nodiscard]] CommandMessage decode_command_message(std::string_view text);

}  // namespace tidewell_desktop::shell
