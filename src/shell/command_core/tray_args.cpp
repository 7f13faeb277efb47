/*
 * Turns the JSON arguments of tray commands into typed structs, or into the first error met. Four
 * helpers hold the shared shapes: an id alone, or a rid with a resource, a text or a flag. The
 * one-line decoders below only choose a helper and a key, while creation has its own decoder
 * because its fields may be left out and two of them have defaults. Each decoder opens an
 * ArgReader with the field names it reads before it reads them.
 */
#include "shell/command_core/tray_args.hpp"

#include "shell/command_core/limits.hpp"
#include "shell/command_core/opener_args.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

Result<TrayIdArgs> id_args(const json& args) {
  auto reader = ArgReader::open(args, {"id"});
  if (!reader) return reader.error();
  auto id = reader.value().string("id", kMaxLabelLength);
  if (!id) return id.error();
  return TrayIdArgs{std::move(id).value()};
}

// With the key "icon", {"rid": 3, "icon": 7} gives rid 3 and value 7, and {"rid": 3, "icon": null}
// gives rid 3 with no value.
Result<TrayResourceArgs> resource_args(const json& args, std::string_view key) {
  auto reader = ArgReader::open(args, {"rid", key});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  // The optional read below has one empty result for both null and absent, so without this test a
  // call that forgot the key would clear the icon or menu.
  if (!reader.value().has(key)) return missing_field(key);
  auto value = reader.value().optional_resource(key);
  if (!value) return value.error();
  return TrayResourceArgs{rid.value(), value.value()};
}

Result<TrayTextArgs> text_args(const json& args, std::string_view key, bool path) {
  auto reader = ArgReader::open(args, {"rid", key});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  if (!reader.value().has(key)) return missing_field(key);
  // Null is handled before the reads below, which want a text. It comes after the presence check,
  // so only an explicit null clears the value.
  if (reader.value().is_null(key)) return TrayTextArgs{rid.value(), std::nullopt};
  // The temp dir must pass absolute_path; tooltip and title are plain strings of at most
  // kMaxTextLength.
  auto value = path ? absolute_path(reader.value(), key) : reader.value().string(key, kMaxTextLength);
  if (!value) return value.error();
  return TrayTextArgs{rid.value(), std::move(value).value()};
}

// A flag has no cleared state, so the value is read as a required boolean and needs no separate
// presence check.
Result<TrayFlagArgs> flag_args(const json& args, std::string_view key) {
  auto reader = ArgReader::open(args, {"rid", key});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  auto value = reader.value().boolean(key);
  if (!value) return value.error();
  return TrayFlagArgs{rid.value(), value.value()};
}

}  // namespace

Result<TrayNewArgs> decode_tray_new(const json& args) {
  auto reader = ArgReader::open(
      args, {"id", "icon", "iconAsTemplate", "tooltip", "title", "menu", "showMenuOnLeftClick", "tempDir"});
  if (!reader) return reader.error();
  const ArgReader& r = reader.value();
  TrayNewArgs out;
  auto id = r.optional_string("id", kMaxLabelLength);
  if (!id) return id.error();
  // No id is accepted and passed on as none, but an id given as "" is refused. The first test also
  // guards the dereference.
  if (id.value() && id.value()->empty()) return make_error("field \"id\" is empty");
  out.id = std::move(id).value();
  auto icon = r.optional_resource("icon");
  if (!icon) return icon.error();
  out.icon = icon.value();
  auto as_template = r.optional_boolean("iconAsTemplate");
  if (!as_template) return as_template.error();
  // No value means false here but true for showMenuOnLeftClick below. TrayNewArgs repeats both
  // defaults, so change them together.
  out.icon_as_template = as_template.value().value_or(false);
  auto tooltip = r.optional_string("tooltip", kMaxTextLength);
  if (!tooltip) return tooltip.error();
  out.tooltip = std::move(tooltip).value();
  auto title = r.optional_string("title", kMaxTextLength);
  if (!title) return title.error();
  out.title = std::move(title).value();
  auto menu = r.optional_resource("menu");
  if (!menu) return menu.error();
  out.menu = menu.value();
  auto left = r.optional_boolean("showMenuOnLeftClick");
  if (!left) return left.error();
  out.show_menu_on_left_click = left.value().value_or(true);
  // Null skips the path check and leaves temp_dir unset.
  if (!r.is_null("tempDir")) {
    auto dir = absolute_path(r, "tempDir");
    if (!dir) return dir.error();
    out.temp_dir = std::move(dir).value();
  }
  return out;
}

Result<TrayIdArgs> decode_tray_get_by_id(const json& args) { return id_args(args); }
Result<TrayIdArgs> decode_tray_remove_by_id(const json& args) { return id_args(args); }
Result<TrayResourceArgs> decode_tray_set_icon(const json& args) { return resource_args(args, "icon"); }
Result<TrayResourceArgs> decode_tray_set_menu(const json& args) { return resource_args(args, "menu"); }
Result<TrayTextArgs> decode_tray_set_tooltip(const json& args) { return text_args(args, "tooltip", false); }
Result<TrayTextArgs> decode_tray_set_title(const json& args) { return text_args(args, "title", false); }
Result<TrayTextArgs> decode_tray_set_temp_dir(const json& args) { return text_args(args, "path", true); }
Result<TrayFlagArgs> decode_tray_set_visible(const json& args) { return flag_args(args, "visible"); }
Result<TrayFlagArgs> decode_tray_set_icon_as_template(const json& args) { return flag_args(args, "asTemplate"); }
Result<TrayFlagArgs> decode_tray_set_show_menu_on_left_click(const json& args) { return flag_args(args, "enabled"); }

}  // namespace tidewell_desktop::shell::command_core
