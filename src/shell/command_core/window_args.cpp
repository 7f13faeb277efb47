/*
 * Decodes the optional label of a window call: none is passed on as none, a label given as "" is
 * refused, and the reader gets kMaxLabelLength as the bound.
 */
#include "shell/command_core/window_args.hpp"

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {

Result<WindowTarget> decode_window_target(const json& args) {
  auto reader = ArgReader::open(args, {"label"});
  if (!reader) return reader.error();
  auto label = reader.value().optional_string("label", kMaxLabelLength);
  if (!label) return label.error();
  if (label.value() && label.value()->empty()) return make_error("field \"label\" is empty");
  return WindowTarget{std::move(label).value()};
}

}  // namespace tidewell_desktop::shell::command_core
