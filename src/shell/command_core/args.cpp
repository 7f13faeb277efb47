/*
 * Reads the JSON arguments of a page's command into typed values, or an error naming the offending
 * field. A decoder first calls ArgReader::open, which refuses unknown fields, and then asks for
 * each field by key. Required getters fail on an absent field, while the optional ones treat
 * absent and null alike and otherwise use the required getter. Text goes through check_text and
 * numbers through whole_number, so the limits are the same for single values and arrays.
 */
#include "shell/command_core/args.hpp"

#include <algorithm>
#include <limits>

namespace tidewell_desktop::shell::command_core {
namespace {

// Appended rather than "\"" + ...: GCC 12 at -O3 reports a false -Wrestrict for that form.
std::string in_quotes(std::string_view key) { return std::string("\"").append(key.substr(0, 64)).append("\""); }

// Largest integer a JavaScript number carries exactly.
constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

// Pages send every number as a double; whole ones in range count as integers.
std::optional<std::int64_t> whole_number(const json& value, std::int64_t min, std::int64_t max) {
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    // A larger value, such as 2^63, would turn negative in the cast below.
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    number = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    // The range is tested before the conversion because casting a double that doesn't fit the
    // integer type is undefined.
    const double d = value.get<double>();
    // Also false for NaN.
    if (!(d >= static_cast<double>(min) && d <= static_cast<double>(max))) return std::nullopt;
    number = static_cast<std::int64_t>(d);
    // Converting back exposes a fraction: 3.0 gives 3 and matches, 3.5 also gives 3 but 3.0
    // differs from 3.5.
    if (static_cast<double>(number) != d) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The two integer branches have not been compared with the range until here.
  if (number < min || number > max) return std::nullopt;
  return number;
}

}  // namespace

Error missing_field(std::string_view key) { return make_error("missing field " + in_quotes(key)); }

Error wrong_type(std::string_view key, std::string_view expected) {
  return make_error("field " + in_quotes(key) + " must be " + std::string(expected));
}

// The limit counts bytes, not characters, so "é" in UTF-8 uses two. A text of exactly max_length
// bytes passes.
Result<void> check_text(std::string_view key, const std::string& text, std::size_t max_length) {
  if (text.size() > max_length) {
    return make_error("field " + in_quotes(key) + " is longer than " + std::to_string(max_length) + " bytes");
  }
  if (text.find('\0') != std::string::npos) return make_error("field " + in_quotes(key) + " contains a NUL character");
  return {};
}

Result<ArgReader> ArgReader::open(const json& args, std::initializer_list<std::string_view> allowed) {
  // Null arguments act like an empty object: required fields are then reported missing and
  // optional ones come back empty.
  if (args.is_null()) return ArgReader(nullptr);
  if (!args.is_object()) return make_error("arguments must be an object");
  // Every key is checked before a value is read, so a misspelled optional field is an error rather
  // than silently ignored. The quoted key is cut to 64 bytes, which keeps a huge one out of the
  // message.
  for (const auto& [key, value] : args.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return make_error("unknown field " + in_quotes(key));
    }
  }
  // The reader keeps a pointer, not a copy, so args must outlive it and stay unchanged while it is
  // in use.
  return ArgReader(&args);
}

// Null stands for an absent field or absent arguments. A field that is present with the value null
// gives a valid pointer to a JSON null.
const json* ArgReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const auto found = object_->find(std::string(key));
  return found == object_->end() ? nullptr : &*found;
}

// True for a field explicitly set to null, for which is_null is true as well; the two are not
// opposites.
bool ArgReader::has(std::string_view key) const { return find(key) != nullptr; }

bool ArgReader::is_null(std::string_view key) const {
  const json* value = find(key);
  return value == nullptr || value->is_null();
}

// Returns a copy, so the result may outlive the arguments. Absent and null look the same here; has
// tells them apart.
json ArgReader::value(std::string_view key) const {
  const json* value = find(key);
  return value == nullptr ? json(nullptr) : *value;
}

Result<std::string> ArgReader::string(std::string_view key, std::size_t max_length) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  if (!value->is_string()) return wrong_type(key, "a string");
  auto text = value->get<std::string>();
  if (auto checked = check_text(key, text, max_length); !checked) return checked.error();
  return text;
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key, std::size_t max_length) const {
  // Absent or null gives an empty optional; an empty string is still a value.
  if (is_null(key)) return std::optional<std::string>{};
  auto text = string(key, max_length);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(text).value());
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  if (!value->is_boolean()) return wrong_type(key, "true or false");
  return value->get<bool>();
}

// Keeps three answers apart: no value, false and true. Test the optional itself before its
// content.
Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
  if (is_null(key)) return std::optional<bool>{};
  auto flag = boolean(key);
  if (!flag) return flag.error();
  return std::optional<bool>(flag.value());
}

Result<std::int64_t> ArgReader::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  const auto number = whole_number(*value, min, max);
  // Both bounds are inclusive, and a number outside them gets the same message as a wrong type:
  // with 1 to 10, the value 11 is told it must be an integer from 1 to 10.
  if (!number) return wrong_type(key, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return *number;
}

Result<ResourceId> ArgReader::resource(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  // Ids start at 1, so 0 is refused. The upper end is 2^53 - 1, because beyond it neighbouring
  // integers share one double: 2^53 + 1 would arrive as 2^53 and name another resource.
  const auto number = whole_number(*value, 1, kMaxSafeInteger);
  if (!number) return wrong_type(key, "a resource id");
  return static_cast<ResourceId>(*number);
}

Result<std::optional<ResourceId>> ArgReader::optional_resource(std::string_view key) const {
  if (is_null(key)) return std::optional<ResourceId>{};
  auto id = resource(key);
  if (!id) return id.error();
  return std::optional<ResourceId>(id.value());
}

Result<std::vector<ResourceId>> ArgReader::resources(std::string_view key, std::size_t max_count) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  if (!value->is_array()) return wrong_type(key, "an array of resource ids");
  // Counted before an entry is converted, so an oversized array costs no further work.
  if (value->size() > max_count) {
    return make_error("field " + in_quotes(key) + " has more than " + std::to_string(max_count) + " entries");
  }
  std::vector<ResourceId> ids;
  for (const auto& entry : *value) {
    const auto number = whole_number(entry, 1, kMaxSafeInteger);
    // One bad entry refuses the whole array. Accepted ids keep their order and duplicates, and an
    // empty array gives an empty vector.
    if (!number) return wrong_type(key, "an array of resource ids");
    ids.push_back(static_cast<ResourceId>(*number));
  }
  return ids;
}

Result<std::vector<std::string>> ArgReader::strings(std::string_view key, std::size_t max_count,
                                                    std::size_t max_length) const {
  const json* value = find(key);
  if (value == nullptr) return missing_field(key);
  if (!value->is_array()) return wrong_type(key, "an array of strings");
  if (value->size() > max_count) {
    return make_error("field " + in_quotes(key) + " has more than " + std::to_string(max_count) + " entries");
  }
  std::vector<std::string> out;
  for (const auto& entry : *value) {
    if (!entry.is_string()) return wrong_type(key, "an array of strings");
    auto text = entry.get<std::string>();
    // max_length applies to each entry, so the whole array may hold up to max_count times that
    // many bytes.
    if (auto checked = check_text(key, text, max_length); !checked) return checked.error();
    out.push_back(std::move(text));
  }
  return out;
}

// With an empty allow list, null and {} pass, while {"a": 1} fails as an unknown field and an
// array fails as not being an object.
Result<void> decode_no_args(const json& args) {
  auto reader = ArgReader::open(args, {});
  if (!reader) return reader.error();
  return {};
}

}  // namespace tidewell_desktop::shell::command_core
