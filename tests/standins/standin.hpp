// Shared pieces of the stand-in programs: the call log, exit knobs and the simulated machine state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace standin {

// Environment variable value, or nothing when unset.
std::optional<std::string> env(const char* name);

// Lower-case hex of every byte.
std::string hex(std::string_view bytes);

// Appends one JSON line describing this call to the file named by TW_STANDIN_LOG, when set.
// `extra` fields are merged into the record.
void log_call(std::string_view program, int argc, char** argv, const nlohmann::json& extra = nlohmann::json::object());

// Flushes the standard streams and exits with the code.
[[noreturn]] void exit_now(int code);

// Ends the process as the knob says: "N" exits with N, "signal:N" dies of signal N.
// Without the knob (or with an unreadable value) exits with `fallback`.
[[noreturn]] void finish(const char* knob, int fallback);

// The simulated launchd state under TW_STANDIN_STATE, or nothing when unset.
std::optional<std::filesystem::path> launchd_state(std::string_view kind);

// The simulated systemd state under TW_STANDIN_STATE ("systemd/<kind>"), or nothing when unset.
std::optional<std::filesystem::path> systemd_state(std::string_view kind);

// Creates an empty file (and its folders); ignores failures.
void touch(const std::filesystem::path& path);

}  // namespace standin
