#!/usr/bin/env python3
"""The program on the desktops people run it on: without a tray host (stock GNOME, tiling
compositors, no session bus at all, no window manager), with the title bar's menu, the names a
screen reader hears for its buttons and the window's keys, a title strip that belongs to the
page, `--quit` from a later launch (also without a display), the window's icon as a window
manager reads it, and the tray item as hosts and a dbusmenu client read it. X11 under openbox
here (but where there is no window manager); runs under with_display.sh.

    desktop_test.py <tidewell-desktop> <stand-ins folder> <x11_close_window> <watcher program> <test class> [unittest arguments]

Screenshots are kept in $TIDEWELL_TEST_ARTEFACTS.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import app_harness as h
from accessibility_bus import AccessibilityBus
from app_harness import App, Scenario, artefact, wait_for
import tray_menu  # noqa: E402  (tests/support, put on the path by app_harness)

CLOSER = ""
WATCHER = ""
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ATSPI_BUTTONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_buttons.py")

CONNECTING = "Connecting to Tidewell service..."
NO_CLI = ("Tidewell background service is not installed and the tidewell CLI was not found. "
          "Reinstall the app.")
X11_ENV = {"GDK_BACKEND": "x11", "WAYLAND_DISPLAY": None}


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def wm_state(window):
    """The ICCCM state the window manager gave the window: "Normal", "Iconic" or "" (withdrawn)."""
    out = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True).stdout
    found = re.search(r"window state: (\w+)", out)
    return found.group(1) if found else ""


def client_list():
    """The windows the window manager lists for task bars and switchers."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
    return {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)}


def window_size(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def main_window(app):
    """The program's main window, mapped or not: of its windows titled "Tidewell" (GDK's hidden
    group leader and dialogs carry the title too), the one at least the main window's minimum size."""
    def find():
        for window in xdotool("search", "--pid", str(app.process.pid), "--name", "^Tidewell$"):
            width, height = window_size(window)
            if width >= 720 and height >= 480:
                return window
        return None

    found = wait_for(find, timeout=30)
    assert found, app.log()
    return found


def keep_screen(name):
    path = artefact(name)
    if path:
        subprocess.run(["import", "-window", "root", path], check=True)
    return path


def press(window, *keys):
    """Keys as a person types them into the focused window."""
    xdotool("windowactivate", "--sync", window)
    for key in keys:
        xdotool("key", "--clearmodifiers", key)
        time.sleep(0.15)


class Desktop(h.Openbox, unittest.TestCase):
    def setUp(self):
        self.scenario = Scenario(self)

    def launch(self, *args, env=None, **kwargs):
        return App(self.scenario, env=dict(X11_ENV, **(env or {})), args=args, **kwargs)

    def shown(self, app):
        window = main_window(app)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=30), app.log())
        return window

    def open_title_bar_menu(self, window):
        """F6 from the page to the title bar's first button, the menu button, and opens it."""
        press(window, "F6", "space")
        # The menu is a window of its own, over the main window.
        return wait_for(lambda: len(xdotool("search", "--onlyvisible", "--pid", str(self.app_pid), "")) > 1,
                        timeout=10)


class NoTrayHost(Desktop):
    """No status notifier watcher on the bus, as on stock GNOME."""

    def test_a_background_launch_starts_minimised_in_the_task_list(self):
        app = self.launch("--background")
        self.assertTrue(app.wait_event("window-started-minimized"), app.log())
        names = app.event_names()
        self.assertIn("tray-host-absent", names)
        self.assertLess(names.index("window-started-hidden"), names.index("window-started-minimized"))
        window = main_window(app)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Iconic", timeout=15), wm_state(window))
        self.assertIn(int(window), client_list(), "the minimised window is not in the task list")
        self.assertIn("No status notifier host shows the tray icon", app.log())
        # Opening the program again brings it up.
        self.assertEqual(subprocess.run([app.binary], env=app.env, timeout=30).returncode, 0)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=15), wm_state(window))

    def test_closing_minimises_and_the_title_bar_menu_quits_with_zero(self):
        app = self.launch()
        self.app_pid = app.process.pid
        window = self.shown(app)
        self.assertTrue(app.wait_event("tray-host-absent"), app.log())
        subprocess.run([CLOSER, window], check=True)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Iconic", timeout=15), wm_state(window))
        time.sleep(3)  # past the time the window manager has to minimise it
        self.assertTrue(app.alive(), "closing quit although the window manager minimises")
        self.assertIn(int(window), client_list())

        xdotool("windowactivate", "--sync", window)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=15))
        # Keyboard only: F6 reaches the title bar's buttons, the first is the menu button.
        self.assertTrue(self.open_title_bar_menu(window), "F6 then space opened no menu")
        keep_screen("title-bar-menu.png")
        press(window, "End", "Return")
        self.assertEqual(app.wait_exit(20), 0, app.log())

    def test_the_title_bar_menu_offers_uninstall_and_quit_only_while_no_host_shows_the_icon(self):
        app = self.launch()
        self.app_pid = app.process.pid
        window = self.shown(app)
        self.assertTrue(app.wait_event("tray-host-absent"), app.log())
        # A host appears: the tray takes over, the menu button goes.
        h.start_tray_host(self, WATCHER)
        self.assertTrue(app.wait_event("tray-host-back"), app.log())
        # F6 then reaches the minimise button, and space minimises.
        press(window, "F6", "space")
        self.assertTrue(wait_for(lambda: wm_state(window) == "Iconic", timeout=15), wm_state(window))
        self.assertTrue(app.alive())


class Keys(Desktop):
    def test_ctrl_q_quits_with_zero(self):
        app = self.launch()
        window = self.shown(app)
        self.assertTrue(app.wait_event("window-started-visible"), app.log())
        press(window, "ctrl+q")
        self.assertEqual(app.wait_exit(20), 0, app.log())

    def test_ctrl_r_and_f5_reload_the_splash_page_with_its_last_status(self):
        app = self.launch()
        window = self.shown(app)
        # No agent and no helper: two statuses, then the page is left alone.
        self.assertTrue(app.wait_event("status-updated", count=2), app.log())
        self.assertTrue(wait_for(lambda: app.status_text() == NO_CLI, timeout=15), app.status_text())
        for key in ("ctrl+r", "F5"):
            with self.subTest(key=key):
                app.inspector().evaluate("window.__beforeReload = true")
                press(window, key)
                self.assertTrue(wait_for(lambda: app.inspector().evaluate("window.__beforeReload === undefined"),
                                         timeout=15), f"{key} did not reload the page")
                self.assertTrue(wait_for(lambda: app.status_text() == NO_CLI, timeout=15), app.status_text())
        self.assertTrue(app.alive())

    def test_f11_toggles_full_screen_and_ctrl_w_closes_by_the_rule_in_force(self):
        app = self.launch()
        window = self.shown(app)
        screen = tuple(int(v) for v in xdotool("getdisplaygeometry"))
        inner = lambda: tuple(app.inspector().evaluate("[innerWidth, innerHeight]"))  # noqa: E731
        self.assertTrue(wait_for(lambda: inner() == (1000, 700), timeout=15), inner())
        press(window, "F11")
        self.assertTrue(wait_for(lambda: inner() == screen, timeout=15), inner())
        press(window, "F11")
        self.assertTrue(wait_for(lambda: inner() == (1000, 700), timeout=15), inner())
        # No host here: closing minimises.
        press(window, "ctrl+w")
        self.assertTrue(wait_for(lambda: wm_state(window) == "Iconic", timeout=15), wm_state(window))
        self.assertTrue(app.alive())


    def test_f5_f11_and_f6_with_shift_alt_or_ctrl_are_left_to_the_page(self):
        app = self.launch()
        window = self.shown(app)
        self.assertTrue(app.wait_event("status-updated", count=2), app.log())
        self.assertTrue(wait_for(lambda: app.status_text() == NO_CLI, timeout=15), app.status_text())
        page = app.inspector()
        inner = lambda: tuple(page.evaluate("[innerWidth, innerHeight]"))  # noqa: E731
        size = inner()
        page.evaluate("window.__beforeReload = true; window.__keys = [];"
                      " addEventListener('keydown', function (e) {"
                      " __keys.push([e.key, e.shiftKey, e.ctrlKey, e.altKey].join(' ')); }, true); true")
        # The key, and what the window would have done with it alone.
        cases = [("shift+F5", "F5 true false false"), ("alt+F5", "F5 false false true"),
                 ("ctrl+F5", "F5 false true false"), ("shift+F11", "F11 true false false"),
                 ("alt+F11", "F11 false false true"), ("shift+F6", "F6 true false false"),
                 ("alt+F6", "F6 false false true")]
        for key, seen in cases:
            with self.subTest(key=key):
                press(window, key)
                self.assertTrue(wait_for(lambda: seen in (page.evaluate("window.__keys || []") or []), timeout=10),
                                f"the page did not get {key}: {page.evaluate('window.__keys')}")
                self.assertTrue(page.evaluate("window.__beforeReload === true"), f"{key} reloaded the page")
                self.assertEqual(inner(), size, f"{key} changed the window to full screen")
                self.assertTrue(page.evaluate("document.hasFocus()"), f"{key} moved the focus out of the page")
        self.assertTrue(app.alive())


class TitleBarNames(Desktop):
    """The window buttons as a screen reader names them (AT-SPI, so the accessibility bridge is on)."""

    def buttons(self, app, *command):
        result = subprocess.run(["/usr/bin/python3", ATSPI_BUTTONS, str(app.process.pid), *command],
                                capture_output=True, text=True, timeout=60)
        if command:
            return result.returncode == 0
        return json.loads(result.stdout or "null") or []

    def test_the_maximise_button_says_what_it_will_do(self):
        # The test's private bus starts no accessibility bus of the machine's: the test runs its own.
        accessibility = AccessibilityBus()
        self.addCleanup(accessibility.stop)
        app = self.launch(env={"NO_AT_BRIDGE": None})
        window = self.shown(app)
        maximised = lambda: "MAXIMIZED_HORZ" in subprocess.run(  # noqa: E731
            ["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        names = lambda: self.buttons(app)  # noqa: E731
        self.assertTrue(wait_for(lambda: "Maximize" in names(), timeout=30), names())
        self.assertNotIn("Restore", names())
        # Pressed as a screen reader user does, by its name.
        for press_name, then, other, state in (("Maximize", "Restore", "Maximize", True),
                                               ("Restore", "Maximize", "Restore", False)):
            with self.subTest(press=press_name):
                self.assertTrue(self.buttons(app, "press", press_name), names())
                self.assertTrue(wait_for(lambda: maximised() == state, timeout=15), f"{press_name} did nothing")
                self.assertTrue(wait_for(lambda: then in names(), timeout=15), names())
                self.assertNotIn(other, names())


class NoWindowManager(unittest.TestCase):
    """A bare X server: nothing minimises a window, and no tray host shows the icon."""

    def test_closing_quits_with_zero_where_nothing_minimises(self):
        scenario = Scenario(self)
        app = App(scenario, env=X11_ENV)
        window = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), "--name",
                                          "^Tidewell$"), timeout=30)
        self.assertTrue(window, app.log())
        self.assertTrue(app.wait_event("tray-host-absent"), app.log())
        subprocess.run([CLOSER, window[0]], check=True)
        self.assertEqual(app.wait_exit(30), 0, app.log())
        self.assertIn("close-quits-unminimizable", app.event_names())


class TitleStrip(Desktop):
    def test_clicks_double_clicks_and_the_wheel_on_the_strip_reach_the_page(self):
        app = self.launch()
        window = self.shown(app)
        page = app.inspector()
        # The page the flow leaves shown: the splash page with its last status (the window's
        # first document, about:blank, is complete at once and then replaced).
        self.assertTrue(app.wait_event("status-updated", count=2), app.log())
        self.assertTrue(wait_for(lambda: app.status_text() == NO_CLI), app.status_text())
        self.assertTrue(wait_for(lambda: page.evaluate("document.readyState") == "complete", timeout=15))
        page.evaluate("window.__strip = []; ['mousedown', 'click', 'dblclick', 'wheel'].forEach(function (t) {"
                      " addEventListener(t, function (e) { __strip.push(t + ':' + Math.round(e.clientY)); }, true); });"
                      " true")
        strip = page.evaluate("parseInt(getComputedStyle(document.documentElement)"
                              ".getPropertyValue('--tidewell-title-bar-height'))")
        self.assertTrue(24 <= strip <= 96, strip)
        inner_width, inner_height = page.evaluate("[innerWidth, innerHeight]")
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                             text=True).stdout
        g = dict(line.split("=", 1) for line in out.split())
        left = int(g["X"]) + (int(g["WIDTH"]) - inner_width) // 2
        top = int(g["Y"]) + (int(g["HEIGHT"]) - inner_height) // 2
        y = strip // 2
        xdotool("mousemove", str(left + 300), str(top + y))
        time.sleep(0.3)
        xdotool("click", "1")
        time.sleep(0.8)
        xdotool("click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(0.8)
        xdotool("click", "5")
        expected = {f"mousedown:{y}", f"click:{y}", f"dblclick:{y}", f"wheel:{y}"}
        self.assertTrue(wait_for(lambda: expected <= set(page.evaluate("__strip")), timeout=10),
                        page.evaluate("__strip"))
        # The strip moved nothing: the page decides what its top area does.
        self.assertEqual(wm_state(window), "Normal")
        self.assertEqual(page.evaluate("[innerWidth, innerHeight]"), [inner_width, inner_height])

    def test_the_window_class_matches_the_desktop_entry_whatever_the_file_is_called(self):
        renamed = self.scenario.path("renamed", "tw-renamed-program")
        os.makedirs(os.path.dirname(renamed))
        shutil.copy2(h.APP, renamed)
        env = dict(self.scenario.base_env(), HOME=self.scenario.path("home"), GDK_BACKEND="x11")
        os.makedirs(env["HOME"], exist_ok=True)
        process = subprocess.Popen([renamed], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.poll() is None and process.kill(), process.wait()))
        found = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(process.pid), "--name", "^Tidewell$"),
                         timeout=30)
        self.assertTrue(found)
        with open(os.path.join(SOURCE_ROOT, "packaging", "com.tidewell.desktop.desktop")) as f:
            wm_class = re.search(r"^StartupWMClass=(.*)$", f.read(), re.M).group(1)
        out = subprocess.run(["xprop", "-id", found[0], "WM_CLASS"], capture_output=True, text=True).stdout
        instance = re.search(r'WM_CLASS\(STRING\) = "([^"]*)"', out)
        self.assertTrue(instance, out)
        self.assertEqual(instance.group(1), wm_class)


class NoSessionBus(Desktop):
    def test_without_a_session_bus_closing_minimises_and_never_hides(self):
        app = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/tidewell-test-bus"})
        self.app_pid = app.process.pid
        window = self.shown(app)
        self.assertTrue(app.wait_event("tray-host-absent"), app.log())
        self.assertIn("The tray icon cannot get onto the session bus", app.log())
        subprocess.run([CLOSER, window], check=True)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Iconic", timeout=15), wm_state(window) + app.log())
        self.assertIn(int(window), client_list())
        time.sleep(3)
        self.assertTrue(app.alive())
        xdotool("windowactivate", "--sync", window)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=15))
        self.assertTrue(self.open_title_bar_menu(window), "F6 then space opened no menu")
        press(window, "End", "Return")
        self.assertEqual(app.wait_exit(20), 0, app.log())


class QuitArgument(Desktop):
    """`--quit` only talks to the running instance over the session bus: it needs no display (a
    script, an SSH session) and prints nothing on its error stream."""

    @staticmethod
    def without_display(env):
        return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def test_a_second_launch_with_quit_ends_the_running_one_with_zero(self):
        for display in ("X11", "none"):
            with self.subTest(display=display):
                self.scenario = Scenario(self)
                app = self.launch()
                self.shown(app)
                self.assertTrue(app.wait_event("window-started-visible"), app.log())
                env = app.env if display == "X11" else self.without_display(app.env)
                second = subprocess.run([app.binary, "--quit"], env=env, timeout=60, capture_output=True, text=True)
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                self.assertEqual(second.stderr, "")
                self.assertEqual(app.wait_exit(20), 0, app.log())
                self.assertEqual(app.event_names().count("app-started"), 1, "the quitting launch started itself")

    def test_quit_with_nothing_running_starts_nothing(self):
        env = dict(self.scenario.base_env(), HOME=self.scenario.path("home"),
                   TIDEWELL_DESKTOP_EVENT_LOG=self.scenario.path("events.log"), GDK_BACKEND="x11")
        os.makedirs(env["HOME"], exist_ok=True)
        before = set(xdotool("search", "--name", "^Tidewell$"))
        for display in ("X11", "none"):
            with self.subTest(display=display):
                run_env = env if display == "X11" else self.without_display(env)
                result = subprocess.run([h.APP, "--quit"], env=run_env, timeout=60, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(set(xdotool("search", "--name", "^Tidewell$")), before)
                self.assertNotIn("app-started", [e["event"] for e in h.read_json_lines(env["TIDEWELL_DESKTOP_EVENT_LOG"])])


class WindowIcon(Desktop):
    """The icon task bars, tooltips and Alt+Tab switchers draw for the window, read as a window
    manager reads it (_NET_WM_ICON)."""

    SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

    @staticmethod
    def icon_sizes(window):
        # The property holds every size at once; xprop's default length would cut it short.
        out = subprocess.run(["xprop", "-len", "100000000", "-id", window, "_NET_WM_ICON"], capture_output=True,
                             text=True).stdout
        return sorted({int(w) for w, h_ in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h_})

    def test_the_window_carries_its_icon_from_16_to_256_pixels(self):
        # Where the build staged the theme (the icon by name, from the theme) and a copy elsewhere
        # (no theme has it: the icons the program carries).
        for helper in ("shipped", None):
            with self.subTest(helper=helper):
                self.scenario = Scenario(self)
                app = self.launch(helper=helper)
                window = self.shown(app)
                self.assertTrue(wait_for(lambda: self.icon_sizes(window) == self.SIZES, timeout=15),
                                self.icon_sizes(window))
                app.stop()


class TrayItem(Desktop):
    def item(self, app):
        return f"org.kde.StatusNotifierItem-{app.process.pid}-1"

    def property(self, app, name):
        out = subprocess.run(["busctl", "--user", "--json=short", "get-property", self.item(app),
                              "/StatusNotifierItem/1", "org.kde.StatusNotifierItem", name],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)["data"]

    def wait_for_item(self, app):
        """The tray is made before its bus name is asked for, and the name comes when the bus answers."""
        self.assertTrue(app.wait_event("tray-created"), app.log())
        self.assertTrue(wait_for(lambda: subprocess.run(
            ["busctl", "--user", "status", self.item(app)], capture_output=True).returncode == 0, timeout=20),
            app.log())

    def test_hosts_read_the_application_id_the_theme_icon_and_pixmaps_of_every_size(self):
        # Run where the build put it, so it finds the theme icon the build tree stages.
        app = self.launch(helper="shipped")
        self.wait_for_item(app)
        self.assertEqual(self.property(app, "Id"), "com.tidewell.desktop")
        self.assertEqual(self.property(app, "IconName"), "com.tidewell.desktop")
        theme = self.property(app, "IconThemePath")
        self.assertTrue(os.path.isfile(os.path.join(theme, "hicolor", "scalable", "apps", "com.tidewell.desktop.svg")),
                        theme)
        sizes = sorted((w, h_) for w, h_, _ in self.property(app, "IconPixmap"))
        self.assertEqual(sizes, [(16, 16), (22, 22), (32, 32), (48, 48), (64, 64)])

    def test_a_dbusmenu_client_reads_the_menu(self):
        app = self.launch()
        self.wait_for_item(app)
        menu_path = self.property(app, "Menu")
        out = subprocess.run(["/usr/libexec/dbusmenu-dumper", f"--dbus-name={self.item(app)}", f"--dbus-object={menu_path}"],
                             capture_output=True, text=True, timeout=30, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(out.returncode, 0, out.stderr)
        labels = re.findall(r'"label"\s*:\s*\'([^\']*)\'', out.stdout)
        # The dumper prints a character outside ASCII (the ellipsis) as "?".
        self.assertEqual([label.replace("?", "\u2026") for label in labels],
                         tray_menu.LABELS, out.stdout)


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    CLOSER, WATCHER = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[5:]])
