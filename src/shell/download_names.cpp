#include "shell/download_names.hpp"

#include <algorithm>
#include <iterator>

#include "core/text.hpp"

namespace tidewell_desktop::shell {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_trimmed(char c) { return c == '.' || c == ' ' || c == '\t'; }

// Characters that look like a path separator, or break the line a name is shown on, in UTF-8:
// a file manager or dialog showing "a∕b" makes it read as a folder and a file.
constexpr std::string_view kLookAlikes[] = {
    "\u2215",  // DIVISION SLASH
    "\u2044",  // FRACTION SLASH
    "\u29f8",  // BIG SOLIDUS
    "\uff0f",  // FULLWIDTH SOLIDUS
    "\u2028",  // LINE SEPARATOR
    "\u2029",  // PARAGRAPH SEPARATOR
};

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  if (!text::valid_utf8(suggested)) return kFallbackDownloadName;
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  while (!suggested.empty()) {
    const auto look_alike = std::find_if(std::begin(kLookAlikes), std::end(kLookAlikes),
                                         [&](std::string_view l) { return suggested.starts_with(l); });
    if (look_alike != std::end(kLookAlikes)) {
      name += kLookAlikeReplacement;
      suggested.remove_prefix(look_alike->size());
      continue;
    }
    if (!is_control(static_cast<unsigned char>(suggested.front()))) name += suggested.front();
    suggested.remove_prefix(1);
  }
  std::size_t begin = 0;
  while (begin < name.size() && is_trimmed(name[begin])) ++begin;
  std::size_t end = name.size();
  while (end > begin && is_trimmed(name[end - 1])) --end;
  name = name.substr(begin, end - begin);
  if (name.size() > kMaxDownloadNameBytes) {
    const std::string_view view(name);
    const std::string_view extension = view.substr(extension_start(view));
    if (extension.size() < kMaxKeptExtensionBytes) {
      name = std::string(whole_characters(view, kMaxDownloadNameBytes - extension.size())) + std::string(extension);
    } else {
      name = std::string(whole_characters(view, kMaxDownloadNameBytes));
    }
    while (!name.empty() && is_trimmed(name.back())) name.pop_back();
  }
  if (name.empty()) return kFallbackDownloadName;
  return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const auto split = extension_start(name);
  return std::string(name.substr(0, split)) + " (" + std::to_string(n) + ")" + std::string(name.substr(split));
}

std::string unique_download_name(std::string_view name, const std::function<bool(const std::string&)>& taken) {
  for (unsigned n = 0;; ++n) {
    auto candidate = numbered_download_name(name, n);
    if (!taken(candidate) && !taken(candidate + std::string(kPartialSuffix))) return candidate;
  }
}

}  // namespace tidewell_desktop::shell
