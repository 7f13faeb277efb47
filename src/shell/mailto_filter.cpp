/*
 * Reduces a mailto: address to its recipient part and the query fields listed in kMailtoFields.
 * The scheme is checked first, and an address with another scheme comes back untouched. Otherwise
 * the fragment is cut, then the address part and the query are handled separately. Decoding serves
 * only to compare names: what is kept is copied as it was written.
 */
#include "shell/mailto_filter.hpp"

#include <algorithm>
#include <optional>

namespace tidewell_desktop::shell {
namespace {

constexpr std::string_view kScheme = "mailto:";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Percent-decoded and lower-cased, as a client would read a field name.
std::string field_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%"; a cut-off or non-hex one falls through and is
    // copied literally. For example, "s%55bject" has 0x55, which is "U", so the name becomes
    // "subject".
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        out.push_back(lower(static_cast<char>(*high * 16 + *low)));
        i += 2;
        continue;
      }
    }
    out.push_back(lower(text[i]));
  }
  return out;
}

bool starts_with_scheme(std::string_view uri) {
  if (uri.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (lower(uri[i]) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string filtered_mailto(std::string_view uri) {
  if (!starts_with_scheme(uri)) return std::string(uri);
  std::string_view rest = uri.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  std::string out(uri.substr(0, kScheme.size()));
  std::string_view to = rest.substr(0, question);
  // An encoded "?" in the address part would start a query for a client that decodes first.
  for (std::size_t at = 0; at + 2 < to.size(); ++at) {
    if (to[at] == '%' && to[at + 1] == '3' && lower(to[at + 2]) == 'f') {
      to = to.substr(0, at);
      break;
    }
  }
  out.append(to);
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  // Becomes "&" only once a field has been kept, so "?attach=x&cc=a" gives "?cc=a", and a query
  // with nothing kept leaves no bare "?".
  char separator = '?';
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::string name = field_name(pair.substr(0, pair.find('=')));
    if (std::find(kMailtoFields.begin(), kMailtoFields.end(), name) != kMailtoFields.end()) {
      out.push_back(separator);
      out.append(pair);
      separator = '&';
    }
    // Without a further "&" the query becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return out;
}

}  // namespace tidewell_desktop::shell
