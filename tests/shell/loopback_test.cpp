// What counts as this machine: the hosts that never go through a proxy, and who listens on a
// loopback port as Linux's socket tables say.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/listening_socket_owner.hpp"
#include "shell/gtk/loopback_address.hpp"

namespace tidewell_desktop::testing {
namespace {

using shell::gtk::SocketTable;

TEST(LoopbackHost, EverySpellingOfThisMachineAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"agent.localhost", true},
      {"agent.localhost.", true},
      {"localhost.localdomain", true},
      {"localhost.localdomain.", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"::ffff:7f00:1", true},
      {"0.0.0.0", true},
      {"[::]", true},
      {"[::ffff:0.0.0.0]", true},
      {"localhost.example.com", false},
      {"mylocalhost", false},
      {"localhostx", false},
      {"127.0.0.1.nip.io", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[::2]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::127.0.0.1]", false},
      {"", false},
      {"[]", false},
      {".", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(shell::gtk::is_loopback_host(host), loopback) << host;
}

// A header with no rows must give an empty list, while text such as "hello" gives no value at all,
// so the two outcomes stay distinct.
constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kTcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One table line as the kernel prints it (addresses as words in host order: little-endian here).
std::string line(const std::string& local, const std::string& state, const std::string& uid) {
  // The uid is the eighth field of a row although it is the tenth name in the header, because a
  // row joins the two queues, and the timer and its time, with colons.
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " + uid +
         "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

// An address is printed as a 32-bit word read in host order, so the bytes 7F 00 00 01 become
// 0100007F. The port is plain hex: 1F90 is 4096 + 3840 + 144 = 8080.
TEST(LoopbackListeners, OwnersOfTheListeningSocketsALoopbackConnectionReaches) {
  // Port 8080 is 1F90.
  const std::string tcp = std::string(kTcpHeader) + line("0100007F:1F90", "0A", "0") +  // 127.0.0.1, root
                          line("00000000:1F90", "0A", "1000") +                         // 0.0.0.0
                          line("0100007F:1F90", "01", "65534") +                        // a connection, not listening
                          line("0500A8C0:1F90", "0A", "65534") +                        // 192.168.0.5
                          line("0100007F:1F91", "0A", "65534") +                        // another port
                          line("0200007F:1F90", "0A", "7") +                            // 127.0.0.2
                          "   9: not a line of the table\n";
  // Each of the four 32-bit words is swapped on its own, not the address as a whole: the last word
  // of ::1 becomes 01000000, and the ffff of a mapped address shows as FFFF0000 in the third word.
  const std::string tcp6 = std::string(kTcp6Header) +
                           line("00000000000000000000000001000000:1F90", "0A", "65534") +  // ::1
                           line("0000000000000000FFFF00000100007F:1F90", "0A", "5") +      // ::ffff:127.0.0.1
                           line("00000000000000000000000000000000:1F90", "0A", "6") +      // ::
                           line("000080FE000000000000000001000000:1F90", "0A", "9") +      // fe80::1
                           line("0000000000000000FFFF00000500A8C0:1F90", "0A", "9");       // ::ffff:192.168.0.5
  struct Case {
    const char* name;
    std::string table;
    SocketTable kind;
    std::uint16_t port;
    // No value means the table could not be read; an empty list means it was read and nobody
    // listens. Vectors compare in order, so owners are expected in the order of their rows.
    std::optional<std::vector<uid_t>> owners;
  };
  // A malformed row is skipped, but a matching row whose uid is no number voids the whole answer.
  // Port 8082 is 1F92, which no row holds.
  const Case cases[] = {
      {"IPv4", tcp, SocketTable::Tcp, 8080, std::vector<uid_t>{0, 1000, 7}},
      {"IPv6", tcp6, SocketTable::Tcp6, 8080, std::vector<uid_t>{65534, 5, 6}},
      {"a port nobody listens on", tcp, SocketTable::Tcp, 8082, std::vector<uid_t>{}},
      {"IPv4 lines read as IPv6", tcp, SocketTable::Tcp6, 8080, std::vector<uid_t>{}},
      {"no table at all", "hello\n", SocketTable::Tcp, 8080, std::nullopt},
      {"empty", "", SocketTable::Tcp, 8080, std::nullopt},
      {"an owner that is no number", std::string(kTcpHeader) + line("0100007F:1F90", "0A", "root"), SocketTable::Tcp,
       8080, std::nullopt},
      {"a header only", kTcpHeader, SocketTable::Tcp, 8080, std::vector<uid_t>{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::gtk::loopback_listener_owners(c.table, c.kind, c.port), c.owners) << c.name;
  }
}

TEST(LoopbackListeners, ThisProcesssOwnSocketServesItsPortAndAnIdlePortNobodys) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero from the initialiser, so the kernel picks a free one and the test needs
  // no fixed port.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Bind does not write the chosen port back; without this call the port read next would be 0. The
  // length must hold the buffer's size on entry.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto port = ntohs(address.sin_port);
  // Bound but not listening: nobody serves it.
  EXPECT_FALSE(shell::gtk::loopback_port_served_by(port, ::getuid()));
  // Only this call changes between the two expectations, so listening alone must turn the answer
  // to true.
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(shell::gtk::loopback_port_served_by(port, ::getuid()));
  ::close(fd);
  // Same port and user as before: the earlier true must not be remembered once the socket is gone.
  EXPECT_FALSE(shell::gtk::loopback_port_served_by(port, ::getuid()));
}

}  // namespace
}  // namespace tidewell_desktop::testing
