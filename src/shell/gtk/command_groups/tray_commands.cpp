// Tray icons made by pages, on the same StatusNotifierItem code as the application's own.
// Clicks and menu choices go back to the page as shell events.
#include <cctype>
#include <memory>

#include "core/log.hpp"
#include "shell/command_core/image_resource.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_core/menu_model.hpp"
#include "shell/command_core/tray_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/command_groups/gtk_menus.hpp"
#include "shell/gtk/tray/gtk_tray.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

constexpr const char* kTrayEvent = "tidewell://tray";

// The resource table's record of one tray. The table and the commands in progress share it by
// shared_ptr, while the tray's own callbacks hold it weakly: the tray is a member here, so a
// strong reference from its callbacks would make a cycle that never ends.
class TrayResource final : public sc::Resource {
 public:
  static constexpr std::string_view kKind = "tray icon";
  [[nodiscard]] std::string_view kind() const override { return kKind; }
  // Destroys the tray here instead of waiting for the last shared_ptr to go. A TrayResource can
  // therefore outlive its tray, which is why tray_of, the menu callback and the menu observer test
  // `tray` for null before using it.
  void released() override { tray.reset(); }

  // Stays 0 until create has put the resource in the table and stored the id it got back.
  ResourceId rid = 0;
  std::string id;
  std::unique_ptr<GtkTray> tray;
  // The menu behind the entries on show, null when the tray has none. Clicks are matched against
  // its items and menu changes are redrawn from it, so it must be the same menu the tray was last
  // given.
  std::shared_ptr<sc::MenuNode> menu;
  bool icon_as_template = false;  // macOS only; kept so the page reads back what it set
  std::optional<std::string> temp_dir;
};

// The StatusNotifierItem menu is one level deep: the menu's entries that can be chosen.
std::vector<MenuEntry> entries_of(const std::shared_ptr<sc::MenuNode>& menu) {
  std::vector<MenuEntry> out;
  // No menu gives an empty list and no error, so callers can pass a null menu straight through.
  if (!menu) return out;
  for (const auto& item : menu->items()) {
    const auto kind = item->menu_kind();
    // The other kinds, nested menus among them, are passed over together with whatever they hold.
    if (kind != sc::MenuKind::Item && kind != sc::MenuKind::Check && kind != sc::MenuKind::Icon) continue;
    std::string label = item->text;
    // An entry is given just an id, a label and an enabled flag here, so the check mark has to be
    // part of the text: a checked "Mute" is sent as "✓ Mute". The item's own text is left alone.
    if (kind == sc::MenuKind::Check && item->checked) label = "\u2713 " + label;
    // The entry's id is the item's resource id in decimal, such as "17" for rid 17. The menu
    // callback in create compares against the same form, so the two must change together.
    out.push_back(MenuEntry{std::to_string(item->rid), label, item->enabled});
  }
  return out;
}

// These strings are part of the event the page receives, so renaming one changes what pages see.
// The return after the switch is reached only by a value outside the enumerators.
const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "Left";
    case MouseButton::Right:
      return "Right";
    case MouseButton::Middle:
      return "Middle";
  }
  return "Left";
}

// Gives the "type" field of the tray event. As in button_name, the switch has no default, which
// lets compilers warn when an enumerator is added without a name; the last return only serves
// values outside the enum.
const char* event_name(TrayIconEvent::Kind kind) {
  switch (kind) {
    case TrayIconEvent::Kind::Click:
      return "Click";
    case TrayIconEvent::Kind::DoubleClick:
      return "DoubleClick";
    case TrayIconEvent::Kind::Enter:
      return "Enter";
    case TrayIconEvent::Kind::Move:
      return "Move";
    case TrayIconEvent::Kind::Leave:
      return "Leave";
  }
  return "Click";
}

// Looks the tray up under the calling page. It also refuses a resource whose tray has been
// released, and the change handlers rely on that: they use `tray.tray` without a null check of
// their own.
Result<std::shared_ptr<TrayResource>> tray_of(CommandContext& c, const CommandCaller& caller, ResourceId rid) {
  auto found = c.resources.get<TrayResource>(CommandContext::page_of(caller), rid);
  if (!found) return found.error();
  if (!found.value()->tray) return make_error("tray icon " + std::to_string(rid) + " is gone");
  return found;
}

// Three outcomes: no rid is a success holding a null menu, a usable rid is a success holding the
// menu, and anything else is an error. Callers must test the Result first and then allow for the
// null pointer.
Result<std::shared_ptr<sc::MenuNode>> tray_menu(CommandContext& c, const CommandCaller& caller,
                                                const std::optional<ResourceId>& rid) {
  if (!rid) return std::shared_ptr<sc::MenuNode>();
  auto menu = c.resources.get<sc::MenuNode>(CommandContext::page_of(caller), *rid);
  if (!menu) return menu.error();
  // Single menu items are MenuNode resources as well, so finding one by type is not enough: the
  // rid of a check item would get this far and must be turned down.
  if (menu.value()->menu_kind() != sc::MenuKind::Menu)
    return make_error("resource " + std::to_string(*rid) + " is not a menu");
  return menu;
}

// No rid gives a default Image as a success. create replaces that with the window icon, while
// tray.set_icon hands the empty image on to the tray.
Result<Image> tray_icon(CommandContext& c, const CommandCaller& caller, const std::optional<ResourceId>& rid) {
  if (!rid) return Image{};
  auto image = c.resources.get<sc::ImageResource>(CommandContext::page_of(caller), *rid);
  if (!image) return image.error();
  return *image.value()->image;
}

// Trimmed and lower-cased, so "  tidewell " poses as "Tidewell" too.
std::string comparable(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space compares as empty, which not_the_applications treats as no
  // name at all.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string out(text.substr(first, last - first + 1));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values, and
  // bytes above 127 are negative where char is signed.
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// A page's tray must not look like the application's own: hosts list trays by id and title,
// and a copy with "Quit" and "Uninstall" entries would take the person's clicks.
Result<void> not_the_applications(const CommandContext& c, const std::optional<std::string>& text,
                                  std::string_view what) {
  // Title and tooltip are optional, and an absent one cannot be mistaken for anything.
  if (!text) return {};
  const auto wanted = comparable(*text);
  if (wanted.empty()) return {};
  // The list is copied so that the product name joins the comparison without being added to the
  // context's own list on every call.
  std::vector<std::string> taken = c.application_tray_names;
  taken.push_back(c.manifest->product_name);
  for (const auto& name : taken) {
    // Both sides go through comparable: with "My App" reserved, " MY app" becomes "my app" and is
    // refused. The error quotes the page's text as it was given.
    if (!comparable(name).empty() && comparable(name) == wanted) {
      return make_error("the tray " + std::string(what) + " \"" + *text + "\" belongs to the application");
    }
  }
  return {};
}

// A tray holds its icon twice, as RGBA and as the ARGB pixmap hosts read: both count against
// the window's image budget, so trays cannot hold pixels beside it.
std::size_t icon_weight(const Image& icon) { return icon.rgba.size() * 2; }

// Walks the resources of the calling page and skips those that are not trays, so another page's
// tray with the same id is not found. create refuses a duplicate id within a page, so there is at
// most one match; null means none.
std::shared_ptr<TrayResource> find_by_id(CommandContext& c, const CommandCaller& caller, const std::string& id) {
  for (const auto& [rid, resource] : c.resources.owned_by(CommandContext::page_of(caller))) {
    auto tray = std::dynamic_pointer_cast<TrayResource>(resource);
    if (tray && tray->id == id) return tray;
  }
  return nullptr;
}

// Runs all checks on the arguments before the tray is made, so a refused request shows no icon.
// Then the tray is created, its resource filled in, and the resource added to the table, which
// assigns the rid.
Result<json> create(CommandContext& c, const CommandCaller& caller, sc::TrayNewArgs& args, std::uint64_t serial) {
  // The limit is counted over the window, whereas ids have to be unique only within a page.
  if (c.resources.count_in_window(caller.window_label, TrayResource::kKind) >= sc::kMaxTraysPerWindow) {
    return make_error("this window's pages hold " + std::to_string(sc::kMaxTraysPerWindow) +
                      " tray icons already; remove some first");
  }
  // A page that names no id gets one from the counter, such as "tray-3". It goes through the same
  // duplicate check, because a page may have picked "tray-3" itself earlier.
  const std::string id = args.id.value_or("tray-" + std::to_string(serial));
  if (find_by_id(c, caller, id)) return make_error("this page has a tray icon with id \"" + id + "\" already");
  if (auto mine = not_the_applications(c, id, "id"); !mine) return mine.error();
  if (auto mine = not_the_applications(c, args.title, "title"); !mine) return mine.error();
  if (auto mine = not_the_applications(c, args.tooltip, "tooltip"); !mine) return mine.error();
  auto menu = tray_menu(c, caller, args.menu);
  if (!menu) return menu.error();
  auto image = tray_icon(c, caller, args.icon);
  if (!image) return image.error();
  // This looks at the argument and not at the pixels: only a request without an icon gets the
  // window's default one.
  if (!args.icon) image = c.manifest->default_window_icon;

  // The resource is made before the tray because the callbacks in the config need something to
  // refer to. Its fields are filled in once the tray exists.
  auto resource = std::make_shared<TrayResource>();
  const std::weak_ptr<TrayResource> weak_tray = resource;
  const std::weak_ptr<sc::EventHub> weak_hub = c.events;
  // Copied into the event callback, since `caller` is a reference that belongs to this command
  // while the callback runs much later.
  const PageKey owner = CommandContext::page_of(caller);

  TrayConfig config;
  config.id = id;
  config.tooltip = args.tooltip;
  config.title = args.title;
  config.icon = std::move(image).value();
  config.icon_as_template = args.icon_as_template;
  config.menu = entries_of(menu.value());
  config.menu_on_left_click = args.show_menu_on_left_click;
  // Runs when a menu entry is chosen. It reads the menu from the resource at that moment, so a
  // menu set later through tray.set_menu is the one searched. An entry that matches no item,
  // perhaps because it has since been removed, does nothing.
  config.on_menu_event = [weak_tray, weak_hub](Application&, const std::string& entry) {
    auto tray = weak_tray.lock();
    auto hub = weak_hub.lock();
    if (!tray || !hub || !tray->menu) return;
    for (const auto& item : tray->menu->items()) {
      if (std::to_string(item->rid) != entry) continue;
      if (item->menu_kind() == sc::MenuKind::Check) {
        // The item is flipped before the tray is redrawn and before the activation is announced,
        // so both work from the new state: an unchecked item is already checked when
        // announce_activation gets it.
        item->checked = !item->checked;
        if (tray->tray) (void)tray->tray->set_menu(entries_of(tray->menu));
      }
      announce_activation(*hub, *item);
      return;
    }
  };
  // Sends an icon event to the page that made the tray, and to no other. The rid is read when the
  // event happens, not captured, because it is not known yet when this callback is built. Button
  // and button state go along with every kind, Enter, Move and Leave included.
  config.on_icon_event = [weak_tray, weak_hub, owner](Application&, const TrayIconEvent& event) {
    auto tray = weak_tray.lock();
    auto hub = weak_hub.lock();
    if (!tray || !hub) return;
    (void)hub->emit_to_page(owner, kTrayEvent,
                            json{{"rid", tray->rid},
                                 {"id", tray->id},
                                 {"type", event_name(event.kind)},
                                 {"button", button_name(event.button)},
                                 {"buttonState", event.button_state == ButtonState::Down ? "Down" : "Up"}});
  };
  // Taken before the next statement moves the config, and the icon with it, away. A 32 by 32 icon
  // has 4096 bytes of RGBA and so weighs 8192.
  const std::size_t weight = icon_weight(config.icon);
  auto tray = create_gtk_tray(std::move(config), c.app);
  if (!tray) return tray.error();
  resource->id = id;
  resource->tray = std::move(tray).value();
  resource->menu = menu.value();
  resource->icon_as_template = args.icon_as_template;
  resource->temp_dir = args.temp_dir;
  // Adding can fail, for instance when the weight does not fit, so the resource is complete by now
  // apart from its rid.
  auto rid = c.resources.add(owner, resource, weight);
  if (!rid) return rid.error();  // the tray goes with `resource`
  resource->rid = rid.value();
  return json{{"rid", rid.value()}, {"id", id}};
}

// The part that differs between the setters: it gets a tray that is known to be live and the
// decoded arguments, and reports success or an error.
template <class Args>
using TrayChange = std::function<Result<void>(CommandContext&, const CommandCaller&, TrayResource&, Args&)>;

// Registers a setter: the command finds the tray by `args.rid`, runs `change` on it and answers
// null on success. Args must therefore have an `rid` member.
template <class Args>
void add_change(CommandMap& map, const Context& ctx, const std::string& name, Result<Args> (*decode)(const json&),
                TrayChange<Args> change) {
  add_command<Args>(
      map, ctx, name, decode,
      [change = std::move(change)](CommandContext& c, const CommandCaller& caller, Args& args) -> Result<json> {
        // This shared_ptr keeps the resource alive while `change` works on a plain reference to
        // it.
        auto tray = tray_of(c, caller, args.rid);
        if (!tray) return tray.error();
        if (auto changed = change(c, caller, *tray.value(), args); !changed) return changed.error();
        return json(nullptr);
      });
}

}  // namespace

// Puts the id, tooltip and title of an application tray on the list that not_the_applications
// reads. The list is consulted only when a page makes or changes a tray, so names have to be
// reserved before pages can do either.
void reserve_tray_names(CommandContext& context, const TrayConfig& config) {
  context.application_tray_names.push_back(config.id);
  if (config.tooltip) context.application_tray_names.push_back(*config.tooltip);
  if (config.title) context.application_tray_names.push_back(*config.title);
}

// Adds one further text to the same list. It is stored as given, since trimming and lower-casing
// happen at comparison.
void reserve_tray_name(CommandContext& context, std::string text) {
  context.application_tray_names.push_back(std::move(text));
}

void add_tray_commands(CommandMap& map, const Context& ctx) {
  // Trays show their menus, so menu changes rebuild them.
  ctx->menu_observers.emplace_back([weak = std::weak_ptr<CommandContext>(ctx)] {
    // The observer is stored inside the context itself, so it holds the context weakly; a
    // shared_ptr here would keep the context alive for good.
    auto c = weak.lock();
    if (!c) return;
    // The observer is not told which menu changed, so it goes through the resources of all pages
    // and redraws every tray that has a menu. A tray that fails to update does not stop the rest.
    for (const auto& resource : c->resources.all()) {
      auto tray = std::dynamic_pointer_cast<TrayResource>(resource);
      if (tray && tray->tray && tray->menu) (void)tray->tray->set_menu(entries_of(tray->menu));
    }
  });
  // One counter for all pages and windows served by this map, owned by the tray.new handler.
  auto serial = std::make_shared<std::uint64_t>(0);
  add_command<sc::TrayNewArgs>(map, ctx, "tray.new", sc::decode_tray_new,
                               [serial](CommandContext& c, const CommandCaller& caller, sc::TrayNewArgs& args) {
                                 // Counts up on every call that gets here, refused ones too, so
                                 // generated numbers may have gaps: if the second request is
                                 // turned down, the third still gets "tray-3".
                                 return create(c, caller, args, ++*serial);
                               });
  add_command<sc::TrayIdArgs>(map, ctx, "tray.get_by_id", sc::decode_tray_get_by_id,
                              [](CommandContext& c, const CommandCaller& caller, sc::TrayIdArgs& args) -> Result<json> {
                                auto tray = find_by_id(c, caller, args.id);
                                // An unknown id is answered with null, not an error, so a page can
                                // use this to ask whether a tray exists.
                                return tray ? json(tray->rid) : json(nullptr);
                              });
  add_command<sc::TrayIdArgs>(map, ctx, "tray.remove_by_id", sc::decode_tray_remove_by_id,
                              [](CommandContext& c, const CommandCaller& caller, sc::TrayIdArgs& args) -> Result<json> {
                                auto tray = find_by_id(c, caller, args.id);
                                // Removing a tray that is not there counts as success; null tells
                                // the page that nothing was closed, a number which resource was.
                                if (!tray) return json(nullptr);
                                const auto rid = tray->rid;
                                if (auto closed = c.resources.close(CommandContext::page_of(caller), rid); !closed) {
                                  return closed.error();
                                }
                                return json(rid);
                              });
  add_change<sc::TrayResourceArgs>(
      map, ctx, "tray.set_icon", sc::decode_tray_set_icon,
      [](CommandContext& c, const CommandCaller& caller, TrayResource& tray,
         sc::TrayResourceArgs& args) -> Result<void> {
        auto image = tray_icon(c, caller, args.value);
        if (!image) return image.error();
        // The new weight is claimed before the icon is changed, so an image that does not fit the
        // budget leaves the present icon in place.
        if (auto fits = c.resources.reweigh(CommandContext::page_of(caller), tray.rid, icon_weight(image.value()));
            !fits) {
          return fits.error();
        }
        return tray.tray->set_icon(image.value());
      });
  add_change<sc::TrayResourceArgs>(map, ctx, "tray.set_menu", sc::decode_tray_set_menu,
                                   [](CommandContext& c, const CommandCaller& caller, TrayResource& tray,
                                      sc::TrayResourceArgs& args) -> Result<void> {
                                     auto menu = tray_menu(c, caller, args.value);
                                     if (!menu) return menu.error();
                                     // The tray takes the new entries first, and the menu is
                                     // remembered only if that worked. After a failure, clicks are
                                     // still matched against the earlier menu.
                                     if (auto set = tray.tray->set_menu(entries_of(menu.value())); !set)
                                       return set.error();
                                     tray.menu = menu.value();
                                     return {};
                                   });
  add_change<sc::TrayTextArgs>(map, ctx, "tray.set_tooltip", sc::decode_tray_set_tooltip,
                               [](CommandContext& c, const CommandCaller&, TrayResource& tray, sc::TrayTextArgs& args) {
                                 // The same check as in create; without it a page could make a
                                 // tray under a harmless name and rename it afterwards.
                                 if (auto mine = not_the_applications(c, args.value, "tooltip"); !mine) return mine;
                                 tray.tray->set_tooltip(args.value);
                                 return Result<void>{};
                               });
  add_change<sc::TrayTextArgs>(map, ctx, "tray.set_title", sc::decode_tray_set_title,
                               [](CommandContext& c, const CommandCaller&, TrayResource& tray, sc::TrayTextArgs& args) {
                                 if (auto mine = not_the_applications(c, args.value, "title"); !mine) return mine;
                                 tray.tray->set_title(args.value);
                                 return Result<void>{};
                               });
  // The icon travels to the host as pixels over D-Bus, so no temporary files are written; the
  // folder is kept for backends that need one.
  add_change<sc::TrayTextArgs>(map, ctx, "tray.set_temp_dir", sc::decode_tray_set_temp_dir,
                               [](CommandContext&, const CommandCaller&, TrayResource& tray, sc::TrayTextArgs& args) {
                                 tray.temp_dir = args.value;
                                 return Result<void>{};
                               });
  add_change<sc::TrayFlagArgs>(map, ctx, "tray.set_visible", sc::decode_tray_set_visible,
                               [](CommandContext&, const CommandCaller&, TrayResource& tray, sc::TrayFlagArgs& args) {
                                 tray.tray->set_visible(args.value);
                                 return Result<void>{};
                               });
  // Template images are a macOS notion (monochrome, tinted by the menu bar).
  add_change<sc::TrayFlagArgs>(map, ctx, "tray.set_icon_as_template", sc::decode_tray_set_icon_as_template,
                               [](CommandContext&, const CommandCaller&, TrayResource& tray, sc::TrayFlagArgs& args) {
                                 // Only recorded on the resource; the running tray is not touched.
                                 tray.icon_as_template = args.value;
                                 return Result<void>{};
                               });
  add_change<sc::TrayFlagArgs>(map, ctx, "tray.set_show_menu_on_left_click",
                               sc::decode_tray_set_show_menu_on_left_click,
                               [](CommandContext&, const CommandCaller&, TrayResource& tray, sc::TrayFlagArgs& args) {
                                 tray.tray->set_menu_on_left_click(args.value);
                                 return Result<void>{};
                               });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
