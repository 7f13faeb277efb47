// Reading a command's JSON arguments into typed values with exact, page-facing messages.
// Pure: no GTK, so every decoder can be tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tidewell_desktop::shell::command_core {

using json = nlohmann::json;

// A resource id as pages see it: a positive integer.
using ResourceId = std::uint64_t;

// The arguments of one call: an object whose keys are all among `allowed` (null counts as {}).
class ArgReader {
 public:
  [[nodiscard]] static Result<ArgReader> open(const json& args, std::initializer_list<std::string_view> allowed);

  [[nodiscard]] bool has(std::string_view key) const;

  [[nodiscard]] Result<std::string> string(std::string_view key, std::size_t max_length) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key, std::size_t max_length) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  [[nodiscard]] Result<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  [[nodiscard]] Result<ResourceId> resource(std::string_view key) const;
  [[nodiscard]] Result<std::optional<ResourceId>> optional_resource(std::string_view key) const;
  [[nodiscard]] Result<std::vector<ResourceId>> resources(std::string_view key, std::size_t max_count) const;
  [[nodiscard]] Result<std::vector<std::string>> strings(std::string_view key, std::size_t max_count,
                                                         std::size_t max_length) const;
  // Present or missing; any JSON value.
  [[nodiscard]] json value(std::string_view key) const;
  // Absent, or explicitly null.
  [[nodiscard]] bool is_null(std::string_view key) const;

 private:
  explicit ArgReader(const json* object) : object_(object) {}
  [[nodiscard]] const json* find(std::string_view key) const;

  const json* object_;  // null for a call without arguments
};

[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error wrong_type(std::string_view key, std::string_view expected);

// A string value's checks, shared by the readers: not too long, valid UTF-8 (the parser
// guarantees that for JSON text), no NUL.
[[nodiscard]] Result<void> check_text(std::string_view key, const std::string& text, std::size_t max_length);

// Arguments of a command that takes none.
[[nodiscard]] Result<void> decode_no_args(const json& args);

}  // namespace tidewell_desktop::shell::command_core
