#!/usr/bin/env python3
"""The program's window brought forward on X11 as a person asks for it, under openbox and under
KDE's kwin_x11, whose focus-stealing prevention lets a window take the focus from another
application's only with a time no older than the person's last input there: the tray's click
on a window another application covers, a click on a notification, a second launch from a
launcher (with a startup id), and the window's place when it is hidden and shown again. Another
application's window is x11_cover_window, clicked as a person clicks it. Runs under
with_display.sh.

    activation_test.py <tidewell-desktop> <stand-ins folder> <x11_cover_window> <test class> [unittest arguments]
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import app_harness as h
from app_harness import App, Pages, Scenario, wait_for, xdotool
import notifications_test as notifications
import tray_menu  # noqa: E402  (tests/support, put on the path by app_harness)

COVER = ""
X11_ENV = {"GDK_BACKEND": "x11", "WAYLAND_DISPLAY": None}


def root_windows(name):
    out = subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out.partition("#")[2])]


def active_window():
    found = root_windows("_NET_ACTIVE_WINDOW")
    return found[0] if found else None


def topmost_window():
    """The window the window manager stacks above all others it manages."""
    stacking = root_windows("_NET_CLIENT_LIST_STACKING")
    return stacking[-1] if stacking else None


def position(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values.get("X", -1)), int(values.get("Y", -1))


def main_window(app):
    """The program's main window (GDK's hidden leader window carries the title too)."""
    def find():
        for window in xdotool("search", "--pid", str(app.process.pid), "--name", "^Tidewell$"):
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                 text=True).stdout
            values = dict(line.split("=", 1) for line in out.split())
            if int(values.get("WIDTH", 0)) >= 720:
                return window
        return None
    found = wait_for(find, timeout=30)
    assert found, app.log()
    return found


class CoverWindow:
    """Another application's window over the program's, clicked as a person clicks it."""

    def __init__(self, case):
        self.process = subprocess.Popen([COVER, "1100x800+0+0"], stdout=subprocess.PIPE, text=True)

        def stop():
            self.process.kill()
            self.process.wait()
            self.process.stdout.close()
        case.addCleanup(stop)
        line = self.process.stdout.readline().split()
        case.assertEqual(line[:1], ["window"], "the cover window did not come up")
        self.id = int(line[1])
        case.assertTrue(wait_for(lambda: active_window() == self.id, timeout=20), "the cover window is not active")

    def click(self):
        """A click in it; returns the X server's time of the click."""
        xdotool("mousemove", "550", "400", "click", "1")
        line = self.process.stdout.readline().split()
        assert line[:1] == ["input"], line
        return int(line[1])


class Activation:
    """The cases, under the window manager of the class that mixes them in."""

    def setUp(self):
        self.scenario = Scenario(self)

    def launch(self, agent_page=False):
        """The program with its window shown and active, the person having worked in it."""
        if agent_page:
            agent = Pages(self.scenario.agent_port, {"/": "<!DOCTYPE html><title>agent</title>"})
            self.addCleanup(agent.stop)
        app = App(self.scenario, env=X11_ENV)
        window = main_window(app)
        self.assertTrue(wait_for(lambda: active_window() == int(window), timeout=30), app.log())
        # The person's input in the program is older than what follows in the cover.
        xdotool("mousemove", "--window", window, "500", "400", "click", "1")
        return app, window

    def cover(self):
        cover = CoverWindow(self)
        cover.click()
        return cover

    def assert_in_front(self, app, window, what):
        self.assertTrue(wait_for(lambda: active_window() == int(window), timeout=15),
                        f"{what}: the window is not active ({active_window()})\n{app.log()}")
        self.assertEqual(topmost_window(), int(window), f"{what}: the window is active but behind another")
        self.assertTrue(app.windows(), f"{what}: the window is not shown")

    def tray_click(self, app):
        name = f"org.kde.StatusNotifierItem-{app.process.pid}-1"
        # The item's name comes when the bus answers the request, which may be after the window.
        self.assertTrue(wait_for(lambda: h.gdbus("--dest", name, "--object-path", "/StatusNotifierItem/1", "--method",
                                                 "org.freedesktop.DBus.Peer.Ping").returncode == 0, timeout=20),
                        app.log())
        clicked = h.gdbus("--dest", name, "--object-path", "/StatusNotifierItem/1", "--method",
                          "org.kde.StatusNotifierItem.Activate", "0", "0")
        self.assertEqual(clicked.returncode, 0, clicked.stderr)

    def test_the_tray_click_brings_a_covered_window_forward_and_puts_the_active_one_away(self):
        app, window = self.launch()
        cover = self.cover()
        self.tray_click(app)
        self.assert_in_front(app, window, "the click on the covered window")
        self.tray_click(app)
        self.assertTrue(wait_for(lambda: not app.windows(), timeout=15), "the click on the active window left it")
        cover.click()
        self.tray_click(app)
        self.assert_in_front(app, window, "the click on the hidden window")

    def test_a_notification_click_brings_its_window_forward(self):
        notifications.start_notification_daemon(self)
        app, window = self.launch(agent_page=True)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        cover = self.cover()
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                if hidden:
                    self.assertTrue(app.tray_menu_click(tray_menu.HIDE_WINDOW))
                    self.assertTrue(wait_for(lambda: not app.windows(), timeout=15))
                cover.click()
                summary = f"Transfer {len(notifications.notify_calls()) + 1} done"
                app.inspector().evaluate(f"new Notification({summary!r}); 0")
                self.assertTrue(wait_for(lambda: summary in notifications.notify_calls()), notifications.notify_calls())
                # The stand-in numbers its notifications from 1.
                notifications.activate_notification(notifications.notify_calls().index(summary) + 1)
                self.assert_in_front(app, window, "hidden" if hidden else "covered")

    def test_a_second_launch_from_a_launcher_brings_the_window_forward(self):
        app, window = self.launch()
        cover = self.cover()
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                if hidden:
                    self.assertTrue(app.tray_menu_click(tray_menu.HIDE_WINDOW))
                    self.assertTrue(wait_for(lambda: not app.windows(), timeout=15))
                # A launcher's startup id carries the time of the click that started it.
                clicked = cover.click()
                env = dict(app.env, DESKTOP_STARTUP_ID=f"launcher-{os.getpid()}-{clicked}_TIME{clicked}")
                self.assertEqual(subprocess.run([app.binary], env=env, timeout=60).returncode, 0)
                self.assert_in_front(app, window, "hidden" if hidden else "covered")

    def test_a_window_shown_again_is_where_it_was(self):
        app, window = self.launch()
        xdotool("windowmove", "--sync", window, "130", "90")
        self.assertTrue(wait_for(lambda: position(window) == (130, 90), timeout=15), position(window))
        for hide, show in ((tray_menu.HIDE_WINDOW, tray_menu.SHOW_WINDOW), ("tray click", "tray click")):
            with self.subTest(hide=hide):
                if hide == "tray click":
                    self.tray_click(app)
                else:
                    self.assertTrue(app.tray_menu_click(hide))
                self.assertTrue(wait_for(lambda: not app.windows(), timeout=15))
                if show == "tray click":
                    self.tray_click(app)
                else:
                    self.assertTrue(app.tray_menu_click(show))
                self.assertTrue(wait_for(app.windows, timeout=15))
                self.assertTrue(wait_for(lambda: position(window) == (130, 90), timeout=15), position(window))


class UnderOpenbox(Activation, h.Openbox, unittest.TestCase):
    pass


class UnderKwin(Activation, unittest.TestCase):
    """KDE's window manager, without compositing, with its settings in the test's home."""

    @classmethod
    def setUpClass(cls):
        cls.kwin_log = tempfile.TemporaryFile(mode="w+")
        cls.kwin = subprocess.Popen(["kwin_x11", "--replace"], stdout=cls.kwin_log, stderr=cls.kwin_log,
                                    env=dict(os.environ, KWIN_COMPOSE="N", QT_QPA_PLATFORM="xcb"))

        def managing():
            return "_NET_ACTIVE_WINDOW" in subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], capture_output=True,
                                                          text=True).stdout
        if not wait_for(lambda: cls.kwin.poll() is not None or managing(), timeout=120) or cls.kwin.poll() is not None:
            cls.kwin_log.seek(0)
            raise RuntimeError("kwin_x11 did not start: " + cls.kwin_log.read()[-4000:])

    @classmethod
    def tearDownClass(cls):
        cls.kwin.terminate()
        cls.kwin.wait(30)
        cls.kwin_log.close()


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    COVER = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
