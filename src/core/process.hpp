// Running external programs: explicit argument vectors, each standard stream null,
// inherited or captured, and every child waited for or reaped. No descriptor of ours
// reaches a child.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace tidewell_desktop::process {

enum class Stdio { Null, Inherit, Capture };

struct Command {
  // A name without a slash is looked up on PATH; anything else is used as a path.
  std::string program;
  std::vector<std::string> args;
  Stdio in = Stdio::Null;  // Capture is treated as Null: nothing is ever fed to a child
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;  // exit code or signal number
  bool core_dumped = false;

  // Only a normal exit with code 0 counts.
  [[nodiscard]] bool success() const { return kind == Kind::Exited && value == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)"
  [[nodiscard]] std::string to_string() const;
};

struct Output {
  ExitStatus status;
  std::string out;  // captured standard output (empty unless captured)
  std::string err;  // captured standard error (empty unless captured)
};

// "<system description> (os error N)"
[[nodiscard]] std::string os_error_text(int errnum);

// Starts the program and waits for it to end. The error is a start failure.
[[nodiscard]] Result<Output> run(const Command& command);

// Starts the program and returns at once; a background thread reaps it when it ends.
[[nodiscard]] Result<void> spawn_detached(const Command& command);

// UTF-8 decoding with each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace tidewell_desktop::process
