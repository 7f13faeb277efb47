/*
 * Finds out which users own the sockets listening on a loopback port by parsing the text of
 * /proc/net/tcp and /proc/net/tcp6, and whether they are all the given user or root.
 * loopback_port_served_by reads each table whole or not at all and passes it to
 * loopback_listener_owners, which collects the uid of each matching LISTEN row; the owners from
 * both tables are then judged together. Doubt, such as a table over the limit or a header of
 * another shape, travels up as nullopt and ends as false. No state is kept between calls.
 */
#include "shell/gtk/listening_socket_owner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace tidewell_desktop::shell::gtk {
namespace {

// State 10, LISTEN, as the st column prints it in hexadecimal.
constexpr std::string_view kListen = "0A";

// At most eight digits, so the value cannot overflow 32 bits, and the whole text must be digits:
// "1F90" gives 8080, "1F9x" gives nothing.
std::optional<std::uint32_t> hex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel prints each 32-bit word of an address as a number in host order; the word's bytes
// in memory are the address's bytes in order (127.0.0.1 reads "0100007F" on little-endian
// machines).
std::optional<std::array<std::uint8_t, 16>> address_bytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
    const auto value = hex32(hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // Copying the number's memory undoes the kernel's printing: on a little-endian machine
    // "0100007F" is stored as 7f 00 00 01. An IPv4 address fills only the first four bytes and
    // leaves the rest zero.
    std::memcpy(bytes.data() + word * 4, &*value, 4);
  }
  return bytes;
}

bool reaches_loopback_v4(const std::uint8_t* address) {
  return address[0] == 127 || (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0);
}

// Loopback (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104) or unspecified (0.0.0.0, ::, ::ffff:0.0.0.0).
bool reaches_loopback(std::string_view hex, SocketTable kind) {
  // The length must fit the table, since eight digits in tcp6 or 32 in tcp would be judged by the
  // wrong rule.
  if (hex.size() != (kind == SocketTable::Tcp ? 8U : 32U)) return false;
  const auto bytes = address_bytes(hex);
  if (!bytes) return false;
  if (kind == SocketTable::Tcp) return reaches_loopback_v4(bytes->data());
  if (!std::all_of(bytes->begin(), bytes->begin() + 10, [](std::uint8_t b) { return b == 0; })) return false;
  if ((*bytes)[10] == 0xff && (*bytes)[11] == 0xff) return reaches_loopback_v4(bytes->data() + 12);
  if ((*bytes)[10] != 0 || (*bytes)[11] != 0 || (*bytes)[12] != 0 || (*bytes)[13] != 0 || (*bytes)[14] != 0) {
    return false;
  }
  // Bytes 0 to 14 are zero here, so a last byte of 0 is :: and 1 is ::1.
  return (*bytes)[15] <= 1;
}

// The fields of one line, split on blanks.
std::vector<std::string_view> fields(std::string_view line) {
  // Runs of blanks yield no empty fields, which keeps the column numbers steady. The views point
  // into the text behind `line` and must not outlive it.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t", start);
    out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return out;
}

// Up to `limit` bytes of a /proc file (whose size says 0); nothing when it is longer or unreadable.
std::optional<std::string> read_bounded(const char* path, std::size_t limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 65536> chunk{};
  bool whole = false;
  // Runs on at exactly `limit` bytes, because only a read that returns 0 proves the text is whole.
  // The text may overshoot by one chunk, which the check after the loop refuses.
  while (text.size() <= limit) {
    const auto got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) break;
    if (got == 0) {
      whole = true;
      break;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!whole || text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::vector<uid_t>> loopback_listener_owners(std::string_view table, SocketTable kind,
                                                           std::uint16_t port) {
  const auto first_end = table.find('\n');
  const auto header = fields(table.substr(0, first_end));
  // "sl local_address rem_address st ... uid timeout inode": the columns counted on below.
  if (header.size() < 8 || header[1] != "local_address" || header[3] != "st") return std::nullopt;
  std::vector<uid_t> owners;
  std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : table.substr(first_end + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = fields(rest.substr(0, end));
    // Moves on before any `continue`, so a skipped line cannot stall the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid
    if (line.size() < 8 || line[3] != kListen) continue;
    const auto colon = line[1].find(':');
    if (colon == std::string_view::npos) continue;
    const auto local_port = hex32(line[1].substr(colon + 1));
    if (!local_port || *local_port != port) continue;
    if (!reaches_loopback(line[1].substr(0, colon), kind)) continue;
    uid_t uid = 0;
    const auto [uid_end, error] = std::from_chars(line[7].data(), line[7].data() + line[7].size(), uid);
    // This row is a matching listener, so skipping it would hide an owner; the whole answer is
    // given up instead.
    if (error != std::errc{} || uid_end != line[7].data() + line[7].size()) return std::nullopt;
    owners.push_back(uid);
  }
  return owners;
}

bool loopback_port_served_by(std::uint16_t port, uid_t uid) {
  std::vector<uid_t> owners;
  for (const auto& [path, kind] :
       {std::pair{"/proc/net/tcp", SocketTable::Tcp}, std::pair{"/proc/net/tcp6", SocketTable::Tcp6}}) {
    const auto text = read_bounded(path, kMaxSocketTableBytes);
    // A kernel without IPv6 has no tcp6 table: nothing listens there.
    if (!text) {
      if (kind == SocketTable::Tcp6 && ::access(path, F_OK) != 0) continue;
      return false;
    }
    const auto found = loopback_listener_owners(*text, kind, port);
    if (!found) return false;
    owners.insert(owners.end(), found->begin(), found->end());
  }
  // all_of holds for an empty list, hence the separate test that somebody listens. For uid 1000,
  // owners 1000 and 0 pass, while 1000 and 1001 fail.
  return !owners.empty() &&
         std::all_of(owners.begin(), owners.end(), [uid](uid_t owner) { return owner == uid || owner == 0; });
}

}  // namespace tidewell_desktop::shell::gtk
