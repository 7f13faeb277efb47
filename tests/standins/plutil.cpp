// Stand-in for `plutil -extract <key>[.<index>] raw -o - <file>` on XML property lists: prints the
// value of a top-level string key, or the string at an index of a top-level array.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "standin.hpp"

namespace {

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Unknown
// entities, numeric ones included, are left as written.
std::string unescape_xml(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool matched = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        // One less than the entity's length, because the loop's own ++i adds the last step: "&lt;"
        // at 0 sets i to 3 and reading resumes at 4.
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += '&';
  }
  return out;
}

// The text between the next <tag> and </tag> after `from`, moving `from` past it.
std::optional<std::string> next_element(const std::string& xml, std::string_view tag, std::size_t& from) {
  // Appended rather than "<" + ...: GCC 12 at -O3 reports a false -Wrestrict for that form.
  const std::string open = std::string("<").append(tag).append(">");
  const std::string close = std::string("</").append(tag).append(">");
  // Plain text search, so a tag with attributes does not match. On failure `from` stays where it
  // was.
  const auto start = xml.find(open, from);
  if (start == std::string::npos) return std::nullopt;
  const auto end = xml.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  from = end + close.size();
  return xml.substr(start + open.size(), end - start - open.size());
}

// Splits the key path at the first dot, so "ProgramArguments.0" means item 0 of that array. The
// first matching key decides: if its value has the wrong type, the result is nothing and later
// keys are not tried.
std::optional<std::string> extract(const std::string& xml, const std::string& key_path) {
  const auto dot = key_path.find('.');
  const std::string key = key_path.substr(0, dot);
  std::size_t pos = 0;
  while (const auto found = next_element(xml, "key", pos)) {
    if (unescape_xml(*found) != key) continue;
    // next_element left pos just past </key>, so the next non-blank character starts the value.
    const auto value_start = xml.find_first_not_of(" \t\r\n", pos);
    if (value_start == std::string::npos) return std::nullopt;
    if (dot == std::string::npos) {
      std::size_t at = value_start;
      if (xml.compare(value_start, 8, "<string>") != 0) return std::nullopt;
      const auto text = next_element(xml, "string", at);
      if (!text) return std::nullopt;
      return unescape_xml(*text);
    }
    if (xml.compare(value_start, 7, "<array>") != 0) return std::nullopt;
    const auto array_end = xml.find("</array>", value_start);
    // Cut at the closing tag so that an index past the end cannot pick up strings that follow the
    // array.
    const std::string array =
        xml.substr(value_start, array_end == std::string::npos ? std::string::npos : array_end - value_start);
    const std::string index_text = key_path.substr(dot + 1);
    // Rejects "-1" and "1x", which std::stoul would otherwise accept as a wrapped value and as 1.
    if (index_text.empty() || index_text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::size_t index = std::stoul(index_text);
    std::size_t at = 0;
    std::optional<std::string> item;
    // For index 1 the first pass reads item 0 and lowers index to 0; the second reads item 1 and
    // stops. Running out of items ends the loop at once with an empty item.
    do {
      item = next_element(array, "string", at);
    } while (item && index-- > 0);
    if (!item) return std::nullopt;
    return unescape_xml(*item);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  standin::log_call("plutil", argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 6 || args[0] != "-extract" || args[2] != "raw" || args[3] != "-o" || args[4] != "-") {
    std::cerr << "plutil stand-in: only -extract <keypath> raw -o - <file> is understood\n";
    standin::exit_now(1);
  }
  // Forced output replaces the lookup: the file is not opened, and the text is printed as given,
  // with no newline added.
  if (const auto forced = standin::env("TW_PLUTIL_OUTPUT")) {
    std::cout << *forced;
    standin::finish("TW_PLUTIL_EXIT", 0);
  }
  std::ifstream in(args[5], std::ios::binary);
  if (!in) {
    std::cerr << args[5] << ": file does not exist or is not readable or is not a regular file\n";
    // The exit knob applies to failures as well, so 1 is only the fallback. finish does not
    // return, so the code below has a readable file.
    standin::finish("TW_PLUTIL_EXIT", 1);
  }
  std::ostringstream xml;
  xml << in.rdbuf();
  const auto value = extract(xml.str(), args[1]);
  if (!value) {
    std::cerr << "Could not extract value, error: No value at that key path or invalid key path: " << args[1] << "\n";
    standin::finish("TW_PLUTIL_EXIT", 1);
  }
  std::cout << *value << "\n";
  standin::finish("TW_PLUTIL_EXIT", 0);
}
