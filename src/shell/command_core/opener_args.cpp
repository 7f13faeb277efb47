/*
 * Turns the JSON arguments of the opener calls into checked values. Each decoder opens the
 * arguments with its one field name, reads a length-limited string, tests its form and passes the
 * first error back. URLs must have a listed scheme, and paths must start at the root; both come
 * back as the page wrote them.
 */
#include "shell/command_core/opener_args.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

constexpr std::size_t kMaxUrlLength = 8192;

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok = std::isalpha(c) != 0 || (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

}  // namespace

// Tests only the first character after reading; "/" alone passes, and nothing is normalised.
Result<std::string> absolute_path(const ArgReader& reader, std::string_view key) {
  auto path = reader.string(key, kMaxPathLength);
  if (!path) return path.error();
  if (path.value().empty() || path.value().front() != '/') {
    return make_error("field \"" + std::string(key) + "\" must be an absolute path");
  }
  return path;
}

Result<OpenUrlArgs> decode_opener_open_url(const json& args) {
  auto reader = ArgReader::open(args, {"url"});
  if (!reader) return reader.error();
  auto url = reader.value().string("url", kMaxUrlLength);
  if (!url) return url.error();
  const auto& text = url.value();
  // Without the cast, bytes from 0x80 up would be negative where char is signed and be taken for
  // control characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return make_error("field \"url\" contains control characters");
  }
  constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  const std::string scheme = scheme_of(text);
  if (std::find(kAllowed.begin(), kAllowed.end(), scheme) == kAllowed.end()) {
    return make_error("only mailto:, tel:, http: and https: addresses can be opened");
  }
  // Lowering the case keeps the length, so scheme.size() is the index of the colon: "http:x" fails
  // here, while "mailto:x" needs no slashes.
  if ((scheme == "http" || scheme == "https") && text.compare(scheme.size(), 3, "://") != 0) {
    return make_error("field \"url\" is not an absolute web address");
  }
  return OpenUrlArgs{std::move(url).value()};
}

Result<RevealArgs> decode_opener_reveal(const json& args) {
  auto reader = ArgReader::open(args, {"path"});
  if (!reader) return reader.error();
  auto path = absolute_path(reader.value(), "path");
  if (!path) return path.error();
  return RevealArgs{std::move(path).value()};
}

}  // namespace tidewell_desktop::shell::command_core
