// What the bridge decodes from a page's message, and the grant check that follows. Whatever
// the text, decoding ends with one of the three kinds; a decoded call never carries arguments
// too deep for the recursive JSON operations handlers use; and the application's grant admits
// only the window "main" with built-in content or http on localhost / 127.0.0.1 at a
// well-formed port.
#include <algorithm>
#include <regex>
#include <string>

#include "fuzz_support.hpp"
#include "shell/command_message.hpp"
#include "shell/origin_grant.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::shell;

namespace {

const std::vector<CapabilityGrant>& app_grants() {
  static const std::vector<CapabilityGrant> grants = [] {
    CapabilityGrant grant;
    grant.identifier = "default";
    grant.windows = {"main"};
    grant.local = true;
    grant.remote_origins = {"http://localhost:*", "http://127.0.0.1:*"};
    return std::vector<CapabilityGrant>{grant};
  }();
  return grants;
}

bool allowed_form(const std::string& origin) {
  static const std::regex form(
      R"(tidewell://localhost|http://(localhost|127\.0\.0\.1)(:(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]))?)");
  return std::regex_match(origin, form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = tidewell_fuzz::as_text(data, size);
  auto decoded = decode_command_message(text);

  if (auto* invoke = std::get_if<InvokeMessage>(&decoded)) {
    // What a handler may do with its arguments; deep values would exhaust the stack here.
    const nlohmann::json copy = invoke->args;
    FUZZ_CHECK(copy == invoke->args);
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const bool admitted = any_grant_admits(app_grants(), "main", invoke->origin);
    // Every admitted form is short; std::regex recurses per character, so long text skips it.
    FUZZ_CHECK(admitted == (invoke->origin.size() < 64 && allowed_form(invoke->origin)));
    FUZZ_CHECK(!any_grant_admits(app_grants(), "other", invoke->origin));
  } else if (std::holds_alternative<MalformedMessage>(decoded)) {
    // Refused messages are the ones that are not a JSON object of a known kind, or too big or deep.
    int depth = 0;
    const auto parsed = nlohmann::json::parse(
        text,
        [&depth](int level, nlohmann::json::parse_event_t, nlohmann::json&) {
          depth = std::max(depth, level);
          return true;
        },
        false);
    if (parsed.is_object() && text.size() <= kMaxCommandMessageBytes && depth < kMaxCommandMessageDepth) {
      const auto kind = parsed.find("kind");
      if (kind != parsed.end() && kind->is_string() && *kind == "invoke") {
        const auto command = parsed.find("command");
        const auto origin = parsed.find("origin");
        FUZZ_CHECK(command == parsed.end() || origin == parsed.end() || !command->is_string() || !origin->is_string());
      }
    }
  }
  return 0;
}
