#include "shell/command_message.hpp"

namespace tidewell_desktop::shell {
namespace {

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

CommandMessage decode_command_message(std::string_view text) {
  if (text.size() > kMaxCommandMessageBytes) return MalformedMessage{};
  // No exceptions: a syntax error yields a discarded value. The parser itself is iterative,
  // so it only notes the depth; the value is dropped when it is too deep.
  bool too_deep = false;
  auto parsed = nlohmann::json::parse(
      text,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth >= kMaxCommandMessageDepth) too_deep = true;  // depth 0 is the envelope
        return !too_deep;
      },
      false);
  if (too_deep || !parsed.is_object()) return MalformedMessage{};
  const auto* kind = string_member(parsed, "kind");
  if (kind == nullptr) return MalformedMessage{};
  if (*kind == "page-gone") {
    const auto* page = string_member(parsed, "page");
    if (page == nullptr) return MalformedMessage{};
    return PageGoneMessage{*page};
  }
  if (*kind != "invoke") return MalformedMessage{};
  const auto* command = string_member(parsed, "command");
  const auto* origin = string_member(parsed, "origin");
  if (command == nullptr || origin == nullptr) return MalformedMessage{};
  const auto* page = string_member(parsed, "page");
  InvokeMessage invoke{*command, nullptr, *origin, page != nullptr ? *page : std::string()};
  if (const auto args = parsed.find("args"); args != parsed.end()) invoke.args = std::move(*args);
  return invoke;
}

}  // namespace tidewell_desktop::shell
