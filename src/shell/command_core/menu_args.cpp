/*
 * Decodes the arguments of the menu commands into plain structs, stopping at the first field that
 * fails. Creating an entry states its kind, so each field is also checked against that kind;
 * changing one gives only a resource id, so whether a field suits it has to be decided where the
 * resource is known. Ids are not looked up here, so a decoded id may name nothing or the wrong
 * sort of resource. Commands with the same arguments share insert_args or window_args.
 */
#include "shell/command_core/menu_args.hpp"

#include "shell/command_core/limits.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

// The kinds that can carry an accelerator. Submenus are left out, so the check for "enabled" has
// to add them itself.
bool is_entry(MenuKind kind) { return kind == MenuKind::Item || kind == MenuKind::Check || kind == MenuKind::Icon; }

Result<std::optional<std::string>> accelerator_field(const ArgReader& reader) {
  auto text = reader.optional_string("accelerator", kMaxLabelLength);
  if (!text) return text.error();
  if (text.value()) {
    // Parsed only to refuse a bad accelerator now; the result is dropped and the text is passed on
    // as the page wrote it.
    if (auto parsed = parse_accelerator(*text.value()); !parsed) return parsed.error();
  }
  return text;
}

Result<MenuInsertArgs> insert_args(const json& args, bool with_position) {
  // The allowed keys depend on the command, so a "position" given to append or prepend is refused
  // as unknown instead of being ignored.
  auto reader =
      with_position ? ArgReader::open(args, {"rid", "items", "position"}) : ArgReader::open(args, {"rid", "items"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  // Bounds the items of this one call; how many the menu already holds is not known here.
  auto items = reader.value().resources("items", kMaxMenuItems);
  if (!items) return items.error();
  MenuInsertArgs out{rid.value(), std::move(items).value(), std::nullopt};
  if (with_position) {
    // The upper bound is inclusive, so 0 to 256 pass. Whether the position fits the menu's present
    // length is left to the caller.
    auto position = reader.value().integer("position", 0, static_cast<std::int64_t>(kMaxMenuItems));
    if (!position) return position.error();
    out.position = static_cast<std::size_t>(position.value());
  }
  return out;
}

Result<MenuWindowArgs> window_args(const json& args) {
  auto reader = ArgReader::open(args, {"rid", "window"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  // A window that is not given stays unset, and the caller decides what that means.
  auto window = reader.value().optional_string("window", kMaxLabelLength);
  if (!window) return window.error();
  return MenuWindowArgs{rid.value(), std::move(window).value()};
}

}  // namespace

Result<MenuNewArgs> decode_menu_new(const json& args) {
  auto reader = ArgReader::open(args, {"kind", "id", "text", "enabled", "checked", "accelerator", "icon", "items"});
  if (!reader) return reader.error();
  const ArgReader& r = reader.value();
  auto kind_name = r.string("kind", kMaxLabelLength);
  if (!kind_name) return kind_name.error();
  // Settled before the other fields, because almost every check below depends on the kind.
  const auto kind = menu_kind_from(kind_name.value());
  if (!kind) {
    return make_error("field \"kind\" must be \"menu\", \"submenu\", \"item\", \"check\", \"icon\" or \"separator\"");
  }
  MenuNewArgs out;
  out.kind = *kind;
  auto id = r.optional_string("id", kMaxLabelLength);
  if (!id) return id.error();
  // A missing id and an empty one come out the same.
  out.id = id.value().value_or("");
  auto text = r.optional_string("text", kMaxTextLength);
  if (!text) return text.error();
  // Presence decides, not content: even an empty text is refused for a menu or a separator.
  if (text.value() && (*kind == MenuKind::Menu || *kind == MenuKind::Separator)) {
    return make_error("field \"text\" does not apply to a " + std::string(menu_kind_name(*kind)));
  }
  out.text = text.value().value_or("");
  auto enabled = r.optional_boolean("enabled");
  if (!enabled) return enabled.error();
  // Tested before the default is filled in, so an explicit true on a separator is refused too,
  // while leaving the field out is fine.
  if (enabled.value() && !is_entry(*kind) && *kind != MenuKind::Submenu) {
    return make_error("field \"enabled\" does not apply to a " + std::string(menu_kind_name(*kind)));
  }
  out.enabled = enabled.value().value_or(true);
  auto checked = r.optional_boolean("checked");
  if (!checked) return checked.error();
  if (checked.value() && *kind != MenuKind::Check) return make_error("field \"checked\" applies to check items only");
  out.checked = checked.value().value_or(false);
  auto accelerator = accelerator_field(r);
  if (!accelerator) return accelerator.error();
  // An accelerator that does not parse is reported first, even for a kind that could not have one.
  if (accelerator.value() && !is_entry(*kind)) {
    return make_error("field \"accelerator\" does not apply to a " + std::string(menu_kind_name(*kind)));
  }
  out.accelerator = std::move(accelerator).value();
  auto icon = r.optional_resource("icon");
  if (!icon) return icon.error();
  // The reverse is not required: an icon item without an icon decodes without error.
  if (icon.value() && *kind != MenuKind::Icon) return make_error("field \"icon\" applies to icon items only");
  out.icon = icon.value();
  // The list reader has no optional form, so an absent or null list is skipped here and leaves the
  // items empty.
  if (!r.is_null("items")) {
    if (*kind != MenuKind::Menu && *kind != MenuKind::Submenu) {
      return make_error("field \"items\" applies to menus and submenus only");
    }
    auto items = r.resources("items", kMaxMenuItems);
    if (!items) return items.error();
    out.items = std::move(items).value();
  }
  return out;
}

// Append and prepend decode to the same struct with no position, so the caller must remember which
// command it was to pick the end.
Result<MenuInsertArgs> decode_menu_append(const json& args) { return insert_args(args, false); }
Result<MenuInsertArgs> decode_menu_prepend(const json& args) { return insert_args(args, false); }
Result<MenuInsertArgs> decode_menu_insert(const json& args) { return insert_args(args, true); }

// Names the item by its resource id, whereas decode_menu_remove_at goes by place in the menu.
Result<MenuRemoveArgs> decode_menu_remove(const json& args) {
  auto reader = ArgReader::open(args, {"rid", "item"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  auto item = reader.value().resource("item");
  if (!item) return item.error();
  return MenuRemoveArgs{rid.value(), item.value()};
}

Result<MenuRemoveAtArgs> decode_menu_remove_at(const json& args) {
  auto reader = ArgReader::open(args, {"rid", "position"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  auto position = reader.value().integer("position", 0, static_cast<std::int64_t>(kMaxMenuItems));
  if (!position) return position.error();
  return MenuRemoveAtArgs{rid.value(), static_cast<std::size_t>(position.value())};
}

// Fields left out stay unset in the result, so the caller can change just those that were given.
Result<MenuSetArgs> decode_menu_set(const json& args) {
  auto reader = ArgReader::open(args, {"rid", "text", "enabled", "checked", "accelerator", "icon"});
  if (!reader) return reader.error();
  const ArgReader& r = reader.value();
  MenuSetArgs out;
  auto rid = r.resource("rid");
  if (!rid) return rid.error();
  out.rid = rid.value();
  // Asking for presence first keeps "not given" apart from an empty text, which is a real change
  // and clears the label.
  if (r.has("text")) {
    auto text = r.string("text", kMaxTextLength);
    if (!text) return text.error();
    out.text = std::move(text).value();
  }
  if (r.has("enabled")) {
    auto enabled = r.boolean("enabled");
    if (!enabled) return enabled.error();
    out.enabled = enabled.value();
  }
  if (r.has("checked")) {
    auto checked = r.boolean("checked");
    if (!checked) return checked.error();
    out.checked = checked.value();
  }
  if (r.has("accelerator")) {
    // The same check as on creation, so an accelerator that does not parse cannot get in through a
    // later change.
    auto accelerator = accelerator_field(r);
    if (!accelerator) return accelerator.error();
    out.accelerator = std::move(accelerator).value();
  }
  if (r.has("icon")) {
    auto icon = r.optional_resource("icon");
    if (!icon) return icon.error();
    out.icon = icon.value();
  }
  // A call with only a rid would do nothing, so it is refused rather than reported as a success.
  if (!out.text && !out.enabled && !out.checked && !out.accelerator && !out.icon) {
    return make_error("nothing to change: give text, enabled, checked, accelerator or icon");
  }
  return out;
}

// These five take the same arguments, so only the command that was called tells them apart.
Result<MenuWindowArgs> decode_menu_popup(const json& args) { return window_args(args); }
Result<MenuWindowArgs> decode_menu_set_as_window_menu(const json& args) { return window_args(args); }
Result<MenuWindowArgs> decode_menu_set_as_app_menu(const json& args) { return window_args(args); }
Result<MenuWindowArgs> decode_menu_set_as_help_menu(const json& args) { return window_args(args); }
Result<MenuWindowArgs> decode_menu_set_as_windows_menu(const json& args) { return window_args(args); }

}  // namespace tidewell_desktop::shell::command_core
