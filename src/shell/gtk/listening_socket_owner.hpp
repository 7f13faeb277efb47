// Who listens on a local TCP port, as Linux tells it in /proc/net/tcp and /proc/net/tcp6 (the
// `uid` column of a LISTEN entry). A password kept for the agent is sent unasked only to a
// server that this user or root runs: while the agent is down, any local user can take its port
// and ask for the same realm.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tidewell_desktop::shell::gtk {

// Read at most this much of each file; a table cut off there says nothing certain.
inline constexpr std::size_t kMaxSocketTableBytes = std::size_t{8} << 20;

enum class SocketTable { Tcp, Tcp6 };

// The owners of the sockets listening on `port` at an address a loopback connection reaches
// (loopback or unspecified), in one table's text. Nothing for a text that is not such a table;
// lines it cannot read are skipped. Pure.
[[nodiscard]] std::optional<std::vector<uid_t>> loopback_listener_owners(std::string_view table, SocketTable kind,
                                                                         std::uint16_t port);

// Whether every socket listening on `port` for loopback connections belongs to `uid` or to
// root, and there is one: false when a table cannot be read whole.
[[nodiscard]] bool loopback_port_served_by(std::uint16_t port, uid_t uid);

}  // namespace tidewell_desktop::shell::gtk
