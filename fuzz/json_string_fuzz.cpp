// The JSON string writer used for status texts: for valid UTF-8 its output parses back to the
// same text; for any input it is one literal with no raw control character, so the script it
// goes into cannot be broken out of.
#include <nlohmann/json.hpp>
#include <string>

#include "app/page_scripts.hpp"
#include "core/process.hpp"
#include "fuzz_support.hpp"

using namespace tidewell_desktop;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = tidewell_fuzz::as_text(data, size);
  const auto literal = json_string(text);

  FUZZ_CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
  bool escaped = false;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    FUZZ_CHECK(c >= 0x20);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else {
      FUZZ_CHECK(c != '"');
    }
  }
  FUZZ_CHECK(!escaped);

  if (process::lossy_utf8(text) == text) {
    const auto parsed = nlohmann::json::parse(literal, nullptr, false);
    FUZZ_CHECK(parsed.is_string());
    FUZZ_CHECK(parsed.get<std::string>() == text);
  }
  return 0;
}
