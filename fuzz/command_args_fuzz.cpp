// The command groups' argument checks, fed what a page could send. The first byte picks the
// decoder, the rest is the JSON arguments (or raw text for the text and byte readers).
// Whatever arrives, a decoder answers with a value or an error and never throws; and what it
// accepts keeps the promises the handlers rely on.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "shell/command_core/accelerator.hpp"
#include "shell/command_core/app_args.hpp"
#include "shell/command_core/args.hpp"
#include "shell/command_core/base64.hpp"
#include "shell/command_core/event_args.hpp"
#include "shell/command_core/image_args.hpp"
#include "shell/command_core/menu_args.hpp"
#include "shell/command_core/opener_args.hpp"
#include "shell/command_core/path_args.hpp"
#include "shell/command_core/paths.hpp"
#include "shell/command_core/resource_args.hpp"
#include "shell/command_core/tray_args.hpp"
#include "shell/command_core/window_args.hpp"
#include "shell/command_message.hpp"

using namespace tidewell_desktop;
using namespace tidewell_desktop::shell;
using namespace tidewell_desktop::shell::command_core;

namespace {

// Gives decoders with different result types one common signature and drops the result, so such a
// decoder fails a run only by throwing or crashing.
template <typename Decoder>
std::function<void(const json&)> only_decode(Decoder decoder) {
  return [decoder](const json& args) { (void)decoder(args); };
}

// Takes a path that is already the output of normalize_path or join_paths, so normalising it again
// must change nothing. An empty result fails too. Only a rooted path is held to the ".." rule:
// "/../a" fails, while a relative "../a" passes.
void check_normalised(const std::string& path) {
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(normalize_path(path) == path);
  FUZZ_CHECK(path.find("//") == std::string::npos);
  // ".." never climbs above the root.
  if (path.front() == '/') FUZZ_CHECK(path != "/.." && path.rfind("/../", 0) != 0);
}

void image_rgba(const json& args) {
  const auto image = decode_image_from_rgba(args);
  if (!image) return;
  FUZZ_CHECK(image.value().width > 0 && image.value().height > 0);
  FUZZ_CHECK(check_image_size(image.value().width, image.value().height));
  // The cast comes first so that the whole product is computed in 64 bits; in 32 bits, 65536 x
  // 65536 x 4 would wrap to 0.
  FUZZ_CHECK(image.value().rgba.size() == static_cast<std::uint64_t>(image.value().width) * image.value().height * 4);
}

// Accepted bytes go on to the two header readers, whose answers are free; they only have to return
// normally on any content.
void image_bytes(const json& args) {
  const auto decoded = decode_image_from_bytes(args);
  if (!decoded) return;
  (void)sniff_image_format(decoded.value().bytes);
  (void)image_dimensions(decoded.value().bytes);
}

// The joined path is checked as it comes, so join_paths itself has to return normalised text.
void path_join(const json& args) {
  const auto decoded = decode_path_join(args);
  if (!decoded) return;
  check_normalised(join_paths(decoded.value().parts));
}

void path_normalize(const json& args) {
  const auto decoded = decode_path_normalize(args);
  if (!decoded) return;
  check_normalised(normalize_path(decoded.value().path));
  const auto parts = split_path(decoded.value().path);
  FUZZ_CHECK(parts.root.empty() || parts.root == "/");
  // A path such as "/" has a root but no components, and then base must be empty as well.
  FUZZ_CHECK(parts.base.empty() == parts.components.empty());
  if (!parts.components.empty()) FUZZ_CHECK(parts.base == parts.components.back());
  // Nothing is put between name and ext, so a dot separating them has to be part of one of the
  // two.
  FUZZ_CHECK(parts.name + parts.ext == parts.base);
}

// The position in this list is the input's first byte: 0 picks decode_no_args, 7 image_bytes, and
// 41 upwards falls through to raw_text. Inserting or reordering entries changes what saved inputs
// exercise; appending shifts only the start of the raw text range.
const std::vector<std::function<void(const json&)>>& json_decoders() {
  static const std::vector<std::function<void(const json&)>> decoders = {
      only_decode(decode_no_args),
      only_decode(decode_app_listen),
      only_decode(decode_app_unlisten),
      only_decode(decode_event_listen),
      only_decode(decode_event_unlisten),
      only_decode(decode_event_emit),
      only_decode(decode_event_emit_to),
      image_bytes,
      only_decode(decode_image_from_path),
      image_rgba,
      only_decode(decode_menu_new),
      only_decode(decode_menu_append),
      only_decode(decode_menu_prepend),
      only_decode(decode_menu_insert),
      only_decode(decode_menu_remove),
      only_decode(decode_menu_remove_at),
      only_decode(decode_menu_set),
      only_decode(decode_menu_popup),
      only_decode(decode_menu_set_as_window_menu),
      only_decode(decode_menu_set_as_app_menu),
      only_decode(decode_menu_set_as_help_menu),
      only_decode(decode_menu_set_as_windows_menu),
      only_decode(decode_opener_open_url),
      only_decode(decode_opener_reveal),
      only_decode(decode_path_dir),
      path_join,
      path_normalize,
      only_decode(decode_path_split),
      only_decode(decode_rid),
      only_decode(decode_tray_new),
      only_decode(decode_tray_get_by_id),
      only_decode(decode_tray_remove_by_id),
      only_decode(decode_tray_set_icon),
      only_decode(decode_tray_set_menu),
      only_decode(decode_tray_set_tooltip),
      only_decode(decode_tray_set_title),
      only_decode(decode_tray_set_temp_dir),
      only_decode(decode_tray_set_visible),
      only_decode(decode_tray_set_icon_as_template),
      only_decode(decode_tray_set_show_menu_on_left_click),
      only_decode(decode_window_target),
  };
  return decoders;
}

// The bridge refuses deeper messages before any decoder sees them.
bool within_bridge_depth(const std::string_view text, json& parsed) {
  int depth = 0;
  parsed = json::parse(
      text,
      [&depth](int level, json::parse_event_t, json&) {
        // Records the deepest level the parser reports: for [[1]] the outer array starts at 0, the
        // inner one at 1 and the number is at 2, giving 2. Returning true keeps the value in the
        // result.
        depth = std::max(depth, level);
        return true;
      },
      false);
  // With exceptions turned off, bad JSON arrives as a discarded value. The caller may use parsed
  // only when this returns true, since it is also filled for text that is too deep.
  return !parsed.is_discarded() && depth < kMaxCommandMessageDepth;
}

void raw_text(const std::string_view text) {
  (void)parse_accelerator(text);

  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Encoding must be reversible for any bytes, including none at all.
  FUZZ_CHECK(base64_decode(base64_encode(bytes)) == bytes);
  if (const auto decoded = base64_decode(text); decoded) FUZZ_CHECK(decoded->size() <= text.size());
  // Bytes that yield dimensions must also be of a format the sniffer recognises.
  if (const auto size = image_dimensions(bytes); size) FUZZ_CHECK(sniff_image_format(bytes));

  check_normalised(normalize_path(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // An empty input has no selector byte to read.
  if (size == 0) return 0;
  const auto& decoders = json_decoders();
  const std::size_t choice = data[0];
  const auto text = tidewell_fuzz::as_text(data + 1, size - 1);
  if (choice >= decoders.size()) {
    raw_text(text);
    return 0;
  }
  json args;
  if (within_bridge_depth(text, args)) decoders[choice](args);
  return 0;
}
