// How a stand-in's standard streams were connected, compared with this test process's own.
#pragma once

#include <unistd.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "standin_sandbox.hpp"

namespace tidewell_test {

// readlink adds no terminating zero, so the string is built from the returned length. A failed
// call gives "closed", which no /proc link target looks like, so an unopened descriptor stays
// distinct in comparisons and failure text.
inline std::string own_stream(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return n < 0 ? std::string("closed") : std::string(buffer.data(), static_cast<std::size_t>(n));
}

enum class Stream { Null, Inherited, Captured };

// Checks descriptors 0, 1 and 2 in order and stops at the first mismatch, so a failure names one
// stream.
inline ::testing::AssertionResult streams_are(const StandinCall& call, Stream in, Stream out, Stream err) {
  const auto seen = call.stdio();
  const std::array<Stream, 3> wanted{in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    const std::string& target = seen.at(static_cast<std::size_t>(fd));
    bool ok = false;
    switch (wanted[static_cast<std::size_t>(fd)]) {
      case Stream::Null:
        ok = target == "/dev/null";
        break;
      case Stream::Inherited:
        ok = target == own_stream(fd);
        break;
      case Stream::Captured:
        // A pipe alone proves nothing, since a test runner may have given us one too: pipe:[71] on
        // both sides means inherited, pipe:[85] against our pipe:[71] means captured.
        ok = target.starts_with("pipe:") && target != own_stream(fd);
        break;
    }
    if (!ok) {
      return ::testing::AssertionFailure()
             << "fd " << fd << " of " << call.program() << " was " << target << " (ours: " << own_stream(fd) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tidewell_test
