/*
 * Tells whether a URL's host means this machine's loopback: a literal address is parsed by GLib
 * and judged by its bytes, anything else is compared as a name, without a lookup.
 */
#include "shell/gtk/loopback_address.hpp"

#include <gio/gio.h>

#include <string>

namespace tidewell_desktop::shell::gtk {
namespace {

// Compares whole labels, ignoring case: "app.LOCALHOST" ends with "localhost", "mylocalhost" does
// not, as no dot precedes the tail.
bool ends_with_label(std::string_view host, std::string_view name) {
  if (host.size() < name.size()) return false;
  const auto tail = host.substr(host.size() - name.size());
  if (g_ascii_strncasecmp(tail.data(), name.data(), name.size()) != 0) return false;
  return host.size() == name.size() || host[host.size() - name.size() - 1] == '.';
}

bool is_loopback_address(GInetAddress* address) {
  if (g_inet_address_get_is_loopback(address) != FALSE || g_inet_address_get_is_any(address) != FALSE) return true;
  if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return false;
  // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
  const auto* bytes = g_inet_address_to_bytes(address);
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  if (bytes[10] != 0xff || bytes[11] != 0xff) return false;
  return bytes[12] == 127 || (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  // A URL writes IPv6 in brackets, which GLib's address parser does not take.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  const std::string text(host);
  if (GInetAddress* address = g_inet_address_new_from_string(text.c_str())) {
    const bool loopback = is_loopback_address(address);
    g_object_unref(address);
    return loopback;
  }
  // One root dot is dropped, so "localhost." counts as well.
  if (host.back() == '.') host.remove_suffix(1);
  return ends_with_label(host, "localhost") || ends_with_label(host, "localhost.localdomain");
}

}  // namespace tidewell_desktop::shell::gtk
