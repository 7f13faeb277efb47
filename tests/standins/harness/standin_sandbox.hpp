// Test side of the stand-ins: a private folder whose stand-ins come first on PATH, the knobs set
// for one test, and the call log read back.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewell_test {

// Where the built stand-in programs live.
[[nodiscard]] std::filesystem::path standins_dir();

// Bytes from lower-case or upper-case hex; throws std::invalid_argument on a malformed text.
[[nodiscard]] std::string from_hex(std::string_view hex);

// One stand-in call as logged.
struct StandinCall {
  nlohmann::json record;

  [[nodiscard]] std::string program() const { return record.at("program"); }
  // Arguments after argv[0], byte for byte.
  [[nodiscard]] std::vector<std::string> args() const;
  [[nodiscard]] std::string argv0() const { return record.at("argv0"); }
  [[nodiscard]] long pid() const { return record.at("pid"); }
  // What fd 0, 1 and 2 were connected to, as /proc names it ("/dev/null", "pipe:[123]").
  [[nodiscard]] std::vector<std::string> stdio() const { return record.at("stdio"); }
  // Ran under `do shell script ... with administrator privileges`.
  [[nodiscard]] bool elevated() const { return record.at("elevated"); }
  // For osascript: the parsed script ("kind" is "dialog", "shell" or "error").
  [[nodiscard]] const nlohmann::json& script() const { return record.at("script"); }
};

// While it lives: PATH is the stand-ins folder then /usr/bin:/bin, every TW_* variable is
// cleared, TW_STANDIN_LOG and TW_STANDIN_STATE point into a private folder. Everything is put
// back and the folder removed at the end. Environment changes are process-wide: use one at a time.
class StandinSandbox {
 public:
  StandinSandbox();
  ~StandinSandbox();
  StandinSandbox(const StandinSandbox&) = delete;
  StandinSandbox& operator=(const StandinSandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path log_file() const { return root_ / "calls.jsonl"; }
  [[nodiscard]] std::filesystem::path state_dir() const { return root_ / "state"; }

  // Sets (or with nothing, unsets) an environment variable until the sandbox ends.
  void set_env(const std::string& name, std::optional<std::string> value);
  // PATH made of exactly these folders.
  void set_path(const std::vector<std::filesystem::path>& folders);

  // Simulated launchd state for `launchctl`: kind is "loaded", "disabled" or "enabled".
  void set_launchd(std::string_view kind, std::string_view label, bool present) const;
  // Simulated systemd state for `systemctl`: kind is "enabled" or "disabled".
  void set_systemd(std::string_view kind, std::string_view unit, bool present) const;
  // Writes an XML property list whose ProgramArguments starts with `program`.
  void write_daemon_plist(const std::filesystem::path& plist, std::string_view program) const;
  // Copies the `tidewell` stand-in to `at` (folders created), mode 0755.
  void install_helper(const std::filesystem::path& at) const;

  // Adds a record of our own to the log, for in-process test doubles whose order matters.
  void log_marker(std::string_view program, const std::vector<std::string>& args) const;
  [[nodiscard]] std::vector<StandinCall> calls() const;
  [[nodiscard]] std::vector<StandinCall> calls_of(std::string_view program) const;
  void clear_calls() const;
  // Polls the log until `program` has been called `count` times or the time is up.
  [[nodiscard]] std::vector<StandinCall> wait_for_calls(std::string_view program, std::size_t count,
                                                        std::chrono::milliseconds limit) const;

 private:
  static void set_state_file(const std::filesystem::path& file, bool present);

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tidewell_test
