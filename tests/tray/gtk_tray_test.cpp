// The StatusNotifierItem and its menu on a real (private) session bus, read and clicked the
// way a tray host does it.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_icon.hpp"
#include "shell/gtk/tray/gtk_tray.hpp"
#include "shell/gtk/tray/lasting_tray.hpp"
#include "shell/gtk/tray/tray_bus.hpp"
#include "shell/gtk/tray_handle.hpp"
#include "shell/gtk/ui_dispatcher.hpp"
#include "support/in_memory_shell.hpp"
#include "support/main_loop.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/tray_host.hpp"
#include "support/tray_menu.hpp"
#include "window_policy/main_window_rules.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;
using shell::gtk::create_gtk_tray;
using shell::gtk::GtkTray;
using shell::gtk::LastingTray;
using testing::InMemoryApplication;
using testing::run_for;
using testing::run_until;
using testing::StatusNotifierWatcher;
using testing::TrayHost;

// The item as a host knows it from the watcher: the shared connection's name and the path.
std::string item_of(const GtkTray& tray) { return tray.unique_bus_name() + tray.item_path(); }

// Whether `path` of `bus_name` has an object with `interface` exported, as introspection shows.
// Calls to a path can be refused either way; only this tells an object left on the bus.
bool exports(const TrayHost& host, const std::string& bus_name, const std::string& path, const char* interface) {
  auto reply = host.call(bus_name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
  if (!reply.ok()) return false;
  const gchar* xml = nullptr;
  g_variant_get(reply.value().get(), "(&s)", &xml);
  return std::string_view(xml).find(std::string("<interface name=\"") + interface + "\"") != std::string_view::npos;
}

// The UI thread of these tests: it owns the default main context, as the GTK loop does.
class UiThread : public ::testing::Test {
 protected:
  // Fails when another thread already owns the default context. Sources attached to that context
  // are dispatched by its owner, so bus replies and handlers run on the test's thread.
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(nullptr)); }
  void TearDown() override {
    run_for(std::chrono::milliseconds(20));  // let late replies and closes finish
    g_main_context_release(nullptr);
  }
};

class GtkTrayOnBus : public UiThread {
 protected:
  std::shared_ptr<InMemoryApplication> app = std::make_shared<InMemoryApplication>();
  std::vector<std::string> menu_events;
  std::vector<TrayIconEvent> icon_events;
  std::optional<TrayHost> host;

  void SetUp() override {
    // This override hides the base one, so the main context has to be acquired by an explicit
    // call; the inherited TearDown releases it.
    UiThread::SetUp();
    auto connected = TrayHost::connect();
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    host.emplace(std::move(connected).value());
  }

  // The default tray of these tests. A test changes the returned copy before passing it to
  // make_tray; the handlers capture the fixture, so events end up in menu_events and icon_events.
  shell::TrayConfig config() {
    shell::TrayConfig c;
    c.id = "main-tray";
    c.tooltip = "Tidewell Agent";
    c.icon = default_window_icon();
    c.menu = window_policy::menu_entries();
    c.menu_on_left_click = false;
    c.on_menu_event = [this](shell::Application& handle, const std::string& id) {
      // The handler must be given the very application that make_tray's provider returns, not
      // another handle.
      EXPECT_EQ(&handle, app.get());
      menu_events.push_back(id);
    };
    c.on_icon_event = [this](shell::Application&, const TrayIconEvent& event) { icon_events.push_back(event); };
    return c;
  }

  // Whether the tray's well-known name is on the bus, owned by its connection.
  [[nodiscard]] bool named(const GtkTray& tray) const {
    auto owner = host->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                            g_variant_new("(s)", tray.bus_name().c_str()), "(s)");
    if (!owner.ok()) return false;
    const gchar* unique = nullptr;
    g_variant_get(owner.value().get(), "(&s)", &unique);
    return unique == tray.unique_bus_name();
  }

  // A tray whose name the bus has given it (asked for, not waited for, by the tray itself).
  std::unique_ptr<GtkTray> make_tray(shell::TrayConfig c) {
    auto created = create_gtk_tray(std::move(c), [this] { return std::static_pointer_cast<shell::Application>(app); });
    EXPECT_TRUE(created.ok()) << created.error().message;
    if (!created.ok()) return nullptr;
    auto tray = std::move(created).value();
    EXPECT_TRUE(run_until([&] { return named(*tray); })) << tray->bus_name() << " is not the tray's";
    return tray;
  }
};

TEST_F(GtkTrayOnBus, HostsReadTheItemsIdentity) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  // The name ends in the process id and a counter that starts above zero and has no leading zeros,
  // such as org.kde.StatusNotifierItem-1234-1.
  EXPECT_TRUE(std::regex_match(
      tray->bus_name(), std::regex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[1-9][0-9]*")))
      << tray->bus_name();
  EXPECT_TRUE(g_variant_is_object_path(tray->item_path().c_str())) << tray->item_path();
  const std::string name = item_of(*tray);
  auto names = host->items(getpid());
  ASSERT_TRUE(names.ok()) << names.error().message;
  EXPECT_EQ(names.value(), std::vector<std::string>{name});

  // The "?" fallback makes a failed read differ from each expected value, including the empty
  // string expected for IconName.
  EXPECT_EQ(host->item_string(name, "Id").value_or("?"), "main-tray");
  EXPECT_EQ(host->item_string(name, "Category").value_or("?"), "ApplicationStatus");
  EXPECT_EQ(host->item_string(name, "Status").value_or("?"), "Active");
  EXPECT_EQ(host->item_string(name, "IconName").value_or("?"), "");
  // No text beside the icon, but hosts that list items by title get a readable one.
  EXPECT_EQ(host->item_string(name, "Title").value_or("?"), "Tidewell Agent");
  // Goes with menu_on_left_click being false in config(): the item must not claim that it is
  // nothing but a menu.
  auto item_is_menu = host->item_bool(name, "ItemIsMenu");
  ASSERT_TRUE(item_is_menu.ok()) << item_is_menu.error().message;
  EXPECT_FALSE(item_is_menu.value());
  auto menu_path = host->item_string(name, "Menu");
  ASSERT_TRUE(menu_path.ok()) << menu_path.error().message;
  EXPECT_EQ(menu_path.value(), tray->menu_path());
  EXPECT_TRUE(g_variant_is_object_path(menu_path.value().c_str()));
  // "/" is itself a valid object path, so the check above would accept it.
  EXPECT_NE(menu_path.value(), "/");

  auto tip = host->tooltip(name);
  ASSERT_TRUE(tip.ok()) << tip.error().message;
  EXPECT_EQ(tip.value().title, "Tidewell Agent");
  EXPECT_EQ(tip.value().description, "");
  EXPECT_EQ(tip.value().icon_name, "");
}

TEST_F(GtkTrayOnBus, IconPixmapIsTheIconAsNetworkOrderArgb) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  auto pixmaps = host->icon_pixmaps(item_of(*tray));
  ASSERT_TRUE(pixmaps.ok()) << pixmaps.error().message;
  ASSERT_EQ(pixmaps.value().size(), 1U);
  const auto& pixmap = pixmaps.value().front();
  EXPECT_EQ(pixmap.width, 32);
  EXPECT_EQ(pixmap.height, 32);
  const auto& rgba = default_window_icon().rgba;
  // Both sides hold 32 * 32 * 4 = 4096 bytes. The size is checked first so that a truncated pixmap
  // is told apart from wrongly ordered channels.
  ASSERT_EQ(pixmap.argb.size(), rgba.size());
  EXPECT_TRUE(pixmap.argb == testing::expected_argb(rgba));
}

TEST_F(GtkTrayOnBus, DistinctPixelKeepsItsChannels) {
  auto c = config();
  c.icon.rgba.assign(32U * 32U * 4U, 0);
  // The offset is (96 + 5) * 4 = 404, so the pixel fills bytes 404 to 407. The other pixels are
  // zero and the four values differ, so both a shifted pixel and swapped channels show up.
  const std::size_t pixel = (3 * 32 + 5) * 4;  // row 3, column 5
  c.icon.rgba[pixel] = 0x11;
  c.icon.rgba[pixel + 1] = 0x22;
  c.icon.rgba[pixel + 2] = 0x33;
  c.icon.rgba[pixel + 3] = 0x44;
  auto tray = make_tray(std::move(c));
  ASSERT_TRUE(tray);
  auto pixmaps = host->icon_pixmaps(item_of(*tray));
  ASSERT_TRUE(pixmaps.ok()) << pixmaps.error().message;
  const auto& argb = pixmaps.value().at(0).argb;
  EXPECT_EQ(std::vector<std::uint8_t>(argb.begin() + pixel, argb.begin() + pixel + 4),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
}

TEST_F(GtkTrayOnBus, MenuLayoutListsTheEntriesInOrder) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  auto menu = host->menu(item_of(*tray));
  ASSERT_TRUE(menu.ok()) << menu.error().message;
  const auto& root = menu.value().root;
  EXPECT_EQ(root.id, 0);
  ASSERT_EQ(root.children.size(), testing::kTrayMenu.size());
  std::vector<std::int32_t> ids;
  for (std::size_t i = 0; i < testing::kTrayMenu.size(); ++i) {
    const auto& item = root.children[i];
    EXPECT_EQ(item.label, testing::kTrayMenu.at(i).label);
    EXPECT_TRUE(item.enabled);
    EXPECT_TRUE(item.visible);
    EXPECT_EQ(item.type, "standard");  // no separators
    EXPECT_TRUE(item.children.empty());
    ids.push_back(item.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "menu ids must be distinct";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0) << "0 is the root";
}

TEST_F(GtkTrayOnBus, ClickingEachEntryDeliversItsIdentifier) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  for (const auto label :
       {testing::kQuitLabel, testing::kShowWindowLabel, testing::kUninstallLabel, testing::kHideWindowLabel}) {
    auto clicked = host->click_menu_label(item_of(*tray), std::string(label));
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
  }
  EXPECT_EQ(menu_events, (std::vector<std::string>{"quit", "show", "uninstall", "hide"}));
  EXPECT_TRUE(icon_events.empty());
}

TEST_F(GtkTrayOnBus, OnlyClickEventsOnKnownItemsCount) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const auto& name = item_of(*tray);
  auto quit = host->menu_item_id(name, std::string(testing::kQuitLabel));
  ASSERT_TRUE(quit.ok()) << quit.error().message;
  auto menu_path = host->item_string(name, "Menu").value_or("");
  for (const char* event : {"hovered", "opened", "closed", "Clicked"}) {
    auto sent = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", quit.value(), event, g_variant_new_int32(0), 0U), "()");
    EXPECT_TRUE(sent.ok()) << event;
  }
  auto on_root = host->click_menu_item(name, 0);
  EXPECT_TRUE(on_root.ok());
  auto unknown = host->click_menu_item(name, 4242);
  EXPECT_FALSE(unknown.ok());
  EXPECT_TRUE(menu_events.empty());

  // A batch: known clicks are delivered in order, unknown ids are reported back.
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  auto show = host->menu_item_id(name, std::string(testing::kShowWindowLabel)).value_or(-1);
  g_variant_builder_add(&events, "(isvu)", show, "clicked", g_variant_new_int32(0), 0U);
  g_variant_builder_add(&events, "(isvu)", 4242, "clicked", g_variant_new_int32(0), 0U);
  g_variant_builder_add(&events, "(isvu)", quit.value(), "clicked", g_variant_new_int32(0), 0U);
  auto group = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "EventGroup",
                          g_variant_new("(a(isvu))", &events), "(ai)");
  ASSERT_TRUE(group.ok()) << group.error().message;
  GVariant* id_errors = g_variant_get_child_value(group.value().get(), 0);
  gsize count = 0;
  const auto* bad = static_cast<const gint32*>(g_variant_get_fixed_array(id_errors, &count, sizeof(gint32)));
  EXPECT_EQ(std::vector<gint32>(bad, bad + count), std::vector<gint32>{4242});
  g_variant_unref(id_errors);
  EXPECT_EQ(menu_events, (std::vector<std::string>{"show", "quit"}));
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<gint32> int_list(GVariant* reply, std::size_t child) {
  const glib::Variant list(g_variant_get_child_value(reply, child));
  gsize count = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(list.get(), &count, sizeof(gint32)));
  return {ids, ids + count};
}

// Another process on the bus asks for the properties of 1.5 million ids and a hundred
// thousand names, and clicks one entry three hundred times in one group: each reply is
// bounded by the menu's size and each entry is clicked once.
TEST_F(GtkTrayOnBus, GroupCallsAreBoundedByTheMenusSize) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const auto& name = item_of(*tray);
  const auto menu_path = host->item_string(name, "Menu").value_or("");
  const auto uninstall = host->menu_item_id(name, window_policy::menu_entries()[2].label);
  ASSERT_TRUE(uninstall.ok()) << uninstall.error().message;

  std::vector<gint32> ids;
  for (gint32 i = 0; i < 1'500'000; ++i) ids.push_back(i % 3 == 0 ? uninstall.value() : (i % 3 == 1 ? 1 : 100 + i));
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (int i = 0; i < 100'000; ++i) g_variant_builder_add(&names, "s", i % 2 == 0 ? "label" : "no-such-property");
  const long before = peak_resident_kib();
  auto group = host->call(
      tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "GetGroupProperties",
      g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32)),
                    g_variant_builder_end(&names)),
      "(a(ia{sv}))");
  ASSERT_TRUE(group.ok()) << group.error().message;
  const glib::Variant entries(g_variant_get_child_value(group.value().get(), 0));
  ASSERT_EQ(g_variant_n_children(entries.get()), 2U);  // each known id once, unknown ones left out
  for (gsize i = 0; i < 2; ++i) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(entries.get(), i, "(i@a{sv})", &id, &properties);
    const glib::Variant owner(properties);
    EXPECT_EQ(id, i == 0 ? uninstall.value() : 1);
    EXPECT_EQ(g_variant_n_children(properties), 1U);  // only "label" of all the names asked for
  }
  // The call's own 6 MB arrive whole; nothing is built per id.
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024);

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  for (int i = 0; i < 300; ++i) {
    g_variant_builder_add(&events, "(isvu)", uninstall.value(), "clicked", g_variant_new_int32(0), 0U);
  }
  for (gint32 i = 0; i < 10'000; ++i)
    g_variant_builder_add(&events, "(isvu)", 5000 + i, "clicked", g_variant_new_int32(0), 0U);
  auto clicked = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "EventGroup",
                            g_variant_new("(a(isvu))", &events), "(ai)");
  ASSERT_TRUE(clicked.ok()) << clicked.error().message;
  const auto id_errors = int_list(clicked.value().get(), 0);
  EXPECT_EQ(id_errors.size(), 16U);
  EXPECT_EQ(id_errors.front(), 5000);
  EXPECT_EQ(menu_events, std::vector<std::string>{"uninstall"});

  // AboutToShowGroup reports unknown ids within the same bound.
  std::vector<gint32> unknown(100'000, 77);
  auto shown = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "AboutToShowGroup",
                          g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unknown.data(),
                                                                           unknown.size(), sizeof(gint32))),
                          "(aiai)");
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  EXPECT_EQ(int_list(shown.value().get(), 1).size(), 16U);

  // Still answering.
  auto layout_id = host->menu_item_id(name, std::string(testing::kQuitLabel));
  ASSERT_TRUE(layout_id.ok()) << layout_id.error().message;
  ASSERT_TRUE(host->click_menu_item(name, layout_id.value()).ok());
  EXPECT_EQ(menu_events, (std::vector<std::string>{"uninstall", "quit"}));
}

// Another process that takes the predictable names ahead of the tray does not stop it: the
// tray falls back to a name with a random part and works as before.
TEST_F(GtkTrayOnBus, ATakenNameFallsBackToOneNobodyCanGuess) {
  auto first = make_tray(config());
  ASSERT_TRUE(first);
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  const unsigned serial = static_cast<unsigned>(std::stoul(first->bus_name().substr(prefix.size())));
  for (unsigned n = serial + 1; n <= serial + 3; ++n) {
    auto taken = host->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                            g_variant_new("(su)", (prefix + std::to_string(n)).c_str(), 4U), "(u)");
    ASSERT_TRUE(taken.ok()) << taken.error().message;
  }
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i) {
    auto tray = make_tray(config());
    ASSERT_TRUE(tray);
    EXPECT_TRUE(
        std::regex_match(tray->bus_name(), std::regex(prefix + std::to_string(serial + 1 + i) + "-x[0-9a-f]{16}")))
        << tray->bus_name();
    names.insert(tray->bus_name().substr(tray->bus_name().rfind('-')));
    auto owner = host->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                            g_variant_new("(s)", tray->bus_name().c_str()), "(s)");
    ASSERT_TRUE(owner.ok()) << owner.error().message;
    const gchar* unique = nullptr;
    g_variant_get(owner.value().get(), "(&s)", &unique);
    EXPECT_EQ(unique, tray->unique_bus_name());
    EXPECT_EQ(host->item_string(item_of(*tray), "Id").value_or("?"), "main-tray");
  }
  EXPECT_EQ(names.size(), 2U) << "the random parts differ";
}

// The bus may drop the tray's connection (a flood from another process can make it); the
// application's own icon comes back on a new connection and answers as before, again and again.
// Between the two no host shows it, and the window rules hear so (closing must not hide the
// window where nothing brings it back).
TEST_F(GtkTrayOnBus, TheApplicationsTrayComesBackAfterItsConnectionCloses) {
  using shell::TrayHostState;
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  std::vector<TrayHostState> news;
  auto c = config();
  c.on_host_change = [&](shell::Application&, TrayHostState state) { news.push_back(state); };
  auto created =
      LastingTray::create(std::move(c), [this] { return std::static_pointer_cast<shell::Application>(app); });
  ASSERT_TRUE(created.ok()) << created.error().message;
  const auto& lasting = *created.value();
  ASSERT_TRUE(run_until([&] { return lasting.current() != nullptr; }));
  std::vector<TrayHostState> expected{TrayHostState::Present};
  ASSERT_TRUE(run_until([&] { return news == expected; })) << news.size();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(lasting.current(), nullptr);
    const std::string before = lasting.current()->unique_bus_name();
    ASSERT_TRUE(g_dbus_connection_close_sync(lasting.current()->connection(), nullptr, nullptr));
    ASSERT_TRUE(
        run_until([&] { return lasting.current() != nullptr && lasting.current()->unique_bus_name() != before; },
                  std::chrono::seconds(20)));
    expected.insert(expected.end(), {TrayHostState::Absent, TrayHostState::Present});
    EXPECT_TRUE(run_until([&] { return news == expected; })) << news.size();
    const std::string name = item_of(*lasting.current());
    auto items = host->items(getpid());
    ASSERT_TRUE(items.ok()) << items.error().message;
    EXPECT_NE(std::find(items.value().begin(), items.value().end(), name), items.value().end());
    auto quit = host->menu_item_id(name, std::string(testing::kQuitLabel));
    ASSERT_TRUE(quit.ok()) << quit.error().message;
    menu_events.clear();
    ASSERT_TRUE(host->click_menu_item(name, quit.value()).ok());
    ASSERT_TRUE(run_until([&] { return !menu_events.empty(); }));
    EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});
  }
}

// Closes the tray's connection each time it comes back, for `window`; how many times it came back.
int reconnections_while_dropped(const LastingTray& lasting, std::chrono::milliseconds window) {
  int back = 0;
  std::string last = lasting.current() != nullptr ? lasting.current()->unique_bus_name() : "";
  const auto end = std::chrono::steady_clock::now() + window;
  if (lasting.current() != nullptr)
    (void)g_dbus_connection_close_sync(lasting.current()->connection(), nullptr, nullptr);
  (void)run_until(
      [&] {
        if (lasting.current() != nullptr && lasting.current()->unique_bus_name() != last) {
          back += 1;
          last = lasting.current()->unique_bus_name();
          (void)g_dbus_connection_close_sync(lasting.current()->connection(), nullptr, nullptr);
        }
        return std::chrono::steady_clock::now() >= end;
      },
      window + std::chrono::seconds(5));
  return back;
}

// A bus that drops each connection soon after it is made gets ever fewer tries; one that kept
// a connection a while is tried again quickly. Short timings here, the shipped ones in
// reliability_faults_Bus.
TEST_F(GtkTrayOnBus, PausesGrowAcrossShortConnectionsAndStartOverAfterOneThatLasted) {
  using std::chrono::milliseconds;
  shell::gtk::LastingTrayTimings timings;
  timings.first_delay = milliseconds(100);
  timings.max_delay = milliseconds(6400);
  timings.settled_after = milliseconds(1500);
  auto created = LastingTray::create(
      config(), [this] { return std::static_pointer_cast<shell::Application>(app); }, timings);
  ASSERT_TRUE(created.ok()) << created.error().message;
  const auto& lasting = *created.value();
  ASSERT_TRUE(run_until([&] { return lasting.current() != nullptr; }));

  // Pauses of 0.1, 0.2, 0.4, 0.8 and 1.6 s: four tries in three seconds, not one every 0.1 s.
  const milliseconds window(3000);
  const int dropped = reconnections_while_dropped(lasting, window);
  EXPECT_GE(dropped, 2);
  EXPECT_LE(dropped, 6) << "the pause did not grow across connections that were dropped at once";

  // Back, then kept past the settling time: the pauses start over.
  ASSERT_TRUE(run_until([&] { return lasting.current() != nullptr; }, std::chrono::seconds(20)));
  run_for(timings.settled_after + milliseconds(300));
  ASSERT_NE(lasting.current(), nullptr);
  const int after_settled = reconnections_while_dropped(lasting, window);
  EXPECT_GE(after_settled, 3) << "a connection that lasted did not start the pauses over";
  EXPECT_LE(after_settled, 6);
}

// A socket that accepts connections and reads what comes, never answering: what a hostile
// "bus" does to hold a client that waits for its authentication.
class SilentBus {
 public:
  SilentBus() {
    char pattern[] = "/tmp/silent-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_ + "/bus";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
      return;
    }
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentBus() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;
  SilentBus(SilentBus&&) = delete;
  SilentBus& operator=(SilentBus&&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] int accepted() const { return accepted_; }
  [[nodiscard]] int open() const { return open_; }
  // Connections the client itself closed (it gave up), not the server.
  [[nodiscard]] int closed_by_client() const { return closed_by_client_; }

 private:
  // Holds every connection for at most this long, so that a client that waits for ever
  // still ends (and the test with it).
  static constexpr auto kHold = std::chrono::seconds(8);

  void serve() {
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> clients;
    while (!stopping_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& client : clients) fds.push_back({client.first, POLLIN, 0});
      (void)::poll(fds.data(), fds.size(), 50);
      if ((fds[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients.emplace_back(fd, std::chrono::steady_clock::now());
          accepted_ += 1;
          open_ += 1;
        }
      }
      for (std::size_t i = clients.size(); i-- > 0;) {
        char buffer[512];
        bool gone = false;
        if ((fds.size() > i + 1) && (fds[i + 1].revents & (POLLIN | POLLHUP)) != 0) {
          gone = ::read(clients[i].first, buffer, sizeof buffer) <= 0;
          if (gone) closed_by_client_ += 1;
        }
        if (!gone && std::chrono::steady_clock::now() - clients[i].second < kHold) continue;
        ::close(clients[i].first);
        open_ -= 1;
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (const auto& client : clients) ::close(client.first);
  }

  std::string folder_;
  std::string address_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> closed_by_client_{0};
};

// The bus's address for as long as the object lives.
class BusAddress {
 public:
  explicit BusAddress(const std::string& address) {
    if (const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = saved;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddress() {
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  BusAddress(const BusAddress&) = delete;
  BusAddress& operator=(const BusAddress&) = delete;
  BusAddress(BusAddress&&) = delete;
  BusAddress& operator=(BusAddress&&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The tray's tries go on beside the UI thread, which keeps running its main loop while the bus
// keeps silent, and each try ends by its timeout, not when the bus lets go.
TEST_F(GtkTrayOnBus, ASilentBusFreezesNothingAndEachTryEndsInItsTime) {
  SilentBus silent;
  ASSERT_FALSE(silent.address().empty());
  const BusAddress swapped(silent.address());
  std::vector<shell::TrayHostState> news;
  auto c = config();
  c.on_host_change = [&](shell::Application&, shell::TrayHostState state) { news.push_back(state); };
  shell::gtk::LastingTrayTimings timings;
  timings.first_delay = std::chrono::milliseconds(100);
  timings.connect_timeout = std::chrono::milliseconds(1000);

  // The UI thread's own work, and whether any of it ran while the bus held a try.
  struct Ticks {
    SilentBus* bus = nullptr;
    int while_held = 0;
  } ticks{&silent};
  const auto remove_source = [](const guint* id) { g_source_remove(*id); };
  const guint ticker = g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* t = static_cast<Ticks*>(data);
        if (t->bus->open() > 0) t->while_held += 1;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  const std::unique_ptr<const guint, decltype(remove_source)> ticking(&ticker, remove_source);
  auto created = LastingTray::create(
      std::move(c), [this] { return std::static_pointer_cast<shell::Application>(app); }, timings);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(run_until([&] { return silent.closed_by_client() >= 2; }, std::chrono::seconds(20)))
      << "the tray did not give up its tries on the silent bus (" << silent.closed_by_client() << ")";
  EXPECT_GT(ticks.while_held, 0) << "the UI thread stood still while the bus held a try";
  EXPECT_GE(silent.accepted(), 2);
  EXPECT_EQ(created.value()->current(), nullptr);
  EXPECT_EQ(news, std::vector<shell::TrayHostState>{shell::TrayHostState::Absent}) << "no host can show the icon";

  // A page's tray meanwhile does not connect on the UI thread: it is refused at once.
  const int accepted = silent.accepted();
  auto page_tray = create_gtk_tray(config(), [this] { return std::static_pointer_cast<shell::Application>(app); });
  EXPECT_FALSE(page_tray.ok());
  EXPECT_EQ(silent.accepted(), accepted) << "the page's tray connected on the UI thread";
}

TEST_F(GtkTrayOnBus, MenuAnswersPropertyQueries) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const auto& name = item_of(*tray);
  auto menu_path = host->item_string(name, "Menu").value_or("");
  auto uninstall = host->menu_item_id(name, std::string(testing::kUninstallLabel));
  ASSERT_TRUE(uninstall.ok()) << uninstall.error().message;

  auto label = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "GetProperty",
                          g_variant_new("(is)", uninstall.value(), "label"), "(v)");
  ASSERT_TRUE(label.ok()) << label.error().message;
  GVariant* value = nullptr;
  g_variant_get(label.value().get(), "(v)", &value);
  EXPECT_EQ(std::string_view(g_variant_get_string(value, nullptr)), testing::kUninstallLabel);
  g_variant_unref(value);

  auto group = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "GetGroupProperties",
                          g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, 4),
                                        g_variant_new_strv(nullptr, 0)),
                          "(a(ia{sv}))");
  ASSERT_TRUE(group.ok()) << group.error().message;
  GVariant* entries = g_variant_get_child_value(group.value().get(), 0);
  EXPECT_EQ(g_variant_n_children(entries), 5U);  // the root and four entries
  g_variant_unref(entries);

  auto about = host->call(tray->unique_bus_name(), menu_path, "com.canonical.dbusmenu", "AboutToShow",
                          g_variant_new("(i)", 0), "(b)");
  ASSERT_TRUE(about.ok()) << about.error().message;
  gboolean need_update = TRUE;
  g_variant_get(about.value().get(), "(b)", &need_update);
  EXPECT_FALSE(need_update);

  auto version = host->call(tray->unique_bus_name(), menu_path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), "(v)");
  ASSERT_TRUE(version.ok()) << version.error().message;
  GVariant* v = nullptr;
  g_variant_get(version.value().get(), "(v)", &v);
  EXPECT_GE(g_variant_get_uint32(v), 3U);
  g_variant_unref(v);
}

TEST_F(GtkTrayOnBus, UnderscoresInLabelsAreNotMnemonics) {
  auto c = config();
  // Each entry is an id, a label and whether it is enabled; the second one is disabled for the
  // click test below.
  c.menu = {{"a", "Save_as", true}, {"b", "Off", false}};
  auto tray = make_tray(std::move(c));
  ASSERT_TRUE(tray);
  auto menu = host->menu(item_of(*tray));
  ASSERT_TRUE(menu.ok()) << menu.error().message;
  ASSERT_EQ(menu.value().root.children.size(), 2U);
  // In menu labels on the bus a single underscore marks the access key, so a literal one is
  // doubled: "Save_as" travels as "Save__as", and a host that decodes it shows "Save_as" again.
  EXPECT_EQ(menu.value().root.children[0].label, "Save__as");
  EXPECT_EQ(testing::shown_label(menu.value().root.children[0].label), "Save_as");
  EXPECT_FALSE(menu.value().root.children[1].enabled);
  // A disabled entry cannot be activated.
  ASSERT_TRUE(host->click_menu_item(item_of(*tray), menu.value().root.children[1].id).ok());
  // Both clicks are answered without an error, so the difference shows only in menu_events:
  // nothing for the disabled "b", one event for "a".
  ASSERT_TRUE(host->click_menu_item(item_of(*tray), menu.value().root.children[0].id).ok());
  EXPECT_EQ(menu_events, std::vector<std::string>{"a"});
}

// One method a host can call on the item and the button it must be reported as; no button means
// that the call must produce no icon event.
struct ClickCase {
  const char* method;
  std::optional<MouseButton> button;
  // GoogleTest finds this through argument-dependent lookup and prints the method name in failures
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.method; }
};

// Combines the bus fixture with a parameter, so TEST_P bodies can use both the host and
// GetParam().
class GtkTrayClicks : public GtkTrayOnBus, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(GtkTrayClicks, HostClicksArriveAsPressThenRelease) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const auto& c = GetParam();
  // Scroll takes a distance and an orientation, while the three click methods take the x and y of
  // the pointer. The wrong signature would be refused before any handler was reached.
  GVariant* args =
      std::string_view(c.method) == "Scroll" ? g_variant_new("(is)", 120, "vertical") : g_variant_new("(ii)", 10, 20);
  auto sent =
      host->call(tray->unique_bus_name(), tray->item_path(), "org.kde.StatusNotifierItem", c.method, args, "()");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  if (!c.button) {
    EXPECT_TRUE(icon_events.empty());
    return;
  }
  // One call on the bus stands for a whole click, so it must produce two events. The count is
  // fatal because both elements are indexed below.
  ASSERT_EQ(icon_events.size(), 2U);
  for (const auto& event : icon_events) {
    EXPECT_EQ(event.kind, TrayIconEvent::Kind::Click);
    EXPECT_EQ(event.button, *c.button);
  }
  EXPECT_EQ(icon_events[0].button_state, ButtonState::Down);
  EXPECT_EQ(icon_events[1].button_state, ButtonState::Up);
  EXPECT_TRUE(menu_events.empty());
}

// The last argument names each case after its method, so a single one can be selected, for example
// Methods/GtkTrayClicks.HostClicksArriveAsPressThenRelease/Scroll.
INSTANTIATE_TEST_SUITE_P(Methods, GtkTrayClicks,
                         ::testing::Values(ClickCase{"Activate", MouseButton::Left},
                                           ClickCase{"SecondaryActivate", MouseButton::Middle},
                                           ClickCase{"ContextMenu", MouseButton::Right},
                                           ClickCase{"Scroll", std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.method); });

TEST_F(GtkTrayOnBus, ThrowingHandlersDoNotBreakTheItem) {
  auto c = config();
  int calls = 0;
  c.on_menu_event = [&calls](shell::Application&, const std::string&) {
    ++calls;
    throw std::runtime_error("handler failed");
  };
  c.on_icon_event = [&calls](shell::Application&, const TrayIconEvent&) {
    ++calls;
    throw 42;
  };
  auto tray = make_tray(std::move(c));
  ASSERT_TRUE(tray);
  ASSERT_TRUE(host->activate(item_of(*tray)).ok());
  ASSERT_TRUE(host->click_menu_label(item_of(*tray), std::string(testing::kQuitLabel)).ok());
  ASSERT_TRUE(host->click_menu_label(item_of(*tray), std::string(testing::kQuitLabel)).ok());
  EXPECT_EQ(calls, 4);
}

TEST_F(GtkTrayOnBus, WithoutAnApplicationHandlersAreNotCalled) {
  auto created = create_gtk_tray(config(), [] { return std::shared_ptr<shell::Application>(); });
  ASSERT_TRUE(created.ok()) << created.error().message;
  const auto name = item_of(*created.value());
  ASSERT_TRUE(host->activate(name).ok());
  ASSERT_TRUE(host->click_menu_label(name, std::string(testing::kQuitLabel)).ok());
  EXPECT_TRUE(icon_events.empty());
  EXPECT_TRUE(menu_events.empty());
}

TEST_F(GtkTrayOnBus, ChangesAreAnnouncedToHosts) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  std::vector<std::string> signals;
  const guint subscription = g_dbus_connection_signal_subscribe(
      host->connection(), nullptr, "org.kde.StatusNotifierItem", nullptr, tray->item_path().c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(signal);
      },
      &signals, nullptr);
  // The subscription must reach the bus before the signals are sent.
  ASSERT_TRUE(host->has_owner(tray->bus_name()).value_or(false));

  shell::Image red{std::vector<std::uint8_t>{0xff, 0, 0, 0x80}, 1, 1};
  ASSERT_TRUE(tray->set_icon(red).ok());
  tray->set_tooltip("Busy");
  tray->set_title("Tidewell");
  EXPECT_TRUE(run_until([&] { return signals.size() >= 4; }));
  // Without a title of its own the item is listed by its tooltip: a new tooltip is a new title.
  EXPECT_EQ(signals, (std::vector<std::string>{"NewIcon", "NewToolTip", "NewTitle", "NewTitle"}));
  g_dbus_connection_signal_unsubscribe(host->connection(), subscription);

  auto pixmaps = host->icon_pixmaps(item_of(*tray));
  ASSERT_TRUE(pixmaps.ok());
  ASSERT_EQ(pixmaps.value().size(), 1U);
  EXPECT_EQ(pixmaps.value()[0].argb, (std::vector<std::uint8_t>{0x80, 0xff, 0, 0}));
  EXPECT_EQ(host->tooltip(item_of(*tray)).value_or({}).title, "Busy");
  EXPECT_EQ(host->item_string(item_of(*tray), "Title").value_or("?"), "Tidewell");
  // A broken icon is refused and the old one stays.
  EXPECT_FALSE(tray->set_icon(shell::Image{{1, 2, 3}, 1, 1}).ok());
  EXPECT_EQ(host->icon_pixmaps(item_of(*tray)).value_or({}).size(), 1U);
}

TEST_F(GtkTrayOnBus, DestroyingTheTrayTakesItOffTheBus) {
  auto tray = make_tray(config());
  auto other = make_tray(config());
  ASSERT_TRUE(tray && other);
  const std::string name = tray->bus_name();
  const std::string unique_name = tray->unique_bus_name();
  const std::string item_path = tray->item_path();
  const std::string menu_path = tray->menu_path();
  const std::string item = item_of(*tray);
  ASSERT_TRUE(host->has_owner(name).value_or(false));
  std::vector<std::string> statuses;
  const guint subscription = g_dbus_connection_signal_subscribe(
      host->connection(), unique_name.c_str(), "org.kde.StatusNotifierItem", "NewStatus", item_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer out) {
        const gchar* status = nullptr;
        g_variant_get(parameters, "(&s)", &status);
        static_cast<std::vector<std::string>*>(out)->emplace_back(status);
      },
      &statuses, nullptr);
  ASSERT_TRUE(host->item_string(item, "Id").ok());  // the subscription is on the bus

  // A host's call already on its way when the tray goes is answered with an error.
  struct Late {
    bool done = false;
    bool failed = false;
  } late;
  g_dbus_connection_call(
      host->connection(), unique_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Late*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        out->failed = reply == nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        out->done = true;
      },
      &late);
  tray.reset();
  EXPECT_TRUE(run_until([&] { return late.done; }));
  EXPECT_TRUE(late.failed) << "the destroyed menu answered";

  // Watchers keep a path registration while the connection lives: the item turns passive first.
  EXPECT_TRUE(run_until([&] { return !statuses.empty(); }));
  EXPECT_EQ(statuses, std::vector<std::string>{"Passive"});
  g_dbus_connection_signal_unsubscribe(host->connection(), subscription);
  EXPECT_TRUE(run_until([&] { return !host->has_owner(name).value_or(true); }));
  for (const char* method : {"Activate", "ContextMenu"}) {
    EXPECT_FALSE(
        host->call(unique_name, item_path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0), "()")
            .ok())
        << method;
  }
  EXPECT_FALSE(host->item_string(item, "Id").ok());
  EXPECT_FALSE(host->call(unique_name, menu_path, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0U), "()")
                   .ok());
  EXPECT_TRUE(menu_events.empty());
  EXPECT_TRUE(icon_events.empty());
  // Its objects are gone from the shared connection, not just silent; the other tray's stay.
  EXPECT_FALSE(exports(*host, unique_name, item_path, "org.kde.StatusNotifierItem"));
  EXPECT_FALSE(exports(*host, unique_name, menu_path, "com.canonical.dbusmenu"));
  EXPECT_TRUE(exports(*host, unique_name, other->item_path(), "org.kde.StatusNotifierItem"));
  EXPECT_TRUE(exports(*host, unique_name, other->menu_path(), "com.canonical.dbusmenu"));

  // The other tray goes on, and a new one takes none of the old paths.
  EXPECT_EQ(other->unique_bus_name(), unique_name);
  EXPECT_EQ(host->item_string(item_of(*other), "Id").value_or("?"), "main-tray");
  auto next = make_tray(config());
  ASSERT_TRUE(next);
  EXPECT_NE(next->item_path(), item_path);
  EXPECT_NE(next->menu_path(), menu_path);
  EXPECT_NE(next->bus_name(), name);
  EXPECT_FALSE(host->item_string(item, "Id").ok());
}

TEST_F(GtkTrayOnBus, TheLastTrayTakesTheConnectionWithIt) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const std::string unique_name = tray->unique_bus_name();
  // Shows that the name is visible to the host before the reset; otherwise the wait for its
  // disappearance would prove nothing.
  ASSERT_TRUE(host->has_owner(unique_name).value_or(false));
  tray.reset();
  // How a watcher holding path registrations learns that every item of the process is gone.
  EXPECT_TRUE(run_until([&] { return !host->has_owner(unique_name).value_or(true); }));
  auto next = make_tray(config());
  ASSERT_TRUE(next);
  // A message bus does not give a unique name out twice, so a different name proves that a new
  // connection was opened.
  EXPECT_NE(next->unique_bus_name(), unique_name);
  EXPECT_EQ(host->item_string(item_of(*next), "Id").value_or("?"), "main-tray");
}

// The bus can drop the shared connection while a tray still holds it (a restarted bus, a
// broker's limit): the next tray must not be put on the dead connection.
TEST_F(GtkTrayOnBus, ATrayMadeAfterTheBusClosedTheConnectionGetsANewOne) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  const std::string old_name = tray->unique_bus_name();
  {
    auto shared = shell::gtk::TrayBus::acquire();
    ASSERT_TRUE(shared.ok()) << shared.error().message;
    ASSERT_EQ(shared.value()->unique_name(), old_name);
    ASSERT_TRUE(g_dbus_connection_close_sync(shared.value()->connection(), nullptr, nullptr));
  }
  ASSERT_TRUE(run_until([&] { return !host->has_owner(old_name).value_or(true); }));

  auto next = make_tray(config());
  ASSERT_TRUE(next);
  EXPECT_NE(next->unique_bus_name(), old_name);
  EXPECT_EQ(host->item_string(item_of(*next), "Id").value_or("?"), "main-tray");
  ASSERT_TRUE(host->click_menu_label(item_of(*next), std::string(testing::kQuitLabel)).ok());
  EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});
  tray.reset();  // the old tray lets go of its closed connection without harm to the new one
  run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host->item_string(item_of(*next), "Id").value_or("?"), "main-tray");
}

// Every tray of the process is on one connection, each with objects of its own.
TEST_F(GtkTrayOnBus, TraysShareOneConnectionWithObjectsOfTheirOwn) {
  constexpr int kTrays = 5;
  std::vector<std::unique_ptr<GtkTray>> trays;
  for (int i = 0; i < kTrays; ++i) {
    auto c = config();
    c.id = "tray-" + std::to_string(i);
    c.menu = {{"entry-" + std::to_string(i), "Entry " + std::to_string(i), true}};
    trays.push_back(make_tray(std::move(c)));
    ASSERT_TRUE(trays.back());
  }
  // Sets drop duplicates, so their sizes prove uniqueness: 5 trays with an item path and a menu
  // path each give 10 paths, and 5 bus names.
  std::set<std::string> paths;
  std::set<std::string> names;
  for (const auto& tray : trays) {
    EXPECT_EQ(tray->unique_bus_name(), trays.front()->unique_bus_name());
    paths.insert(tray->item_path());
    paths.insert(tray->menu_path());
    names.insert(tray->bus_name());
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(2 * kTrays));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kTrays));
  auto listed = host->items(getpid());
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed.value().size(), static_cast<std::size_t>(kTrays));

  // Each answers with its own properties and menu, and a click reaches only its own entry.
  for (int i = kTrays - 1; i >= 0; --i) {
    const auto& tray = *trays[static_cast<std::size_t>(i)];
    const std::string suffix = std::to_string(i);
    EXPECT_EQ(host->item_string(item_of(tray), "Id").value_or("?"), "tray-" + suffix);
    EXPECT_EQ(host->item_string(item_of(tray), "Menu").value_or("?"), tray.menu_path());
    auto menu = host->menu(item_of(tray));
    ASSERT_TRUE(menu.ok()) << menu.error().message;
    ASSERT_EQ(menu.value().root.children.size(), 1U);
    EXPECT_EQ(menu.value().root.children[0].label, "Entry " + suffix);
    // Emptied in each round, so the comparison below sees only the click on this tray and would
    // show an event that reached another entry.
    menu_events.clear();
    ASSERT_TRUE(host->click_menu_label(item_of(tray), "Entry " + suffix).ok());
    EXPECT_EQ(menu_events, std::vector<std::string>{"entry-" + suffix});
  }

  // A change to one is announced from its own path only.
  std::vector<std::string> signal_paths;
  // The signal name and the path are left open on purpose: a signal sent from the path of another
  // tray on this connection would be recorded too.
  const guint subscription = g_dbus_connection_signal_subscribe(
      host->connection(), trays.front()->unique_bus_name().c_str(), "org.kde.StatusNotifierItem", nullptr, nullptr,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(path);
      },
      &signal_paths, nullptr);
  ASSERT_TRUE(host->item_string(item_of(*trays[2]), "Id").ok());  // the subscription is on the bus
  trays[2]->set_visible(false);
  EXPECT_TRUE(run_until([&] { return !signal_paths.empty(); }));
  // The wait above ends at the first signal; this extra time lets stray ones arrive before the
  // list is compared.
  run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(signal_paths, std::vector<std::string>{trays[2]->item_path()});
  g_dbus_connection_signal_unsubscribe(host->connection(), subscription);
  EXPECT_EQ(host->item_string(item_of(*trays[2]), "Status").value_or("?"), "Passive");
  // A neighbour on the same connection keeps its own status when the third tray is hidden.
  EXPECT_EQ(host->item_string(item_of(*trays[1]), "Status").value_or("?"), "Active");
}

// The iterator holds a descriptor of its own on the directory, so the count includes it. That one
// is present in each measurement and cancels out when two counts are compared.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Lowers the soft descriptor limit for as long as it lives.
class DescriptorLimit {
 public:
  // saved_ is declared before ok_ and so is initialised first; in the other order its initialiser
  // would wipe the values getrlimit had just stored.
  explicit DescriptorLimit(rlim_t soft) : ok_(getrlimit(RLIMIT_NOFILE, &saved_) == 0) {
    rlimit lowered = saved_;
    // A soft limit may not exceed the hard one, so the request is cut down to the hard limit where
    // that is lower.
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    // Restores the old limit only if it was really lowered, since after a failed getrlimit there
    // is nothing valid to put back.
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would restore the limit a second time, possibly while another object still relies on
  // the lowered one.
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  DescriptorLimit(DescriptorLimit&&) = delete;
  DescriptorLimit& operator=(DescriptorLimit&&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Trays cost objects on the bus, not descriptors: many more trays come and go than the limit
// would allow connections, and the process keeps working.
TEST_F(GtkTrayOnBus, AFloodOfTraysUnderALowDescriptorLimitOpensNoDescriptors) {
  constexpr rlim_t kLimit = 64;
  constexpr int kTraysAtOnce = 150;
  constexpr int kRounds = 4;
  ASSERT_LT(open_descriptors(), kLimit / 2);
  DescriptorLimit limit(kLimit);
  ASSERT_TRUE(limit.ok());
  auto first = make_tray(config());
  ASSERT_TRUE(first);
  const std::size_t with_one = open_descriptors();

  const auto app_handle = [this] { return std::static_pointer_cast<shell::Application>(app); };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<GtkTray>> trays;
    for (int i = 0; i < kTraysAtOnce; ++i) {
      auto c = config();
      c.id = "flood-" + std::to_string(i);
      auto created = create_gtk_tray(std::move(c), app_handle);
      ASSERT_TRUE(created.ok()) << "tray " << i << ": " << created.error().message;
      trays.push_back(std::move(created).value());
    }
    EXPECT_LE(open_descriptors(), with_one + 2);
    EXPECT_EQ(host->item_string(item_of(*trays.front()), "Id").value_or("?"), "flood-0");
    EXPECT_EQ(host->item_string(item_of(*trays.back()), "Id").value_or("?"),
              "flood-" + std::to_string(kTraysAtOnce - 1));
    trays.clear();
    run_for(std::chrono::milliseconds(20));
  }
  // One at a time, the connection closing with each: nothing piles up either.
  first.reset();
  for (int i = 0; i < kTraysAtOnce; ++i) {
    auto created = create_gtk_tray(config(), app_handle);
    ASSERT_TRUE(created.ok()) << "tray " << i << ": " << created.error().message;
  }
  run_for(std::chrono::milliseconds(100));
  EXPECT_LE(open_descriptors(), with_one + 2);

  auto last = make_tray(config());
  ASSERT_TRUE(last);
  EXPECT_EQ(host->item_string(item_of(*last), "Id").value_or("?"), "main-tray");
  ASSERT_TRUE(host->click_menu_label(item_of(*last), std::string(testing::kQuitLabel)).ok());
  EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});
}

TEST_F(GtkTrayOnBus, RegistersWithAWatcherAlreadyOnTheBus) {
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  EXPECT_TRUE(run_until([&] { return watcher.value()->count_of(tray->item_path()) == 1; }));
  // The wait above stops at the first registration; the extra time gives a repeated one the chance
  // to show up in the count below.
  run_for(std::chrono::milliseconds(100));
  ASSERT_EQ(watcher.value()->registrations().size(), 1U);
  // Registered by object path: the watcher pairs it with the shared connection's name.
  EXPECT_EQ(watcher.value()->registrations()[0].sender, tray->unique_bus_name());
  // Sender and path joined by the watcher must give the same address that hosts read the item
  // under.
  EXPECT_EQ(watcher.value()->registrations()[0].item(), item_of(*tray));
}

TEST_F(GtkTrayOnBus, RegistersWhenAWatcherAppearsAndAgainWhenItComesBack) {
  auto tray = make_tray(config());
  ASSERT_TRUE(tray);
  run_for(std::chrono::milliseconds(100));  // no watcher yet: nothing to do

  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  EXPECT_TRUE(run_until([&] { return watcher.value()->count_of(tray->item_path()) == 1; }));

  // The host restarts: its new watcher has never heard of the item.
  watcher.value().reset();
  // The new watcher starts with no registrations, so a count of one can come only from the tray
  // registering again.
  auto restarted = StatusNotifierWatcher::start();
  ASSERT_TRUE(restarted.ok()) << restarted.error().message;
  EXPECT_TRUE(run_until([&] { return restarted.value()->count_of(tray->item_path()) == 1; }));
  // The registration names an item a host can read.
  auto id = host->item_string(restarted.value()->registrations().at(0).item(), "Id");
  // The registration is followed as a host would do it, showing that it leads to a working item
  // and not just to a recorded path.
  EXPECT_EQ(id.value_or("?"), "main-tray");
}

// The watcher is what a host runs; its presence is the news the close policy listens to.
TEST_F(GtkTrayOnBus, HostNewsFollowTheWatcher) {
  using shell::TrayHostState;
  for (const bool watcher_first : {false, true}) {
    SCOPED_TRACE(watcher_first ? "watcher before the tray" : "tray before the watcher");
    std::vector<TrayHostState> news;
    auto c = config();
    c.on_host_change = [&](shell::Application& handle, TrayHostState state) {
      EXPECT_EQ(&handle, app.get());
      news.push_back(state);
    };
    std::unique_ptr<StatusNotifierWatcher> watcher;
    const auto start_watcher = [&] {
      auto started = StatusNotifierWatcher::start();
      ASSERT_TRUE(started.ok()) << started.error().message;
      watcher = std::move(started).value();
    };
    if (watcher_first) start_watcher();
    auto tray = create_gtk_tray(std::move(c), [this] { return std::static_pointer_cast<shell::Application>(app); });
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    EXPECT_TRUE(news.empty()) << "told from inside the creation";

    std::vector<TrayHostState> expected;
    if (!watcher_first) {
      expected.push_back(TrayHostState::Absent);
      EXPECT_TRUE(run_until([&] { return news == expected; }));
      start_watcher();
    }
    expected.push_back(TrayHostState::Present);
    EXPECT_TRUE(run_until([&] { return news == expected; }));
    watcher.reset();
    expected.push_back(TrayHostState::Absent);
    EXPECT_TRUE(run_until([&] { return news == expected; }));
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(news, expected) << "told twice";
  }
}

TEST_F(GtkTrayOnBus, RefusesAnIconWhosePixelsDoNotMatchItsSize) {
  auto c = config();
  // 100 bytes remain where a 32x32 image needs 4096; the size itself is left unchanged so that the
  // message can name it.
  c.icon.rgba.resize(100);
  auto created = create_gtk_tray(std::move(c), [this] { return std::static_pointer_cast<shell::Application>(app); });
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().message.find("32x32"), std::string::npos) << created.error().message;
}

TEST_F(GtkTrayOnBus, RefusesAMenuWithRepeatedOrEmptyIds) {
  // The first menu uses one id for two entries, so a click could not be told apart; the second has
  // an entry without an id.
  for (auto menu : {std::vector<shell::MenuEntry>{{"a", "A", true}, {"a", "B", true}},
                    std::vector<shell::MenuEntry>{{"", "A", true}}}) {
    auto c = config();
    c.menu = menu;
    auto created = create_gtk_tray(std::move(c), [] { return std::shared_ptr<shell::Application>(); });
    EXPECT_FALSE(created.ok());
  }
  // A refused tray must leave nothing behind on the bus. The fallback list is not empty, so a
  // failed query does not pass for an empty answer.
  EXPECT_TRUE(host->items(getpid()).value_or({"?"}).empty());
}

TEST_F(GtkTrayOnBus, MustBeCreatedOnTheUiThread) {
  std::optional<std::string> error;
  // The main context belongs to the test's thread, so creation on another one must be refused.
  // Joining before error is read makes the plain local enough to carry the result back.
  std::thread([&] {
    auto created = create_gtk_tray(config(), [] { return std::shared_ptr<shell::Application>(); });
    if (!created.ok()) error = created.error().message;
  }).join();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("UI thread"), std::string::npos);
}

// Uses the plain fixture because the test needs no host connection, only the main context.
TEST_F(UiThread, NoSessionBusIsAnError) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards saved only
  // tells whether there was a value.
  const std::string restore = saved != nullptr ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  auto created = create_gtk_tray(shell::TrayConfig{}, [] { return std::shared_ptr<shell::Application>(); });
  // Put back before the assertions, since a fatal one would return early and leave later tests
  // without their bus.
  if (saved != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
  ASSERT_FALSE(created.ok());
  EXPECT_FALSE(created.error().message.empty());
}

// The tray module's own create_tray on the real item, made as the GTK shell makes the
// application's trays (a lasting tray behind the backend's handle), with the main window's
// rules hearing the tray's host: what the setup hook does at start.
class TrayModuleOnBus : public GtkTrayOnBus {
 protected:
  class BusApplication : public InMemoryApplication {
   public:
    Result<std::shared_ptr<shell::Tray>> add_tray(shell::TrayConfig config) override {
      auto created = LastingTray::create(std::move(config), [this] { return self.lock(); });
      if (!created) return created.error();
      tray = std::move(created).value();
      return shell::gtk::make_tray_handle(tray, ui);
    }
    // The icon once a connection holds it; null when none did in time.
    GtkTray* shown() const {
      return run_until([&] { return tray && tray->current(); }) ? tray->current() : nullptr;
    }
    std::weak_ptr<shell::Application> self;
    std::shared_ptr<shell::gtk::UiDispatcher> ui = shell::gtk::UiDispatcher::create();
    std::shared_ptr<LastingTray> tray;
  };

  struct Started {
    std::shared_ptr<window_policy::MainWindowRules> rules;
    std::shared_ptr<shell::Tray> tray;  // the handle create_tray returned
  };

  // The tray and the rules as the setup hook makes them; "Uninstall" must not run.
  static Started start(const std::shared_ptr<BusApplication>& app, window_policy::TrayOptions options = {}) {
    auto uninstall = std::make_shared<window_policy::UninstallFlow>([] {
      ADD_FAILURE() << "uninstall must not run";
      return false;
    });
    auto rules = window_policy::MainWindowRules::create(app, AcceptanceRecorder(), uninstall,
                                                        window_policy::MainWindowRules::Start::Shown);
    options.on_host_change = [rules](shell::TrayHostState state) { rules->host_changed(state); };
    auto tray = window_policy::create_tray(app, uninstall, shell::TrayClickHides::ActiveWindow, std::move(options));
    EXPECT_TRUE(tray.ok()) << tray.error().message;
    rules->attach();
    return {rules, tray.ok() ? std::move(tray).value() : nullptr};
  }
};

TEST_F(TrayModuleOnBus, MenuAndClicksDriveTheMainWindow) {
  auto bus_app = std::make_shared<BusApplication>();
  bus_app->self = bus_app;
  auto window = bus_app->add_window("main");
  const auto started = start(bus_app);
  ASSERT_NE(bus_app->shown(), nullptr);
  const std::string name = item_of(*bus_app->shown());

  ASSERT_TRUE(host->activate(name).ok());
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(host->activate(name).ok());
  EXPECT_FALSE(window->visible());
  ASSERT_TRUE(host->context_menu(name).ok());
  ASSERT_TRUE(host->secondary_activate(name).ok());
  EXPECT_FALSE(window->visible());

  ASSERT_TRUE(host->click_menu_label(name, std::string(testing::kShowWindowLabel)).ok());
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(host->click_menu_label(name, std::string(testing::kHideWindowLabel)).ok());
  EXPECT_FALSE(window->visible());
  EXPECT_TRUE(bus_app->exit_codes().empty());
  ASSERT_TRUE(host->click_menu_label(name, std::string(testing::kQuitLabel)).ok());
  EXPECT_EQ(bus_app->exit_codes(), std::vector<int>{0});

  bus_app->tray.reset();  // the tray's handlers refer back to the application
}

// The watcher decides: without one closing minimises, with one it hides.
TEST_F(TrayModuleOnBus, ClosingMinimisesUntilAWatcherAppears) {
  auto bus_app = std::make_shared<BusApplication>();
  bus_app->self = bus_app;
  auto window = bus_app->add_window("main");
  window->set_visible(true);
  const auto started = start(bus_app);
  const auto close_does = [&](const char* call) {
    return run_until([&] {
      window->clear_calls();
      (void)window->close_handler()();
      return window->calls() == std::vector<std::string>{call};
    });
  };

  EXPECT_TRUE(close_does("minimize_and_confirm"));
  auto watcher = StatusNotifierWatcher::start();
  ASSERT_TRUE(watcher.ok()) << watcher.error().message;
  EXPECT_TRUE(close_does("hide"));
  watcher.value().reset();
  EXPECT_TRUE(close_does("minimize_and_confirm"));
  EXPECT_TRUE(bus_app->exit_codes().empty());

  bus_app->tray.reset();
}

// What a host reads of an item: tooltip text, title, theme icon name and pixmaps.
struct ItemLooks {
  std::string tooltip;
  std::string title;
  std::string icon_name;
  std::vector<std::vector<std::uint8_t>> pixmaps;
  friend bool operator==(const ItemLooks&, const ItemLooks&) = default;
};

std::ostream& operator<<(std::ostream& out, const ItemLooks& looks) {
  return out << "{tooltip \"" << looks.tooltip << "\", title \"" << looks.title << "\", icon name \"" << looks.icon_name
             << "\", " << looks.pixmaps.size() << " pixmaps}";
}

ItemLooks looks_of(const TrayHost& host, const std::string& item) {
  ItemLooks looks;
  looks.tooltip = host.tooltip(item).value_or({}).title;
  looks.title = host.item_string(item, "Title").value_or("?");
  looks.icon_name = host.item_string(item, "IconName").value_or("?");
  for (auto& pixmap : host.icon_pixmaps(item).value_or({})) looks.pixmaps.push_back(std::move(pixmap.argb));
  return looks;
}

// The application changes its tray through the handle create_tray returned, from a worker
// thread as its tasks would: hosts are told and read the new values, and when the bus drops the
// connection the icon made again shows the latest settings (one changed while it was down
// included), not the first ones.
TEST_F(TrayModuleOnBus, ChangesThroughTheHandleReachHostsAndOutliveReconnects) {
  auto bus_app = std::make_shared<BusApplication>();
  bus_app->self = bus_app;
  bus_app->edit_manifest().default_window_icon = default_window_icon();
  auto window = bus_app->add_window("main");
  window_policy::TrayOptions options;
  options.icon_name = "com.tidewell.desktop";
  const auto started = start(bus_app, std::move(options));
  ASSERT_NE(started.tray, nullptr);
  ASSERT_NE(bus_app->shown(), nullptr);
  const std::string first = item_of(*bus_app->shown());
  const ItemLooks at_start{
      "Tidewell Agent", "Tidewell Agent", "com.tidewell.desktop", {testing::expected_argb(default_window_icon().rgba)}};
  ASSERT_EQ(looks_of(*host, first), at_start);

  std::vector<std::string> signals;
  const guint subscription = g_dbus_connection_signal_subscribe(
      host->connection(), nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(signal);
      },
      &signals, nullptr);
  // A round trip: the subscription is on the bus before anything is sent.
  ASSERT_TRUE(host->has_owner(bus_app->shown()->unique_bus_name()).value_or(false));

  const shell::Image busy{{0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60, 0x80}, 2, 1};
  std::vector<bool> answers;
  bool done = false;
  std::thread worker([&] {
    answers = {started.tray->set_tooltip("Sending 3 files").ok(), started.tray->set_icon(busy).ok(),
               started.tray->set_title("Transfers").ok()};
    done = true;  // read by the UI thread only after join
  });
  ASSERT_TRUE(run_until([&] { return signals.size() >= 4; }));
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
  // The title falls back to the tooltip until it is set, so a new tooltip is a new title too.
  EXPECT_EQ(signals, (std::vector<std::string>{"NewToolTip", "NewTitle", "NewIcon", "NewTitle"}));
  const ItemLooks changed{"Sending 3 files", "Transfers", "", {testing::expected_argb(busy.rgba)}};
  EXPECT_EQ(looks_of(*host, first), changed);

  // A picture that does not fill its size is refused; the icon stays, now and after a reconnect.
  EXPECT_FALSE(started.tray->set_icon(shell::Image{{1, 2, 3}, 1, 1}).ok());

  const std::string before = bus_app->shown()->unique_bus_name();
  ASSERT_TRUE(g_dbus_connection_close_sync(bus_app->shown()->connection(), nullptr, nullptr));
  ASSERT_TRUE(run_until([&] { return bus_app->tray->current() == nullptr; }));
  ASSERT_TRUE(started.tray->set_tooltip("Paused").ok());
  ASSERT_TRUE(run_until(
      [&] { return bus_app->tray->current() != nullptr && bus_app->tray->current()->unique_bus_name() != before; },
      std::chrono::seconds(20)));
  const std::string again = item_of(*bus_app->tray->current());
  const ItemLooks after_reconnect{"Paused", "Transfers", "", {testing::expected_argb(busy.rgba)}};
  EXPECT_EQ(looks_of(*host, again), after_reconnect);
  g_dbus_connection_signal_unsubscribe(host->connection(), subscription);

  // The shell let the icon go: the handle the application kept answers with an error.
  bus_app->tray.reset();
  EXPECT_FALSE(started.tray->set_tooltip("Gone").ok());
}
}  // namespace
}  // namespace tidewell_desktop
