#include "core/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"

namespace tidewell_desktop {
namespace {

constexpr std::string_view kConfigFileName = "config.toml";
constexpr std::string_view kPortVariable = "TIDEWELL_WEB_PORT";

constexpr std::string_view kLogTarget = "tidewell_desktop::storage";

// The whole file as bytes; nothing when it is not a regular file, cannot be read, or is larger
// than kMaxSettingsFileBytes. Opened without blocking, so a FIFO fails instead of waiting for
// a writer.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(metadata.st_mode)) {
    ::close(fd);
    log::warn(kLogTarget, "The settings file " + path.string() + " is not a regular file; it is not used");
    return std::nullopt;
  }
  std::string text;
  std::array<char, 8192> buffer{};
  bool failed = false;
  // The size stat gives may be wrong (a file still growing); the bound is on what is read.
  while (text.size() <= kMaxSettingsFileBytes) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  if (text.size() > kMaxSettingsFileBytes) {
    log::warn(kLogTarget, "The settings file " + path.string() + " is larger than " +
                              std::to_string(kMaxSettingsFileBytes) + " bytes; it is not used");
    return std::nullopt;
  }
  return text;
}

// Only the top-level key counts; an absent key means the default.
std::optional<PartialConfig> partial_config_from(const toml::table& document) {
  PartialConfig config;
  const toml::node* port = document.get("web_port");
  // An absent key still counts as a usable file: the default port is returned and the environment
  // variable is not consulted.
  if (port == nullptr) return config;
  const auto* integer = port->as_integer();
  // A value of another type, such as the string "9090", makes the whole file unusable, which sends
  // the caller on to the environment variable.
  if (integer == nullptr) return std::nullopt;
  const std::int64_t value = integer->get();
  // Both ends are accepted: 0 and 65535 pass, while -1 and 65536 are refused before the narrowing
  // cast.
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  config.web_port = static_cast<std::uint16_t>(value);
  return config;
}

std::optional<PartialConfig> read_partial_config(const std::filesystem::path& path) {
  const auto contents = read_file(path);
  if (!contents || !text::valid_utf8(*contents)) return std::nullopt;
  if (!settings_key_depth_allowed(*contents)) {
    log::warn(kLogTarget, "The settings file " + path.string() + " has a key of more than " +
                              std::to_string(kMaxSettingsKeyParts) + " parts; it is not used");
    return std::nullopt;
  }
  try {
    const toml::table document = toml::parse(*contents, path.string());
    return partial_config_from(document);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

SettingsLocations settings_locations(const SystemPaths& paths) {
  SettingsLocations locations{paths.system_settings_dir / kConfigFileName, std::nullopt};
  if (const auto user_dir = user_settings_dir(paths.user_settings)) locations.user_file = *user_dir / kConfigFileName;
  return locations;
}

namespace storage {

std::optional<std::filesystem::path> config_path(const SettingsLocations& locations) {
  // Whatever exists there, a folder, a file we may not read or a link that leads nowhere, is
  // the product's choice: following the link would hand the decision to the user's file.
  struct stat metadata {};
  if (::lstat(locations.system_file.c_str(), &metadata) == 0) return locations.system_file;
  return locations.user_file;
}

}  // namespace storage

bool settings_key_depth_allowed(std::string_view text) {
  // Counts the parts of each run of dotted key parts. Anything other than key characters,
  // blanks, dots and quoted parts ends a run; a float or a date has at most two parts.
  std::size_t parts = 1;
  std::size_t i = 0;
  const auto skip_string = [&](char quote) {
    const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    const bool multi_line = text.substr(i, 3) == triple;
    const std::string_view end = multi_line ? triple : text.substr(i, 1);
    i += multi_line ? 3 : 1;
    while (i < text.size()) {
      if (quote == '"' && text[i] == '\\') {
        i += 2;
        continue;
      }
      if (!multi_line && text[i] == '\n') return;  // a syntax error; the parser says so
      if (text.substr(i, end.size()) == end) {
        i += end.size();
        return;
      }
      ++i;
    }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      parts = 1;
    } else if (c == '"' || c == '\'') {
      skip_string(c);
    } else if (c == '.') {
      if (++parts > kMaxSettingsKeyParts) return false;
      ++i;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '+' || c == ' ' || c == '\t') {
      ++i;
    } else {
      parts = 1;
      ++i;
    }
  }
  return true;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value is at most 65535 before the next multiplication and
    // cannot overflow 32 bits. For "65536" it goes 6, 65, 655, 6553, 65536 and is refused at the
    // last digit.
    if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t read_agent_port(const SettingsLocations& locations) {
  if (const auto path = storage::config_path(locations)) {
    // A chosen system file that proves unusable does not lead to the per-user file; the search
    // goes straight to the environment.
    if (const auto config = read_partial_config(*path)) return config->web_port;
  }
  const char* raw = std::getenv(kPortVariable.data());
  if (raw == nullptr) return kDefaultAgentPort;
  const std::string_view value(raw);
  if (!text::valid_utf8(value)) return kDefaultAgentPort;
  return parse_port_text(value).value_or(kDefaultAgentPort);
}

}  // namespace tidewell_desktop
