// The environment port rule: an optional single '+', then one or more decimal digits, at most
// 65535, nothing trimmed. Checked against a plain reading of that rule, directly and through
// the environment variable (where anything unusable means 9090).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/settings.hpp"
#include "fuzz_support.hpp"

using namespace tidewell_desktop;

namespace {

std::optional<std::uint16_t> by_the_rule(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 5) return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct Setup {
  SystemPaths paths;
  Setup() {
    // No settings file anywhere, so the environment decides.
    char pattern[] = "/tmp/tidewell-fuzz-port.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    paths.system_settings_dir = std::string(dir) + "/none";
    ::setenv("HOME", dir, 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static Setup setup;
  const auto text = tidewell_fuzz::as_text(data, size);
  const auto parsed = parse_port_text(text);
  FUZZ_CHECK(parsed == by_the_rule(text));

  // An environment value cannot hold a NUL byte.
  if (text.find('\0') == std::string_view::npos) {
    ::setenv("TIDEWELL_WEB_PORT", std::string(text).c_str(), 1);
    const std::uint16_t port = read_agent_port(settings_locations(setup.paths));
    // Text that parses is plain ASCII, so the variable's UTF-8 check never changes the outcome.
    FUZZ_CHECK(port == parsed.value_or(kDefaultAgentPort));
  }
  return 0;
}
