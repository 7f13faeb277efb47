// The command groups in real pages inside a running shell: each group's main calls from an
// admitted page, refusals for every command from other hosts, cross-origin frames and other
// windows, and resources going with the page that made them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "shell/command_core/base64.hpp"
#include "shell/gtk/command_groups/command_context.hpp"
#include "shell/gtk/gtk_native.hpp"
#include "shell/link_rate.hpp"
#include "support/test_http_server.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the variable at each call without a null check, and building a path from a null pointer is
// undefined. SetUp asserts kPrepared first, which is false when the variable is unset, so test
// bodies reach this with a real value.
fs::path scratch() { return fs::path(std::getenv("TIDEWELL_TEST_SCRATCH")); }
// The handler script written by kPrepared appends to this same path, spelled out there a second
// time. The two must stay equal, or read_opened() sees an empty log and the waits on it run out.
fs::path opened_log() { return scratch() / "opened.txt"; }

// Before the shell starts: a second window, and a stand-in default handler for tel: and mailto:
// addresses and folders that writes what it was given to a file.
const bool kPrepared = [] {
  // The hook is set while static objects are initialised, before any test runs, so the shell can
  // be built with both windows. Tests address the extra one by its label to check targeted events,
  // the application menu and the refusal of calls from windows other than "main".
  manifest_hook() = [](shell::Manifest& manifest) {
    shell::WindowSpec second;
    second.label = "second";
    second.url = "index.html";
    second.title = "Second";
    // The first test asserts that this window is hidden, and tests further down show it without
    // hiding it again. They depend on running in the order they are written, so a test that shows
    // the window belongs after that first one.
    second.visible = false;
    manifest.windows.push_back(second);
  };
  // All three variables must be set. A missing one gives false, which SetUp turns into an ordinary
  // test failure before anything dereferences the pointers. The desktop entry and the defaults
  // list below are written under the two XDG folders, so these must be folders set aside for the
  // test run.
  const char* scratch_dir = std::getenv("TIDEWELL_TEST_SCRATCH");
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (scratch_dir == nullptr || data == nullptr || config == nullptr) return false;
  const fs::path handler = fs::path(scratch_dir) / "record-opened";
  // The script appends its first argument as one line, so the log holds one line per launch. The
  // log's path stands in single quotes inside the script: spaces in it are fine, a single quote
  // would end the string early. The temporary stream closes at the end of the statement, so the
  // script is complete on disk before anything can run it.
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (fs::path(scratch_dir) / "opened.txt").string()
                         << "'\n";
  // A file made through a stream has no execute bit, and the desktop entry below runs the script
  // directly.
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(fs::path(data) / "applications");
  // %u hands over one address per launch, which fits a script that records just its first
  // argument. The MimeType list has to name the same three types as the defaults list below.
  std::ofstream(fs::path(data) / "applications" / "tw-record.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/tel;x-scheme-handler/mailto;inode/directory;\nNoDisplay=true\n";
  // Naming the entry as default makes GIO choose it over any handler installed on the machine. The
  // stream truncates, so a list already present in that config folder is replaced.
  std::ofstream(fs::path(config) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/tel=tw-record.desktop\nx-scheme-handler/mailto=tw-record.desktop\n"
         "inode/directory=tw-record.desktop\n";
  return true;
}();

// Runs `body` as the body of an async function in the page, the main one unless `view` is given,
// and parses the JSON text that comes back. Parsing is told not to throw: text that is not JSON
// records a failure showing that text and returns a discarded value, which then fails the caller's
// comparison as well.
json js(const std::string& body, WebKitWebView* view = nullptr) {
  const auto text = run_js(view != nullptr ? view : main_view(), body);
  auto parsed = json::parse(text, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

// The rejection message of a call, or "resolved".
std::string rejection(const std::string& call) {
  // The await has to sit inside the try: without it a rejected promise would leave the function
  // after the catch could see it. A successful call's own value is dropped, so use js() when the
  // value matters.
  return js("try { await " + call + "; return 'resolved'; } catch (e) { return e.message; }").get<std::string>();
}

// Builds the real command table and keeps just its keys. The context gets an empty application, no
// labels and a default manifest, which is enough because no handler is called here. A command
// added to the table is therefore covered by the refusal test without a list to maintain in this
// file.
std::vector<std::string> command_names() {
  auto context = std::make_shared<shell::gtk::command_groups::CommandContext>(
      [] { return std::shared_ptr<shell::Application>(); }, [] { return std::vector<std::string>{}; },
      std::make_shared<const shell::Manifest>());
  std::vector<std::string> names;
  for (const auto& [name, handler] : shell::gtk::command_groups::standard_commands(context)) names.push_back(name);
  return names;
}

// A missing log leaves the stream in a failed state and gives an empty vector, so "not written
// yet" and "nothing opened" look the same. Tests remove the log first, wait until it is non-empty,
// and then compare the whole content.
std::vector<std::string> read_opened() {
  std::ifstream in(opened_log());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tray n of a process owns org.kde.StatusNotifierItem-<pid>-<n>, with its objects at paths
// ending in /<n>.
std::string tray_path(const std::string& bus_name, const char* base) {
  // Takes what follows the last dash, because the process id sits between two dashes. For example
  // "org.kde.StatusNotifierItem-4242-3" with base "/MenuBar/" gives "/MenuBar/3".
  return base + bus_name.substr(bus_name.rfind('-') + 1);
}
std::string item_path(const std::string& bus_name) { return tray_path(bus_name, "/StatusNotifierItem/"); }
std::string menu_path(const std::string& bus_name) { return tray_path(bus_name, "/MenuBar/"); }

// Status notifier items of this process whose Id is `id`, by bus name.
std::vector<std::string> tray_items_blocking(const std::string& id) {
  // Lists the names on the session bus, keeps those carrying this process's id, and asks each for
  // its Id property. The calls block, and the answers come from this process's own UI thread, so
  // calling this on that thread would wait for itself until the timeout. Use tray_items() from
  // tests.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<std::string> found;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // The process id in the prefix keeps trays of other programs, or of another test process on the
  // same bus, out of the result. The closing dash stops process 42 from matching a name that
  // belongs to process 421.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const gchar* name = nullptr;
  // "&s" lends a pointer into `names` instead of copying, so `names` may be released only after
  // the loop. The text is copied when it goes into `found`.
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (!g_str_has_prefix(name, prefix.c_str())) continue;
    GVariant* value =
        g_dbus_connection_call_sync(bus, name, item_path(name).c_str(), "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // An item can leave the bus between the listing and this call. It then counts as absent and is
    // not a failure, which is what the tests waiting for a tray to disappear need.
    if (value == nullptr) continue;
    GVariant* inner = nullptr;
    g_variant_get(value, "(v)", &inner);
    if (id == g_variant_get_string(inner, nullptr)) found.emplace_back(name);
    g_variant_unref(inner);
    g_variant_unref(value);
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  g_object_unref(bus);
  return found;
}

std::string item_string_blocking(const std::string& bus_name, const char* property) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* value =
      g_dbus_connection_call_sync(bus, bus_name.c_str(), item_path(bus_name).c_str(), "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::string out = "<none>";
  if (value != nullptr) {
    GVariant* inner = nullptr;
    g_variant_get(value, "(v)", &inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(value);
  }
  g_object_unref(bus);
  return out;
}

// The labels of the dbusmenu's top-level entries, and the id of the one labelled `wanted`.
std::pair<std::vector<std::string>, int> tray_menu_blocking(const std::string& bus_name, const std::string& wanted) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The "^as" format reads a null-terminated array of strings, so this is an empty list, which
  // asks for all properties. The 0 and -1 in the request select the root entry and unlimited
  // depth.
  const gchar* none[] = {nullptr};
  GVariant* layout = g_dbus_connection_call_sync(
      bus, bus_name.c_str(), menu_path(bus_name).c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> labels;
  // Stays -1 when no entry has the wanted label or the call fails. If two entries share the label,
  // the later one wins.
  int wanted_id = -1;
  if (layout != nullptr) {
    // The reply is a revision number followed by the root entry, and an entry is a triple of id,
    // properties and children. So index 1 picks the root and index 2 its children. Only this first
    // level is walked; nested submenus do not appear in the result.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // The array of children holds variants, so each one is unboxed before its id and properties
      // can be read. Each getter returns a reference of its own, released at the end of the loop
      // body.
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      // Entries without a label, such as separators may be, are left out of the list, so positions
      // in `labels` need not match positions in the menu. The borrowed label is copied before
      // `props` is released.
      if (g_variant_lookup(props, "label", "&s", &label)) {
        labels.emplace_back(label);
        if (wanted == label) wanted_id = id;
      }
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  g_object_unref(bus);
  return {labels, wanted_id};
}

// The trays answer on the UI thread, so bus queries about them run on another thread while
// the UI loop keeps going.
template <class Fn>
auto off_ui_thread(Fn fn) {
  using T = decltype(fn());
  // An optional lets the worker fill in the result later without requiring a default constructor
  // of T. Everything the worker touches is a local of this function, captured by reference, so the
  // function must not return before the worker has ended.
  std::optional<T> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  (void)wait_until([&] { return done.load(); }, 30s);
  // The wait above may give up after its 30 seconds, but the join still waits for the worker,
  // which uses this function's locals. Destroying a thread that has not been joined would also end
  // the program. After the join `result` is set, so it can be moved out.
  worker.join();
  return std::move(*result);
}

// Capturing by reference is fine in these wrappers because off_ui_thread() joins its worker before
// it returns, while the arguments are still alive.
std::vector<std::string> tray_items(const std::string& id) {
  return off_ui_thread([&] { return tray_items_blocking(id); });
}
std::string item_string(const std::string& bus_name, const char* property) {
  return off_ui_thread([&] { return item_string_blocking(bus_name, property); });
}
std::pair<std::vector<std::string>, int> tray_menu(const std::string& bus_name, const std::string& wanted) {
  return off_ui_thread([&] { return tray_menu_blocking(bus_name, wanted); });
}

// Sends the menu's "clicked" event without waiting for a reply, so unlike the queries above it can
// be called on the UI thread: the tray handles it once the loop runs again. No callback is given,
// so an error is not reported here, and the caller has to wait for the effect in the page.
void click_tray_entry(const std::string& bus_name, int id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_dbus_connection_call(bus, bus_name.c_str(), menu_path(bus_name).c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// Depth-first search by widget name, the root itself included. It accepts null and returns null,
// so callers can pass a title bar or child that may not exist. The list of children belongs to the
// caller and is freed, while the widgets in it are only borrowed.
GtkWidget* find_widget(GtkWidget* root, const char* name) {
  if (root == nullptr) return nullptr;
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
    found = find_widget(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

// The bar may sit in a custom title bar or in the window's content. GTK keeps the title bar apart
// from the window's bin child, so one search would not cover both. Null means that the window has
// no menu bar, which the page release test asserts.
GtkWidget* menu_bar(GtkWindow* window) {
  GtkWidget* found = find_widget(gtk_window_get_titlebar(window), "tidewell-menu-bar");
  return found != nullptr ? found : find_widget(gtk_bin_get_child(GTK_BIN(window)), "tidewell-menu-bar");
}

// Works for menu bars and for menus. Separators derive from GtkMenuItem and are counted, so a File
// menu with Open, Wrap, a separator and Quit gives four items with Quit at index 3.
std::vector<GtkMenuItem*> items_of(GtkWidget* shell) {
  std::vector<GtkMenuItem*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (GTK_IS_MENU_ITEM(l->data)) out.push_back(GTK_MENU_ITEM(l->data));
  }
  g_list_free(children);
  return out;
}

// GTK may return null for an item without a label, and a std::string must not be built from null,
// so both null and empty text become "".
std::string label_of(GtkMenuItem* item) {
  const char* label = gtk_menu_item_get_label(item);
  if (label != nullptr && *label != '\0') return label;
  return "";
}

// An open GtkMenu lives in a toplevel window of its own, not below the window it was opened from.
// That is why the search goes over all toplevels. Null means no menu of that name was found.
GtkWidget* popup_menu() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next) {
    found = find_widget(GTK_WIDGET(l->data), "tidewell-popup-menu");
  }
  g_list_free(toplevels);
  return found;
}

class CommandGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kPrepared);
    server_.page("/page.html", "<!DOCTYPE html><html><body><p>page</p></body></html>");
    ASSERT_TRUE(main_window()->show());
    ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));
  }
  // The page with the #act button, the window's link budget full again.
  bool open_button_page();
  // gtest makes a new fixture object for each test, so the server is new as well, and pages other
  // than /page.html have to be registered by the test that loads them.
  TestHttpServer server_;
};

TEST_F(CommandGroups, ApplicationWindowsWebviewsAndPaths) {
  const auto app = js(R"(const t = window.__TIDEWELL__.app;
    return [await t.getName(), await t.getVersion(), await t.getIdentifier(), await t.getShellVersion(),
            await t.getBundleType()];)");
  EXPECT_EQ(app, json::parse(R"(["Tidewell", "1.0.0", "", "1.0.0", null])"));

  // One script gathers all the answers, so they describe nearly the same moment. The lookup of an
  // unknown window catches its own rejection, since otherwise that one refusal would reject the
  // whole object and lose the other answers.
  const auto windows = js(R"(const w = window.__TIDEWELL__.window;
    return {list: await w.list(), monitors: await w.monitors(), cursor: await w.cursorPosition(),
            position: await w.position(), size: await w.size(), scale: await w.scaleFactor(),
            title: await w.title(), theme: await w.theme(), state: await w.state(),
            visible: await w.isVisible(), secondVisible: await w.isVisible("second"),
            secondTitle: await w.title("second"), drag: await w.startDragging(),
            missing: await w.title("nope").catch(e => e.message)};)");
  EXPECT_EQ(windows["list"], json::parse(R"(["main", "second"])"));
  ASSERT_GE(windows["monitors"].size(), 1U);
  // This is the screen size of the display the tests run on, so the test display has to be 1280 by
  // 1024 with a scale of 1.
  EXPECT_EQ(windows["monitors"][0]["size"], json::parse(R"({"width":1280,"height":1024})"));
  EXPECT_EQ(windows["monitors"][0]["primary"], true);
  EXPECT_TRUE(windows["cursor"]["x"].is_number());
  int width = 0;
  int height = 0;
  // The size is compared with what GTK reports for the same window and not with a fixed number, so
  // the check holds whatever size the window was given.
  gtk_window_get_size(shell::gtk::native_window(*main_window()), &width, &height);
  EXPECT_EQ(windows["size"], (json{{"width", width}, {"height", height}}));
  EXPECT_EQ(windows["scale"], 1);
  EXPECT_EQ(windows["title"], "Tidewell");
  EXPECT_TRUE(windows["theme"] == "light" || windows["theme"] == "dark");
  const std::set<std::string> flags = {"visible",   "focused",   "maximized", "minimized",   "fullscreen",
                                       "decorated", "resizable", "closable",  "alwaysOnTop", "enabled"};
  for (const auto& flag : flags) EXPECT_TRUE(windows["state"][flag].is_boolean()) << flag;
  // The loop above shows that the ten flags exist and are booleans. The equal count then shows
  // that there is no further field, so a flag added to the state must be added to the set too.
  EXPECT_EQ(windows["state"].size(), flags.size());
  EXPECT_EQ(windows["state"]["decorated"], true);
  EXPECT_EQ(windows["state"]["resizable"], true);
  EXPECT_EQ(windows["visible"], true);
  EXPECT_EQ(windows["secondVisible"], false);
  EXPECT_EQ(windows["secondTitle"], "Second");
  EXPECT_EQ(windows["drag"], nullptr);
  // With no window manager here GTK moves the window itself, with the pointer, until the button
  // comes up: a person's release ends the drag, so later clicks find the window where it was.
  ASSERT_TRUE(run_while_pumping({"xdotool", "click", "1"}));
  EXPECT_EQ(windows["missing"], "window.title: no window labelled \"nope\"");
  EXPECT_EQ(rejection("window.__TIDEWELL__.window.toggleMaximize()"), "resolved");
  EXPECT_EQ(rejection("window.__TIDEWELL__.invoke('window.state', {label: 7})"),
            "window.state: field \"label\" must be a string");

  const auto webviews = js(R"(const v = window.__TIDEWELL__.webview;
    return {list: await v.list(), bounds: await v.bounds()};)");
  EXPECT_EQ(webviews["list"][0], json::parse(R"({"label":"main","window":"main"})"));
  EXPECT_GT(webviews["bounds"]["size"]["width"].get<int>(), 700);
  EXPECT_GT(webviews["bounds"]["size"]["height"].get<int>(), 400);

  // The expected values follow from resolving the dots: "/a", "b" and "../c" join to /a/b/../c,
  // which is /a/c. In "x//y/./z/.." the doubled slash and the dot vanish and ".." cancels z,
  // leaving x/y. The extension keeps its dot.
  const auto paths = js(R"(const p = window.__TIDEWELL__.path;
    return [await p.homeDir(), await p.appConfigDir(), await p.join("/a", "b", "../c"),
            await p.normalize("x//y/./z/.."), (await p.split("/d/e.txt")).ext, await p.basename("/d/e.txt"),
            await p.dir("nowhere").catch(e => e.message)];)");
  EXPECT_EQ(paths[0], std::getenv("HOME"));
  EXPECT_EQ(paths[1], std::string(std::getenv("XDG_CONFIG_HOME")) + "/tidewell-desktop");
  EXPECT_EQ(paths[2], "/a/c");
  EXPECT_EQ(paths[3], "x/y");
  EXPECT_EQ(paths[4], ".txt");
  EXPECT_EQ(paths[5], "e.txt");
  EXPECT_EQ(paths[6], "path.dir: unknown directory \"nowhere\"");
}

TEST_F(CommandGroups, EventsFlowBetweenPagesAndNativeCode) {
  // The native listener below holds a reference to this vector, so it has to be removed before the
  // vector goes out of scope. The unlisten_event call at the end does that.
  std::vector<json> heard;
  const auto native =
      app().listen_event("from-page", [&](const std::string&, const json& payload) { heard.push_back(payload); });
  ASSERT_TRUE(native);
  // The page listens to two events and then emits. Echo 1 goes to everyone and echo 2 to "main",
  // so both arrive here. Echo 3 is addressed to "second" and must not arrive. The last event is
  // for the native listener.
  js(R"(window.__got = [];
    const t = window.__TIDEWELL__;
    window.__stop = await t.event.listen("to-page", e => window.__got.push(e.payload));
    await t.event.listen("echo", e => window.__got.push(["echo", e.payload]));
    await t.event.emit("echo", 1);
    await t.event.emitTo("main", "echo", 2);
    await t.event.emitTo("second", "echo", 3);
    await t.event.emit("from-page", {n: 4});
    return null;)");
  // No target means every listener, so the page receives this one. The next event names "second"
  // and must stay out of this page's list.
  ASSERT_TRUE(app().emit_event("to-page", json{{"from", "native"}}, std::nullopt));
  ASSERT_TRUE(app().emit_event("to-page", json("other window"), std::string("second")));
  ASSERT_TRUE(wait_until([&] { return js("return window.__got.length;") == 3; }));
  // Three deliveries are expected and have arrived by now. Pumping a little longer gives a wrongly
  // routed fourth one time to show up before the exact comparison.
  pump_for(300ms);
  EXPECT_EQ(js("return window.__got;"), json::parse(R"([["echo",1],["echo",2],{"from":"native"}])"));
  EXPECT_EQ(heard, (std::vector<json>{json{{"n", 4}}}));

  // Unlistening stops deliveries.
  js("await window.__stop(); return null;");
  ASSERT_TRUE(app().emit_event("to-page", json("late"), std::nullopt));
  pump_for(300ms);
  EXPECT_EQ(js("return window.__got.length;"), 3);
  EXPECT_EQ(rejection("window.__TIDEWELL__.event.emit('tidewell://menu', {rid: 1})"),
            "event.emit: events named \"tidewell://...\" come from the shell only");
  EXPECT_EQ(rejection("window.__TIDEWELL__.event.emitTo('nowhere', 'x', 1)"),
            "event.emit_to: no window or webview labelled \"nowhere\"");
  EXPECT_EQ(rejection("window.__TIDEWELL__.event.unlisten(999999)"), "event.unlisten: unknown resource id 999999");
  app().unlisten_event(native.value());
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// A file manager on the session bus that records what it was asked to show.
class FileManagerStandIn {
 public:
  // The object is registered before the name is requested, so a call that arrives as soon as the
  // name is owned finds something to answer it. Whether the name was obtained is reported later
  // through the main loop, so a test must check ready() before relying on this object.
  FileManagerStandIn() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          // The call carries the list of addresses and a startup id; the null skips the id. The
          // iterator is owned here and freed, while the strings it lends are copied into `shown`.
          GVariantIter* uris = nullptr;
          g_variant_get(parameters, "(ass)", &uris, nullptr);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(uris, "&s", &uri)) static_cast<FileManagerStandIn*>(data)->shown.emplace_back(uri);
          g_variant_iter_free(uris);
          // The reply is empty but must be sent: without it the caller would wait for its timeout
          // and could not tell that the items were shown.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // Not queued behind another owner: calls would go there.
    owner_ = g_bus_own_name_on_connection(
        bus_, kFileManager, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FileManagerStandIn*>(data)->owned_ = true; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FileManagerStandIn*>(data)->lost_ = true; },
        this, nullptr);
  }
  // The bus callbacks were given the address of this object, so a copy or a move would leave them
  // writing to the wrong place.
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;
  FileManagerStandIn(FileManagerStandIn&&) = delete;
  FileManagerStandIn& operator=(FileManagerStandIn&&) = delete;
  // Gives things up in the reverse order of the constructor: first the name, so the bus stops
  // routing calls here, then the object, then the description and the connection it was registered
  // with.
  ~FileManagerStandIn() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }
  // Waits until the bus hands calls for the file manager to this stand-in.
  [[nodiscard]] bool ready() const {
    // Waits for either callback, so a refusal is noticed at once and not after the full timeout,
    // and then lets `owned_` decide. On failure the message names the program holding the name.
    if (wait_until([this] { return owned_ || lost_; }) && owned_) return true;
    ADD_FAILURE() << "the stand-in file manager did not get its name: " << other_bus_name_holder(kFileManager);
    return false;
  }
  // Addresses in the order they were asked for, as URIs and not as paths, so spaces appear as %20.
  // It grows over the object's whole lifetime, and tests compare its total size.
  std::vector<std::string> shown;

 private:
  bool owned_ = false;
  bool lost_ = false;
  GDBusConnection* bus_;
  GDBusNodeInfo* info_;
  guint registration_;
  guint owner_;
};

// One button below the window's button strip, for a person's clicks.
constexpr const char* kButtonPage = R"(<!DOCTYPE html><html>
<style>body { padding-top: var(--tidewell-title-bar-height, 0px); }</style><body>
<button id="act" style="width:200px;height:60px">act</button></body></html>)";

// The window's link budget, spent by earlier tests, refills with time.
void wait_for_a_full_link_budget() { pump_for(shell::kLinkRefillInterval * shell::kMaxLinkBurstPerWindow); }

// The budget belongs to the window and not to the page, so loading a page does not refill it. The
// pause lasts the refill interval times the burst size, long enough to refill from empty. Without
// it a refusal could come from the budget instead of the missing gesture that a test is about.
bool CommandGroups::open_button_page() {
  server_.page("/button.html", kButtonPage);
  if (!load_and_wait(main_view(), server_.url("localhost", "/button.html"))) return false;
  wait_for_a_full_link_budget();
  return true;
}

// The answers (or rejection messages) of `calls`, made one after another by the page's handler
// of a person's real click on #act (or, `by_key`, of Enter pressed on it).
json answers_to_a_click(const std::vector<std::string>& calls, bool by_key = false) {
  // Each call is wrapped in an arrow function so that it starts when the handler reaches it. Two
  // calls become "() => a,() => b,", and JavaScript accepts the trailing comma in the array.
  // Joining the bare calls would start them all at once.
  std::string list;
  for (const auto& call : calls) list += "() => " + call + ",";
  // `__answers` is cleared first and set after the last call has settled, so a non-null value
  // means that all calls are done. Assigning onclick replaces the handler of an earlier round, so
  // this can be used repeatedly on one page.
  js("window.__answers = null; document.getElementById('act').onclick = async () => { const out = [];"
     " for (const call of [" +
     list +
     "]) { try { out.push(await call()); } catch (e) { out.push(e.message); } }"
     " window.__answers = out; }; return null;");
  // The key goes to whatever has the keyboard, and Enter produces a click only when #act has the
  // focus, so with `by_key` the caller must focus the button first. When the input cannot be made
  // the result is null, which differs from the arrays the tests expect.
  if (by_key ? !run_while_pumping({"xdotool", "key", "Return"}) : !real_click_on("act")) {
    ADD_FAILURE() << "the click could not be made";
    return nullptr;
  }
  json answers;
  if (!wait_until(
          [&] {
            // Polls from outside while the UI loop runs. The last value read is what gets
            // returned, so after a timeout the caller receives null in addition to the recorded
            // failure.
            answers = js("return window.__answers;");
            return !answers.is_null();
          },
          20s)) {
    ADD_FAILURE() << "the page's handler did not answer";
  }
  return answers;
}

// These two helpers return JavaScript source and do not call anything. js_string() turns the
// argument into a quoted literal, so quotes or backslashes in an address or path cannot break the
// script around it.
std::string open_url_call(const std::string& url) {
  return "window.__TIDEWELL__.opener.openUrl(" + js_string(url) + ")";
}
std::string reveal_call(const fs::path& path) {
  return "window.__TIDEWELL__.opener.revealItemInDir(" + js_string(path.string()) + ")";
}

// The file must exist, because revealing a missing one is refused with an error. The space in the
// folder's name makes the tests cover escaping too: the folder is passed on as a plain path, the
// file as a URI with %20.
fs::path file_to_show() {
  fs::path file = scratch() / "shown folder" / "report.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  return file;
}

TEST_F(CommandGroups, LinkOpenerHandsOverAllowedAddressesAndRevealsFiles) {
  ASSERT_TRUE(open_button_page());
  // The log outlives a single test, so it is emptied before the first opening whose content is
  // compared exactly.
  fs::remove(opened_log());
  // The address is looked at before anything else.
  EXPECT_EQ(rejection(open_url_call("file:///etc/passwd")),
            "opener.open_url: only mailto:, tel:, http: and https: addresses can be opened");
  EXPECT_EQ(answers_to_a_click({open_url_call("tel:+4912345")}), json::array({nullptr}));
  // The handler is a separate process, started by the call but not awaited by it. The page can
  // have its answer before the line is written, so the log is polled.
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+4912345"});
  // The mail client gets an ordinary message: no file to attach, however the field is hidden.
  fs::remove(opened_log());
  EXPECT_EQ(answers_to_a_click({open_url_call("mailto:a@example.org%3fattach=/etc/shadow&subject=Hi")}),
            json::array({nullptr}));
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  EXPECT_EQ(read_opened(), std::vector<std::string>{"mailto:a@example.org"});

  const fs::path file = file_to_show();
  // Made from a real click so that the gesture check passes and the answer is about the file
  // itself.
  EXPECT_EQ(answers_to_a_click({reveal_call("/no/such/file")}),
            json::array({"opener.reveal: no such file: /no/such/file"}));
  // Without a file manager on the bus the folder opens with its default handler.
  ASSERT_EQ(other_bus_name_holder(kFileManager), "");
  fs::remove(opened_log());
  EXPECT_EQ(answers_to_a_click({reveal_call(file)}), json::array({"folder"}));
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  // GIO hands local folders to the handler as paths.
  EXPECT_EQ(read_opened(), std::vector<std::string>{file.parent_path().string()});

  // Created this late on purpose of the sequence: the step above needs a bus without a file
  // manager. From here on the same call answers "file-manager" in place of "folder".
  FileManagerStandIn file_manager;
  ASSERT_TRUE(file_manager.ready());
  EXPECT_EQ(answers_to_a_click({reveal_call(file)}), json::array({"file-manager"}));
  ASSERT_EQ(file_manager.shown.size(), 1U);
  EXPECT_TRUE(file_manager.shown[0].ends_with("/shown%20folder/report.txt")) << file_manager.shown[0];
}

// Scripts, and the DOM events they make up, are no person: their calls are refused and start
// nothing, and a click on one page does not speak for the next.
TEST_F(CommandGroups, LinkOpenerCallsWithoutAPersonStartNothing) {
  ASSERT_TRUE(open_button_page());
  FileManagerStandIn file_manager;
  ASSERT_TRUE(file_manager.ready());
  fs::remove(opened_log());
  const fs::path file = file_to_show();
  // A second file, so that a reveal the person asked for can be told from one that a refused call
  // might have started for `file`.
  const fs::path control = scratch() / "shown folder" / "control.txt";
  std::ofstream(control) << "x";

  EXPECT_EQ(rejection(open_url_call("tel:+1")), "opener.open_url: no user gesture");
  EXPECT_EQ(rejection(reveal_call(file)), "opener.reveal: no user gesture");
  // Both ways of making up a click run the handler, and each run pushes an open and a reveal. That
  // gives four promises in the order open, reveal, open, reveal, and each is expected to be
  // refused.
  const auto made_up =
      js("const answers = []; const act = document.getElementById('act');"
         "act.onclick = () => {"
         "  answers.push(" +
         open_url_call("tel:+2") + ".then(() => 'opened', e => e.message));" + "  answers.push(" + reveal_call(file) +
         ".then(() => 'shown', e => e.message)); };"
         "act.click();"
         "act.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));"
         "return await Promise.all(answers);");
  EXPECT_EQ(made_up, json::parse(R"(["opener.open_url: no user gesture", "opener.reveal: no user gesture",
                                    "opener.open_url: no user gesture", "opener.reveal: no user gesture"])"));

  // A real click, then a new page in the window before the call.
  js("document.getElementById('act').onclick = null; window.__pressed = false;"
     " document.addEventListener('mousedown', () => { window.__pressed = true; }); return null;");
  ASSERT_TRUE(real_click_on("act"));
  // Makes sure the press has reached the page before the page is replaced. Otherwise the refusal
  // below might just mean that the click had not been delivered yet. Nothing has spent this click,
  // so it is the new page load that must cancel it.
  ASSERT_TRUE(wait_until([] { return js("return window.__pressed;") == true; }));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/button.html")));
  EXPECT_EQ(rejection(open_url_call("tel:+3")), "opener.open_url: no user gesture");

  // Anything the refused calls had started would arrive before what a person asks for now.
  EXPECT_EQ(answers_to_a_click({open_url_call("tel:+4")}), json::array({nullptr}));
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  EXPECT_EQ(answers_to_a_click({reveal_call(control)}), json::array({"file-manager"}));
  // The openings run in other processes, so the test allows some time for stray ones before it
  // compares both records exactly.
  pump_for(500ms);
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+4"});
  ASSERT_EQ(file_manager.shown.size(), 1U) << ::testing::PrintToString(file_manager.shown);
  EXPECT_TRUE(file_manager.shown[0].ends_with("/shown%20folder/control.txt")) << file_manager.shown[0];
}

// One click, one open: a second call from the same click is refused, whichever the commands.
TEST_F(CommandGroups, ARealClickAllowsOneLinkOpenerCall) {
  ASSERT_TRUE(open_button_page());
  FileManagerStandIn file_manager;
  ASSERT_TRUE(file_manager.ready());
  fs::remove(opened_log());
  const fs::path file = file_to_show();
  struct Case {
    const char* name;
    std::vector<std::string> calls;
    json answers;
  };
  // Each case gives two calls and the two answers expected from one click. The numbers differ
  // between the cases, so the log shows which call got through: +100 and +103 are first calls and
  // open, +101 and +102 are second calls and must be absent.
  const std::vector<Case> cases = {
      {"two opens",
       {open_url_call("tel:+100"), open_url_call("tel:+101")},
       json::array({nullptr, "opener.open_url: no user gesture"})},
      {"two reveals",
       {reveal_call(file), reveal_call(file)},
       json::array({"file-manager", "opener.reveal: no user gesture"})},
      {"a reveal, then an open",
       {reveal_call(file), open_url_call("tel:+102")},
       json::array({"file-manager", "opener.open_url: no user gesture"})},
      {"an open, then a reveal",
       {open_url_call("tel:+103"), reveal_call(file)},
       json::array({nullptr, "opener.reveal: no user gesture"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers_to_a_click(c.calls), c.answers);
  }
  ASSERT_TRUE(wait_until([] { return read_opened().size() >= 2; }));
  pump_for(500ms);
  auto opened = read_opened();
  // Each opening is written by its own process, and two of them may finish in either order, so the
  // lines are sorted before the comparison.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"tel:+100", "tel:+103"}));
  // One reveal each from the second and third case. The second call of "two reveals" and the one
  // after an open add nothing.
  EXPECT_EQ(file_manager.shown.size(), 2U) << ::testing::PrintToString(file_manager.shown);
}

// Keys count as a person's input too, as a browser counts them, but a modifier alone does not.
TEST_F(CommandGroups, AKeyPressAllowsOneLinkOpenerCallAndAModifierAloneNone) {
  ASSERT_TRUE(open_button_page());
  fs::remove(opened_log());
  // The pointer over the window takes the keyboard there; the new page forgets the click.
  ASSERT_TRUE(real_click_on("act"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/button.html")));
  js("window.__keys = 0; document.addEventListener('keydown', () => { window.__keys++; });"
     " document.getElementById('act').focus(); return null;");

  ASSERT_TRUE(run_while_pumping({"xdotool", "key", "shift"}));
  // Waiting until the page has counted the key shows that it was delivered. The refusal that
  // follows is then about the kind of key and not about a key that got lost.
  ASSERT_TRUE(wait_until([] { return js("return window.__keys;") == 1; }));
  EXPECT_EQ(rejection(open_url_call("tel:+201")), "opener.open_url: no user gesture");

  // Enter acts on #act because the script above gave it the focus. One press covers the first call
  // and not the second, as with a click.
  EXPECT_EQ(answers_to_a_click({open_url_call("tel:+202"), open_url_call("tel:+203")}, true),
            json::array({nullptr, "opener.open_url: no user gesture"}));
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  pump_for(500ms);
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+202"});
}

// WebKit hands a key press the page left unhandled back to GTK: that second delivery is the
// same press, not one more.
TEST_F(CommandGroups, AKeyThePageLeavesUnhandledAllowsOneCallAllTheSame) {
  ASSERT_TRUE(open_button_page());
  fs::remove(opened_log());
  // The pointer over the window takes the keyboard there; the new page forgets the click.
  ASSERT_TRUE(real_click_on("act"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/button.html")));
  // The second call comes a second after the first, by which time the unhandled key has been
  // handed back to GTK. If that delivery counted as a new press, it would allow this call as well.
  // The handler does not prevent the default action, which is what leaves the key unhandled.
  js("window.__answers = []; const call = (url) => window.__TIDEWELL__.opener.openUrl(url)"
     ".then(() => __answers.push(null), e => __answers.push(e.message));"
     " document.addEventListener('keydown', () => { call('tel:+301');"
     " setTimeout(() => call('tel:+302'), 1000); }); return null;");
  ASSERT_TRUE(run_while_pumping({"xdotool", "key", "a"}));
  ASSERT_TRUE(wait_until([] { return js("return window.__answers.length;") == 2; }));
  EXPECT_EQ(js("return window.__answers;"), json::array({nullptr, "opener.open_url: no user gesture"}));
  pump_for(500ms);
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+301"});
}

// A held key is one press however long it repeats, and Escape is no request at all: neither
// lets the page's handler open anything (a browser gives neither an activation).
TEST_F(CommandGroups, AHeldKeysRepeatsAndEscapeAllowNoCalls) {
  ASSERT_TRUE(open_button_page());
  fs::remove(opened_log());
  // The pointer over the window takes the keyboard there; the new page forgets the click.
  ASSERT_TRUE(real_click_on("act"));
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/button.html")));
  // The counter numbers the calls across all keys. Escape uses 0, so its refused address is
  // tel:+600; the first press of "a" uses 1, and its repeats go on from +602. The answers carry
  // the key's name, so they can be matched to the presses.
  js("window.__answers = []; window.__repeats = 0; let n = 0;"
     " document.addEventListener('keydown', (e) => { if (e.repeat) __repeats++;"
     "  window.__TIDEWELL__.opener.openUrl('tel:+60' + (n++))"
     "   .then(() => __answers.push(e.key + ':opened'), (error) => __answers.push(e.key + ':' + error.message)); });"
     " return null;");
  ASSERT_TRUE(run_while_pumping({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(wait_until([] { return js("return window.__answers.length;") == 1; }));
  EXPECT_EQ(js("return window.__answers;"), json::array({"Escape:opener.open_url: no user gesture"}));

  // Held until the X server has repeated it a few times.
  ASSERT_TRUE(run_while_pumping({"xdotool", "keydown", "a"}));
  // The outcome is stored and asserted only after the key is released. Asserting here would leave
  // the test on failure with the key still held down in the X server, disturbing the tests after
  // it.
  const bool repeated = wait_until([] { return js("return window.__repeats;").get<int>() >= 3; }, 20s);
  ASSERT_TRUE(run_while_pumping({"xdotool", "keyup", "a"}));
  ASSERT_TRUE(repeated) << "the held key did not repeat";
  json answers;
  ASSERT_TRUE(wait_until([&] {
    answers = js("return window.__answers;");
    // One answer for Escape, one for the first press of "a" and one for each repeat. Three
    // repeats, for example, give five answers. The repeat count is read anew at each poll because
    // repeats may still arrive while the answers are being collected.
    return answers.size() == 1 + 1 + js("return window.__repeats;").get<std::size_t>();
  }));
  EXPECT_EQ(answers[1], "a:opened") << answers;
  for (std::size_t i = 2; i < answers.size(); ++i) EXPECT_EQ(answers[i], "a:opener.open_url: no user gesture") << i;
  pump_for(500ms);
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+601"});
}

// Button presses as the application handled them, counted in front of GTK's own handling.

// A press the page turns into a window move (its title area's drag, `startDragging`) was the
// person moving the window: the page may spend it on nothing afterwards, while a plain click on
// the same page still allows its one call.
TEST_F(CommandGroups, APressThatMovesTheWindowIsNoInputForThePage) {
  ASSERT_TRUE(open_button_page());
  fs::remove(opened_log());
  // The calls are made on mousedown, because a window drag starts while the button is down. The
  // drag comes first and uses up the press, so the open that follows in the same handler must be
  // refused.
  js("window.__answers = null; document.getElementById('act').onmousedown = async () => { const out = [];"
     " for (const call of [() => window.__TIDEWELL__.window.startDragging(), () => " +
     open_url_call("tel:+700") +
     "]) { try { out.push(await call()); } catch (e) { out.push(e.message); } }"
     " window.__answers = out; }; return null;");
  ASSERT_TRUE(real_click_on("act"));
  json answers;
  ASSERT_TRUE(wait_until([&] {
    answers = js("return window.__answers;");
    return !answers.is_null();
  })) << "the page's handler did not answer";
  EXPECT_EQ(answers, json::array({nullptr, "opener.open_url: no user gesture"}));

  // Without this the next click would start another drag from its own press and lose its one call
  // again.
  js("document.getElementById('act').onmousedown = null; return null;");
  EXPECT_EQ(answers_to_a_click({open_url_call("tel:+701")}), json::array({nullptr}));
  ASSERT_TRUE(wait_until([] { return !read_opened().empty(); }));
  EXPECT_EQ(read_opened(), std::vector<std::string>{"tel:+701"});
}

// Makes a small PNG with an alpha channel. The pixels of a new pixbuf are not initialised, so it
// is filled; the fill value is read as red, green, blue, alpha, and 0x11223344 gives the bytes 17,
// 34, 51 and 68 that the image test expects back.
std::string png_base64(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x11223344);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // The encoder's buffer is released with g_free, so its bytes are copied into a vector before
  // that.
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer),
                                  reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return shell::command_core::base64_encode(bytes);
}

TEST_F(CommandGroups, ImagesFromBytesPathsAndPixels) {
  const auto png = png_base64(3, 2);
  const fs::path file = scratch() / "icon.png";
  {
    auto bytes = shell::command_core::base64_decode(png).value();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A raw string ends at the first bracket followed by a quote, so the piece before js_string()
  // leaves its call open and the next piece starts with the closing bracket. The cases expected to
  // fail catch their own errors, so the script returns all results together.
  const auto out = js(R"(const i = window.__TIDEWELL__.image;
    const png = Uint8Array.from(atob()" +
                      js_string(png) + R"(), c => c.charCodeAt(0));
    const a = await i.fromBytes(png);
    const b = await i.fromPath()" +
                      js_string(file.string()) + R"();
    const c = await i.fromRgba(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]), 2, 1);
    return {a: a, aSize: await i.size(a.rid), aPixels: Array.from(await i.rgba(a.rid)).slice(0, 4),
            b: [b.width, b.height], c: Array.from(await i.rgba(c.rid)),
            closed: await window.__TIDEWELL__.resources.close(c.rid),
            afterClose: await i.size(c.rid).catch(e => e.message),
            closeAgain: await window.__TIDEWELL__.resources.close(c.rid).catch(e => e.message),
            notImage: await i.fromBytes(new Uint8Array([71, 73, 70])).catch(e => e.message),
            tooBig: await i.fromRgba(new Uint8Array(4), 5000, 1).catch(e => e.message),
            truncated: await i.fromBytes(png.slice(0, 40)).catch(e => e.message.split(":")[0]),
            wrongType: await window.__TIDEWELL__.menu.get(a.rid).catch(e => e.message)};)");
  EXPECT_EQ(out["aSize"], json::parse(R"({"width":3,"height":2})"));
  EXPECT_EQ(out["aPixels"], json::parse("[17,34,51,68]"));
  EXPECT_EQ(out["b"], json::parse("[3,2]"));
  EXPECT_EQ(out["c"], json::parse("[1,2,3,4,5,6,7,8]"));
  EXPECT_EQ(out["closed"], nullptr);
  // Resource ids are handed out one after another: a, b and c are made in that order, so c has the
  // id of a plus 2. Creating another resource between them in the script would break this sum.
  const auto c_rid = std::to_string(out["a"]["rid"].get<int>() + 2);
  EXPECT_EQ(out["afterClose"], "image.size: unknown resource id " + c_rid);
  EXPECT_EQ(out["closeAgain"], "resources.close: unknown resource id " + c_rid);
  EXPECT_EQ(out["notImage"], "image.from_bytes: only PNG and JPEG images can be read");
  // The four bytes given do not fit 5000 by 1 pixels either, but the expected message is about the
  // width, so the range of the fields is checked before the amount of data.
  EXPECT_EQ(out["tooBig"], "image.from_rgba: field \"width\" must be an integer from 1 to 4096");
  // Just the part before the first colon is compared, which is the command's name. The wording
  // after it is left open.
  EXPECT_EQ(out["truncated"], "image.from_bytes");
  EXPECT_EQ(out["wrongType"],
            "menu.get: resource " + std::to_string(out["a"]["rid"].get<int>()) + " is a image, not a menu");

  // A header that claims a huge image is refused before anything is decoded.
  EXPECT_EQ(js("return await window.__TIDEWELL__.image.fromBytes(Uint8Array.from(atob(" + js_string(png_base64(1, 1)) +
               "), c => c.charCodeAt(0)).map((b, n) => n === 18 ? 0x7f : b)).catch(e => e.message);"),
            "image.from_bytes: images are limited to 4096 pixels a side and 4194304 pixels in all");
  // 17 MiB is 17825792 bytes, above the limit of 16777216. Only the length goes into the script,
  // where the page builds the text itself, so the script stays short while the request becomes too
  // large.
  const std::string huge(17 * 1024 * 1024, 'A');
  EXPECT_EQ(rejection("window.__TIDEWELL__.invoke('image.from_bytes', {bytes: 'A'.repeat(" +
                      std::to_string(huge.size()) + ")})"),
            "the request is larger than 16777216 bytes");
}

TEST_F(CommandGroups, MenusInstallPopUpAndReportActivations) {
  // The order of the edits decides the result. File starts as open and separator, quit is
  // appended, and wrap goes in at index 1, giving open, wrap, separator, quit. Help is prepended,
  // removed and appended again, so it ends up after File. The refused edits at the end must leave
  // all of this as it is.
  const auto made = js(R"(const m = window.__TIDEWELL__.menu;
    window.__picked = [];
    const pick = p => window.__picked.push([p.id, p.checked === undefined ? null : p.checked]);
    const open = await m.create({kind: "item", id: "open", text: "Open", accelerator: "CmdOrCtrl+O", action: pick});
    const wrap = await m.create({kind: "check", id: "wrap", text: "Wrap", checked: false, action: pick});
    const sep = await m.create({kind: "separator"});
    const quit = await m.create({kind: "item", id: "quit", text: "Quit", action: pick});
    const file = await m.create({kind: "submenu", text: "File", items: [open, sep]});
    await m.append(file, [quit]);
    await m.insert(file, wrap, 1);
    const help = await m.create({kind: "submenu", text: "Help"});
    const bar = await m.create({kind: "menu", items: [file]});
    await m.prepend(bar, help);
    await m.remove(bar, help);
    await m.append(bar, help);
    await m.setAsWindowMenu(bar);
    await m.setAsHelpMenu(help);
    await m.setText(quit, "Quit Tidewell");
    return {file: file, bar: bar, open: open, items: (await m.items(file)).map(i => i.id),
            quit: await m.get(quit),
            self: await m.append(file, file).catch(e => e.message),
            menuInMenu: await m.append(file, bar).catch(e => e.message),
            twice: await m.append(bar, open).catch(e => e.message),
            helpIsSubmenu: await m.setAsHelpMenu(bar).catch(e => e.message),
            badSet: await m.set(open, {checked: true, text: "Changed"}).catch(e => e.message),
            openAfterBadSet: (await m.get(open)).text};)");
  const auto file_rid = std::to_string(made["file"].get<int>());
  // The separator was made without an id and is listed under its resource number instead. It was
  // created two resources after open, with wrap in between, hence the plus 2.
  EXPECT_EQ(made["items"],
            json::parse(R"(["open","wrap",")" + std::to_string(made["open"].get<int>() + 2) + R"(","quit"])"));
  EXPECT_EQ(made["quit"]["text"], "Quit Tidewell");
  EXPECT_EQ(made["self"], "menu.append: submenu " + file_rid + " cannot contain itself");
  EXPECT_EQ(made["menuInMenu"], "menu.append: menu " + std::to_string(made["bar"].get<int>()) +
                                    " cannot go inside another menu; use a submenu");
  EXPECT_EQ(made["twice"],
            "menu.append: item " + std::to_string(made["open"].get<int>()) + " is already in a menu; remove it first");
  EXPECT_EQ(made["helpIsSubmenu"],
            "menu.set_as_help_menu: resource " + std::to_string(made["bar"].get<int>()) + " is a menu, not a submenu");
  EXPECT_EQ(made["badSet"],
            "menu.set: resource " + std::to_string(made["open"].get<int>()) + " is a item, not a check item");
  // The refused call carried a valid new text next to the field that does not fit a plain item.
  // The old text shows that the whole change is checked before any part of it is applied.
  EXPECT_EQ(made["openAfterBadSet"], "Open") << "a refused change changes nothing";

  // The window's menu bar shows the model; its items report back to the page.
  GtkWidget* bar = menu_bar(shell::gtk::native_window(*main_window()));
  ASSERT_NE(bar, nullptr);
  auto top = items_of(bar);
  ASSERT_EQ(top.size(), 2U);
  EXPECT_EQ(label_of(top[0]), "File");
  EXPECT_EQ(label_of(top[1]), "Help");
  auto file_items = items_of(gtk_menu_item_get_submenu(top[0]));
  ASSERT_EQ(file_items.size(), 4U);
  EXPECT_EQ(label_of(file_items[3]), "Quit Tidewell");
  // Activating the items from code takes the same signal as a person's choice. The page is told
  // through events, so the test waits for two reports. A plain item reports no checked state,
  // recorded as null, and the check item reports its new state.
  gtk_menu_item_activate(file_items[0]);
  gtk_menu_item_activate(file_items[1]);  // the check item turns on
  ASSERT_TRUE(wait_until([] { return js("return window.__picked.length;") == 2; }));
  EXPECT_EQ(js("return window.__picked;"), json::parse(R"([["open",null],["wrap",true]])"));
  EXPECT_EQ(js("return (await window.__TIDEWELL__.menu.items(" + file_rid + "))[1].checked;"), true);

  // Changing an item rebuilds the bar; disabling it shows.
  js("await window.__TIDEWELL__.menu.setEnabled(" + std::to_string(made["open"].get<int>()) + ", false); return null;");
  // The change replaced the widgets, so the pointers taken earlier must not be used any more. The
  // bar and its items are looked up again.
  bar = menu_bar(shell::gtk::native_window(*main_window()));
  ASSERT_NE(bar, nullptr);
  file_items = items_of(gtk_menu_item_get_submenu(items_of(bar)[0]));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(file_items[0])));

  // A popup at the pointer, built from the same model.
  EXPECT_EQ(rejection("window.__TIDEWELL__.menu.popup(" + file_rid + ")"), "resolved");
  GtkWidget* popup = popup_menu();
  ASSERT_NE(popup, nullptr);
  auto popup_items = items_of(popup);
  ASSERT_EQ(popup_items.size(), 4U);
  gtk_menu_item_activate(popup_items[3]);
  ASSERT_TRUE(wait_until([] { return js("return window.__picked.length;") == 3; }));
  EXPECT_EQ(js("return window.__picked[2];"), json::parse(R"(["quit",null])"));
  // Activating an item through its signal does not close the menu, so the popup is closed here and
  // does not stay open for the steps and tests that follow.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));

  // The application menu shows in windows without a menu of their own.
  const auto app_menu = js(R"(const m = window.__TIDEWELL__.menu;
    const view = await m.create({kind: "submenu", text: "View"});
    const top = await m.create({kind: "menu", items: [view]});
    await m.setAsAppMenu(top);
    return top;)");
  // "second" has been given no menu of its own, so it shows the application menu. The last check
  // shows that the main window keeps the menu set for it, which takes precedence.
  GtkWidget* second_bar = menu_bar(shell::gtk::native_window(*app().get_window("second")));
  ASSERT_NE(second_bar, nullptr);
  ASSERT_EQ(items_of(second_bar).size(), 1U);
  EXPECT_EQ(label_of(items_of(second_bar)[0]), "View");
  EXPECT_EQ(label_of(items_of(menu_bar(shell::gtk::native_window(*main_window())))[0]), "File");
  (void)app_menu;
}

TEST_F(CommandGroups, TrayIconsOnTheSessionBus) {
  // The icon is 16 by 16 pixels with four bytes each. The menu's item and the tray report into the
  // same list in the page, the item with its id and the tray with its event type and button, so
  // entries of the two kinds can be told apart.
  const auto made = js(R"(const t = window.__TIDEWELL__.tray, m = window.__TIDEWELL__.menu;
    window.__tray = [];
    const show = await m.create({kind: "item", id: "show", text: "Show", action: p => window.__tray.push(p.id)});
    const menu = await m.create({kind: "menu", items: [show]});
    const icon = await window.__TIDEWELL__.image.fromRgba(new Uint8Array(16 * 16 * 4).fill(200), 16, 16);
    const tray = await t.create({id: "page-tray", tooltip: "From the page", menu: menu, icon: icon.rid,
                                 action: p => window.__tray.push(p.type + ":" + p.button)});
    return {tray: tray, menu: menu, found: await t.getById("page-tray"), none: await t.getById("nope"),
            duplicate: await t.create({id: "page-tray"}).catch(e => e.message)};)");
  EXPECT_EQ(made["tray"]["id"], "page-tray");
  EXPECT_EQ(made["found"], made["tray"]["rid"]);
  EXPECT_EQ(made["none"], nullptr);
  EXPECT_EQ(made["duplicate"], "tray.new: this page has a tray icon with id \"page-tray\" already");
  auto items = tray_items("page-tray");
  ASSERT_EQ(items.size(), 1U);
  const std::string name = items[0];
  // No title was given, so the tooltip serves as the title until setTitle is called below.
  EXPECT_EQ(item_string(name, "Title"), "From the page");
  EXPECT_EQ(item_string(name, "Status"), "Active");

  const auto rid = std::to_string(made["tray"]["rid"].get<int>());
  js("const t = window.__TIDEWELL__.tray; await t.setTitle(" + rid + ", 'Titled'); await t.setVisible(" + rid +
     ", false); await t.setIconAsTemplate(" + rid + ", true); await t.setTempDirPath(" + rid +
     ", '/tmp'); await t.setShowMenuOnLeftClick(" + rid + ", false); return null;");
  // The same bus name is asked again, so the changes must reach the existing tray item. Hiding it
  // shows up as the status "Passive"; the item stays on the bus.
  EXPECT_EQ(item_string(name, "Title"), "Titled");
  EXPECT_EQ(item_string(name, "Status"), "Passive");

  // Menu entries follow the model and report choices to the page.
  auto menu = tray_menu(name, "Show");
  EXPECT_EQ(menu.first, std::vector<std::string>{"Show"});
  js("const m = window.__TIDEWELL__.menu; await m.append(" + std::to_string(made["menu"].get<int>()) +
     ", await m.create({kind: 'item', text: 'Later'})); return null;");
  // The menu is read anew after the append, since the earlier result is a copy. Its second part is
  // the id of "Show", which the click below needs.
  menu = tray_menu(name, "Show");
  EXPECT_EQ(menu.first, (std::vector<std::string>{"Show", "Later"}));
  click_tray_entry(name, menu.second);
  ASSERT_TRUE(wait_until([] { return js("return window.__tray.length;") == 1; }));
  EXPECT_EQ(js("return window.__tray;"), json::parse(R"(["show"])"));

  EXPECT_EQ(
      rejection("window.__TIDEWELL__.tray.setMenu(" + rid + ", " + std::to_string(made["menu"].get<int>() + 99) + ")"),
      "tray.set_menu: unknown resource id " + std::to_string(made["menu"].get<int>() + 99));
  EXPECT_EQ(js("return await window.__TIDEWELL__.tray.removeById('page-tray');"), true);
  // The page has its answer before the bus has necessarily dropped the item, so its absence is
  // polled. Removing it a second time answers false and is not an error.
  EXPECT_TRUE(wait_until([] { return tray_items("page-tray").empty(); }));
  EXPECT_EQ(js("return await window.__TIDEWELL__.tray.removeById('page-tray');"), false);
}

// Every command, from a page or frame that the grant does not admit: all refused.
constexpr const char* kCallEverything = R"(<!DOCTYPE html><html><body><script>
window.__outcome = null;
(async function () {
  const names = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  const out = {};
  await Promise.all(names.map(name => window.__TIDEWELL__.invoke(name, null).then(
      () => { out[name] = "resolved"; }, e => { out[name] = e.message; })));
  window.__outcome = out;
  if (window.parent !== window) window.parent.postMessage(out, "*");
})();
</script></body></html>)";

// Compares the reply for each name, with "" for a missing one, so a name without an answer fails
// too. The calls carry null as arguments, and getting this message instead of a complaint about
// fields shows that admission is decided first. The two asserts leave this helper and not the
// calling test.
void expect_all_refused(const json& outcome, const std::vector<std::string>& names) {
  ASSERT_TRUE(outcome.is_object()) << outcome.dump();
  ASSERT_EQ(outcome.size(), names.size());
  for (const auto& name : names) {
    EXPECT_EQ(outcome.value(name, ""), "command \"" + name + "\" is not allowed for this page");
  }
}

// Polls `expression` until it is no longer null, so the page must set it to null before its work
// starts and to the result when finished. After a timeout null is returned with a failure
// recorded, and expect_all_refused() then stops at its first check.
json wait_for(WebKitWebView* view, const std::string& expression) {
  json value;
  EXPECT_TRUE(wait_until(
      [&] {
        value = js("return " + expression + ";", view);
        return !value.is_null();
      },
      30s));
  return value;
}

TEST_F(CommandGroups, EveryCommandIsRefusedOutsideTheGrant) {
  const auto names = command_names();
  // Guards against an empty or much shortened table, with which the refusal checks would pass
  // without testing anything.
  ASSERT_GT(names.size(), 50U);
  server_.page("/everything.html", kCallEverything);
  // The names travel in the fragment of the address, as JSON with the special characters escaped;
  // the page decodes them from location.hash. The escaped text is allocated by GLib and has to be
  // freed once it is copied.
  char* encoded = g_uri_escape_string(json(names).dump().c_str(), nullptr, FALSE);
  const std::string hash = std::string("#") + encoded;
  g_free(encoded);

  // Another host.
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("127.0.0.2", "/everything.html") + hash));
  expect_all_refused(wait_for(main_view(), "window.__outcome"), names);

  // A cross-origin frame inside an admitted page.
  server_.page("/framed.html",
               "<!DOCTYPE html><html><body><script>window.__frame = null;"
               "addEventListener('message', e => { window.__frame = e.data; });</script>"
               "<iframe src=\"" +
                   server_.url("127.0.0.2", "/everything.html") + hash + "\"></iframe></body></html>");
  // The outer page is admitted and its frame is not. The frame cannot be read from outside, so it
  // posts its results to the parent, which keeps them in `__frame`.
  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/framed.html")));
  expect_all_refused(wait_for(main_view(), "window.__frame"), names);

  // An admitted origin in a window other than "main".
  ASSERT_TRUE(app().get_window("second")->show());
  WebKitWebView* second = shell::gtk::native_web_view(*app().get_window("second"));
  // Here the origin is an admitted one, so the refusal has to come from the window the page is in.
  ASSERT_TRUE(load_and_wait(second, server_.url("localhost", "/everything.html") + hash));
  expect_all_refused(wait_for(second, "window.__outcome"), names);

  // Nothing ran: no tray appeared for any of these pages.
  EXPECT_TRUE(tray_items("tray-1").empty());
}

TEST_F(CommandGroups, PagesReleaseWhatTheyMadeWhenTheyGoAway) {
  // The script stops in the middle of the tray's id. Each use appends an id and the rest, so the
  // same steps can make a tray called "reloaded" and later one called "parent".
  const auto create = R"(const t = window.__TIDEWELL__;
    const menu = await t.menu.create({kind: "menu", items: [await t.menu.create({kind: "submenu", text: "Gone"})]});
    await t.menu.setAsWindowMenu(menu);
    await t.tray.create({id: ")";
  js(std::string(create) + R"(reloaded"}); await t.event.listen("x", () => {}); return null;)");
  // Tray and menu bar are first shown to exist. Without these checks the later ones for their
  // absence would pass even if nothing had been made.
  ASSERT_EQ(tray_items("reloaded").size(), 1U);
  ASSERT_NE(menu_bar(shell::gtk::native_window(*main_window())), nullptr);

  ASSERT_TRUE(load_and_wait(main_view(), server_.url("localhost", "/page.html")));  // same address again
  EXPECT_TRUE(wait_until([] { return tray_items("reloaded").empty(); }));
  EXPECT_EQ(menu_bar(shell::gtk::native_window(*main_window())), nullptr);

  // A frame that navigates away releases its own resources, not its parent's.
  js(std::string(create) + R"(parent"}); return null;)");
  server_.page("/child.html",
               "<!DOCTYPE html><html><body><script>"
               "window.__TIDEWELL__.tray.create({id: 'child'});</script></body></html>");
  js("const f = document.createElement('iframe'); f.src = '/child.html'; document.body.appendChild(f); return null;");
  // The child page creates its tray by itself when it loads, and nothing reports back when it is
  // done, so the test watches the bus for it.
  ASSERT_TRUE(wait_until([] { return tray_items("child").size() == 1; }));
  js("document.querySelector('iframe').src = 'about:blank'; return null;");
  EXPECT_TRUE(wait_until([] { return tray_items("child").empty(); }));
  // Checked after the child's tray has gone, so the release caused by the frame has already run
  // and has left the parent's tray alone.
  EXPECT_EQ(tray_items("parent").size(), 1U);
  // Leaving the page altogether releases what its top frame made, so the parent's tray has to go
  // now, although the frame's navigation above left it in place.
  ASSERT_TRUE(load_and_wait(main_view(), "about:blank"));
  EXPECT_TRUE(wait_until([] { return tray_items("parent").empty(); }));
}

// The inspector stalls the page it inspects for a while after it closes, so it is toggled on
// the second window, last.
TEST_F(CommandGroups, DeveloperToolsToggle) {
  ASSERT_TRUE(app().get_window("second")->show());
  // The calls are awaited in order: the first opens the inspector and answers true, the second
  // closes it and answers false, so the window is left without one. The calling page is in the
  // main window and names the other by its label.
  EXPECT_EQ(js("return [await window.__TIDEWELL__.webview.toggleDevtools('second'),"
               " await window.__TIDEWELL__.webview.toggleDevtools('second')];"),
            json::parse("[true, false]"));
}

}  // namespace
}  // namespace tidewell_desktop::testing
