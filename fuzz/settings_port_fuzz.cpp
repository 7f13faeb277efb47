// Settings file text -> agent port, through the real file reading. The environment holds a
// marker port, so the result also shows which source decided: a usable file decides alone
// (its web_port, or 9090 without one); anything unusable falls through to the environment.
#include <unistd.h>

#include <toml++/toml.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "core/settings.hpp"
#include "fuzz_support.hpp"

using namespace tidewell_desktop;

namespace {

constexpr std::uint16_t kEnvironmentPort = 12345;

struct Setup {
  SystemPaths paths;
  std::filesystem::path file;

  Setup() {
    char pattern[] = "/tmp/tidewell-fuzz-settings.XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    paths.system_settings_dir = std::filesystem::path(dir) / "system";
    std::filesystem::create_directories(paths.system_settings_dir);
    file = paths.system_settings_dir / "config.toml";
    ::setenv("TIDEWELL_WEB_PORT", std::to_string(kEnvironmentPort).c_str(), 1);
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(paths.system_settings_dir.parent_path(), ignored);
  }
};

// What the text should yield, read straight from the TOML library. Deep keys and headers are
// refused before the library sees them (it recurses per part); a text that passes that check
// must parse without overflowing the stack, which ASan reports.
std::uint16_t expected_port(std::string_view text) {
  if (process::lossy_utf8(text) != text) return kEnvironmentPort;
  if (text.size() > kMaxSettingsFileBytes || !settings_key_depth_allowed(text)) return kEnvironmentPort;
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error&) {
    return kEnvironmentPort;
  }
  const toml::node* port = document.get("web_port");
  if (port == nullptr) return kDefaultAgentPort;
  const auto value = port->value_exact<std::int64_t>();
  if (!port->is_integer() || !value || *value < 0 || *value > std::numeric_limits<std::uint16_t>::max()) {
    return kEnvironmentPort;
  }
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static Setup setup;
  const auto text = tidewell_fuzz::as_text(data, size);
  {
    std::ofstream out(setup.file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::uint16_t port = read_agent_port(settings_locations(setup.paths));
  FUZZ_CHECK(port == expected_port(text));
  return 0;
}
