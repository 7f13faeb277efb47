// The proxy resolver that keeps loopback direct in WebKit's network process. WebKit's API sets
// a session's proxy only as fixed settings (with a list of ignored hosts) or leaves it to GLib's
// default resolver, which for a PAC script answers per address as the script says, loopback
// included. So the application ships a GIO module (`libtidewell-loopback-direct.so`, in
// `gio-modules` beside the executable) whose resolver answers "direct" for every loopback host
// and asks the system's own resolver for the rest; GIO_EXTRA_MODULES and
// GIO_USE_PROXY_RESOLVER make it the default resolver of the processes the application starts,
// the network process among them. libsoup asks the resolver for every connection it makes.
#pragma once

namespace tidewell_desktop::shell::gtk {

// The module's name at GIO's proxy-resolver extension point, and its type.
inline constexpr const char* kLoopbackDirectResolverName = "tidewell-loopback-direct";
inline constexpr const char* kLoopbackDirectResolverType = "TwLoopbackDirectResolver";
// Where a resolver that GIO_USE_PROXY_RESOLVER named before the application replaced it goes:
// the module asks that one for the addresses it does not answer itself.
inline constexpr const char* kSystemProxyResolverVariable = "TIDEWELL_SYSTEM_PROXY_RESOLVER";
// Object data on the module's resolver: the system's resolver it asks.
inline constexpr const char* kSystemResolverDataKey = "tidewell-system-resolver";

}  // namespace tidewell_desktop::shell::gtk
