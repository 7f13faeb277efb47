/*
 * Answers whether a window's page may run a shell command by joining two tests on a grant: whether
 * it admits the caller, by window label and origin, and whether one of its permissions lists the
 * command. Permission names resolve through a fixed table to lists of command names, and origins
 * are compared as plain text with one wildcard form for the port. Whatever is not listed or does
 * not match is refused. No state is kept between calls, so they may come in any order.
 */
#include "shell/origin_grant.hpp"

#include <algorithm>

namespace tidewell_desktop::shell {
namespace {

// A port as origins serialise it: decimal, no sign, no leading zero, at most 65535.
bool is_serialised_port(std::string_view text) {
  // The length check also bounds the sum below: five digits reach at most 99999, which cannot
  // overflow a 32-bit unsigned.
  if (text.empty() || text.size() > 5) return false;
  // A lone "0" passes, while "080" is refused.
  if (text.size() > 1 && text.front() == '0') return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // The length check lets 65536 to 99999 through, so the range still has to be tested here.
  return value <= 65535;
}

using Commands = std::span<const std::string_view>;

constexpr std::string_view kApplication[] = {"app.name",        "app.version", "app.identifier", "app.shell_version",
                                             "app.bundle_type", "app.listen",  "app.unlisten"};
constexpr std::string_view kEvents[] = {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "event.poll"};
constexpr std::string_view kImages[] = {"image.from_bytes", "image.from_path", "image.from_rgba", "image.rgba",
                                        "image.size"};
constexpr std::string_view kMenus[] = {"menu.new",
                                       "menu.items",
                                       "menu.get",
                                       "menu.set",
                                       "menu.insert",
                                       "menu.append",
                                       "menu.prepend",
                                       "menu.remove",
                                       "menu.remove_at",
                                       "menu.popup",
                                       "menu.set_as_app_menu",
                                       "menu.set_as_window_menu",
                                       "menu.set_as_help_menu",
                                       "menu.set_as_windows_menu"};
constexpr std::string_view kPaths[] = {"path.dir", "path.join", "path.normalize", "path.split"};
constexpr std::string_view kResources[] = {"resources.close"};
constexpr std::string_view kTray[] = {"tray.new",
                                      "tray.get_by_id",
                                      "tray.remove_by_id",
                                      "tray.set_icon",
                                      "tray.set_icon_as_template",
                                      "tray.set_menu",
                                      "tray.set_title",
                                      "tray.set_tooltip",
                                      "tray.set_visible",
                                      "tray.set_temp_dir",
                                      "tray.set_show_menu_on_left_click"};
constexpr std::string_view kWebviews[] = {"webview.list", "webview.bounds", "webview.toggle_devtools"};
constexpr std::string_view kWindows[] = {
    "window.list",         "window.monitors", "window.cursor_position", "window.position", "window.size",
    "window.scale_factor", "window.title",    "window.theme",           "window.state",    "window.toggle_maximize"};
// Kept out of kWindows, so a grant holding only "windows.default" does not cover dragging; it must
// also name "windows.start-dragging".
constexpr std::string_view kWindowDragging[] = {"window.start_dragging"};
constexpr std::string_view kLinks[] = {"opener.open_url", "opener.reveal"};

struct Permission {
  std::string_view name;
  Commands commands;
};

// A command becomes permissible only by standing in a list that is entered here. The spans point
// at arrays with static storage, so what permission_commands returns stays valid for the whole
// run.
constexpr Permission kPermissions[] = {
    {"application.default", kApplication},
    {"events.default", kEvents},
    {"images.default", kImages},
    {"menus.default", kMenus},
    {"paths.default", kPaths},
    {"resources.default", kResources},
    {"tray.default", kTray},
    {"webviews.default", kWebviews},
    {"windows.default", kWindows},
    {"windows.start-dragging", kWindowDragging},
    {"links.default", kLinks},
};

}  // namespace

Commands permission_commands(std::string_view permission) {
  for (const auto& entry : kPermissions) {
    if (entry.name == permission) return entry.commands;
  }
  // An unknown name is not reported: its empty list simply makes grant_permits find nothing, so a
  // misspelt permission grants no command.
  return {};
}

bool grant_permits(const CapabilityGrant& grant, std::string_view command) {
  return std::any_of(grant.permissions.begin(), grant.permissions.end(), [&](const std::string& permission) {
    const auto commands = permission_commands(permission);
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  });
}

bool any_grant_permits(const std::vector<CapabilityGrant>& grants, std::string_view window_label,
                       std::string_view origin, std::string_view command) {
  // One and the same grant must pass both tests. If one grant admits window "main" with only
  // "images.default", and another lists "menus.default" for a different window, "menu.new" from
  // "main" is refused; testing the two halves over all grants separately would let it through.
  return std::any_of(grants.begin(), grants.end(), [&](const CapabilityGrant& grant) {
    return grant_admits(grant, window_label, origin) && grant_permits(grant, command);
  });
}

bool origin_matches(std::string_view pattern, std::string_view origin) {
  constexpr std::string_view kAnyPort = ":*";
  // Without the wildcard the whole origin must be equal, port included. An empty pattern matches
  // nothing, not even an empty origin.
  if (!pattern.ends_with(kAnyPort)) return !pattern.empty() && origin == pattern;
  const std::string_view base = pattern.substr(0, pattern.size() - kAnyPort.size());
  // A pattern of just ":*" has an empty base, which would be a prefix of every origin, so it is
  // refused outright.
  if (base.empty() || origin.size() < base.size() || origin.substr(0, base.size()) != base) return false;
  const std::string_view rest = origin.substr(base.size());
  if (rest.empty()) return true;  // the scheme's default port, which origins leave out
  return rest.front() == ':' && is_serialised_port(rest.substr(1));
}

bool grant_admits(const CapabilityGrant& grant, std::string_view window_label, std::string_view origin) {
  // Labels are compared exactly, and an empty window list admits no window.
  if (std::find(grant.windows.begin(), grant.windows.end(), window_label) == grant.windows.end()) return false;
  // For built-in content `local` alone decides; naming this origin in `remote_origins` has no
  // effect.
  if (origin == kBuiltinContentOrigin) return grant.local;
  return std::any_of(grant.remote_origins.begin(), grant.remote_origins.end(),
                     [&](const std::string& pattern) { return origin_matches(pattern, origin); });
}

// Says only that the caller is known to some grant; whether a given command may run is
// any_grant_permits' question.
bool any_grant_admits(const std::vector<CapabilityGrant>& grants, std::string_view window_label,
                      std::string_view origin) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const CapabilityGrant& grant) { return grant_admits(grant, window_label, origin); });
}

}  // namespace tidewell_desktop::shell
