#include "standin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

namespace standin {
namespace {

// What a standard stream is connected to, as the kernel names it ("/dev/null", "pipe:[123]").
std::string stream_target(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminator, so the string is built from the returned length. A failure of any
  // kind is reported as "closed".
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 0) return "closed";
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Accepts an optional minus followed by digits and nothing else: "-7" gives -7, while "", "-",
// "+5" and "5 " give nothing.
std::optional<int> parse_int(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, and a negative value would index outside kDigits. Byte 0xE9 becomes
    // "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

void log_call(std::string_view program, int argc, char** argv, const nlohmann::json& extra) {
  const auto path = env("TW_STANDIN_LOG");
  if (!path || path->empty()) return;
  nlohmann::json record = nlohmann::json::object();
  record["program"] = std::string(program);
  record["argv0"] = argc > 0 ? std::string(argv[0]) : std::string();
  nlohmann::json args = nlohmann::json::array();
  nlohmann::json args_hex = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) {
    args.push_back(std::string(argv[i]));
    args_hex.push_back(hex(argv[i]));
  }
  record["args"] = std::move(args);
  record["args_hex"] = std::move(args_hex);
  record["pid"] = static_cast<long>(::getpid());
  record["ppid"] = static_cast<long>(::getppid());
  record["stdio"] = nlohmann::json::array({stream_target(0), stream_target(1), stream_target(2)});
  record["elevated"] = env("TW_STANDIN_ELEVATED").value_or("") == "1";
  // Merged last, so an extra field replaces a standard one of the same name.
  for (const auto& [key, value] : extra.items()) record[key] = value;
  // Invalid UTF-8 becomes U+FFFD here; the *_hex fields keep the exact bytes.
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write per record on an append-only descriptor keeps concurrent callers' lines whole.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// _Exit skips the flushing that a normal exit does, so buffered output would be lost without these
// calls.
void exit_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void finish(const char* knob, int fallback) {
  // Flushed before the knob is read, because the signal and exit-code paths below do not flush.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  const auto value = env(knob);
  if (value) {
    constexpr std::string_view kSignal = "signal:";
    if (std::string_view(*value).starts_with(kSignal)) {
      if (const auto sig = parse_int(std::string_view(*value).substr(kSignal.size()))) {
        // An ignored signal stays ignored across exec, so the default action is restored before
        // raising. The _Exit after it is reached only when the signal does not end the process, as
        // with SIGCHLD, and uses 128 plus the number.
        std::signal(*sig, SIG_DFL);
        std::raise(*sig);
        std::_Exit(128 + *sig);
      }
    } else if (const auto code = parse_int(*value)) {
      std::_Exit(*code);
    }
  }
  // Reached with no knob, or with a value such as "abc" or "signal:x" that does not parse.
  exit_now(fallback);
}

// Only builds the path; the folder may not exist, so callers have to cope with that. An empty
// variable counts as unset.
std::optional<std::filesystem::path> launchd_state(std::string_view kind) {
  const auto root = env("TW_STANDIN_STATE");
  if (!root || root->empty()) return std::nullopt;
  return std::filesystem::path(*root) / "launchd" / std::string(kind);
}

std::optional<std::filesystem::path> systemd_state(std::string_view kind) {
  const auto root = env("TW_STANDIN_STATE");
  if (!root || root->empty()) return std::nullopt;
  return std::filesystem::path(*root) / "systemd" / std::string(kind);
}

void touch(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Append mode creates a missing file but leaves the contents of an existing one alone.
  std::ofstream file(path, std::ios::app);
}

}  // namespace standin
