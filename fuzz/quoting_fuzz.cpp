// AppleScript string literals and single-quoted sh words, read back by strict parsers of the
// two languages: what comes out must be exactly what went in, and the quoted form must end
// where its caller thinks it ends (no early closing quote, nothing left unquoted for sh).
// The privileged command is both at once: a helper path as an sh word inside an AppleScript
// literal.
#include <filesystem>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "fuzz_support.hpp"
#include "service/macos/applescript.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::platform::macos_layer;

namespace {

// `"` ... `"` with AppleScript's escapes; nothing may follow the closing quote.
std::optional<std::string> read_applescript_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '"') {
      if (i + 1 != literal.size()) return std::nullopt;  // closed early: the rest would be script
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == literal.size()) return std::nullopt;
    switch (literal[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;  // not an escape AppleScript knows
    }
  }
  return std::nullopt;  // never closed
}

// One sh word made only of single-quoted runs and \' between them: anything else outside
// quotes would be open to sh's expansions and splitting.
std::optional<std::string> read_sh_word(std::string_view word) {
  std::string out;
  std::size_t i = 0;
  bool any = false;
  while (i < word.size()) {
    if (word[i] == '\'') {
      const auto end = word.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(word.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word.substr(i, 2) == "\\'") {
      out += '\'';
      i += 2;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = tidewell_fuzz::as_text(data, size);

  const auto literal = "\"" + escape_applescript(text) + "\"";
  FUZZ_CHECK(read_applescript_literal(literal) == std::string(text));

  const auto word = shell_single_quote(text);
  FUZZ_CHECK(read_sh_word(word) == std::string(text));

  // A path as the privileged command's first word: the path text (invalid UTF-8 replaced),
  // through both layers.
  if (text.find('\0') == std::string_view::npos) {
    const std::filesystem::path path{std::string(text)};
    const auto command = shell_word_for_path(path) + " uninstall --yes";
    const auto script_literal = "\"" + escape_applescript(command) + "\"";
    const auto back = read_applescript_literal(script_literal);
    FUZZ_CHECK(back.has_value());
    const auto first_word = back->substr(0, back->size() - std::string_view(" uninstall --yes").size());
    FUZZ_CHECK(read_sh_word(first_word) == process::lossy_utf8(text));
  }
  return 0;
}
