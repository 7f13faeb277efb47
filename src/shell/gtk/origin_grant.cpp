/*
 * Decides whether a capability grant covers a window and the origin of its content.
 * any_grant_admits stops at the first grant that fits; grant_admits checks the label, then uses
 * either the local flag or the remote patterns. Origins are compared as plain text, with a
 * trailing port wildcard as the only pattern, and empty lists admit nothing.
 */
#include "shell/gtk/origin_grant.hpp"

#include <algorithm>

namespace tidewell_desktop::shell {
namespace {

// A port as origins serialise it: decimal, no sign, no leading zero, at most 65535.
bool is_serialised_port(std::string_view text) {
  // Five digits give at most 99999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool origin_matches(std::string_view pattern, std::string_view origin) {
  constexpr std::string_view kAnyPort = ":*";
  if (!pattern.ends_with(kAnyPort)) return !pattern.empty() && origin == pattern;
  const std::string_view base = pattern.substr(0, pattern.size() - kAnyPort.size());
  if (base.empty() || origin.size() < base.size() || origin.substr(0, base.size()) != base) return false;
  const std::string_view rest = origin.substr(base.size());
  if (rest.empty()) return true;  // the scheme's default port, which origins leave out
  // The colon stops a longer host from matching by its prefix: a rest of ":8080" passes, while
  // "s", ":" and ":080" fail.
  return rest.front() == ':' && is_serialised_port(rest.substr(1));
}

bool grant_admits(const CapabilityGrant& grant, std::string_view window_label, std::string_view origin) {
  if (std::find(grant.windows.begin(), grant.windows.end(), window_label) == grant.windows.end()) return false;
  // The local flag alone decides for built-in content; listing its origin among the remote ones
  // has no effect.
  if (origin == kBuiltinContentOrigin) return grant.local;
  return std::any_of(grant.remote_origins.begin(), grant.remote_origins.end(),
                     [&](const std::string& pattern) { return origin_matches(pattern, origin); });
}

bool any_grant_admits(const std::vector<CapabilityGrant>& grants, std::string_view window_label,
                      std::string_view origin) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const CapabilityGrant& grant) { return grant_admits(grant, window_label, origin); });
}

}  // namespace tidewell_desktop::shell
