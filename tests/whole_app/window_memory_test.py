#!/usr/bin/env python3
"""The main window comes back as it was left: its size and maximised state across a quit and a
new launch, under openbox, changed as a person and their window manager do (xdotool, wmctrl,
F11) and quit with Ctrl+Q; state files that cannot be used give a normal window that fits the
screen. X11; runs under with_display.sh.

    window_memory_test.py <tidewell-desktop> <stand-ins folder> <test class> [unittest arguments]
"""
import os
import re
import stat
import subprocess
import sys
import unittest

import app_harness as h
from app_harness import App, Openbox, Scenario, wait_for
from desktop_test import X11_ENV, main_window, press, window_size, wm_state, xdotool

APP_ID = "com.tidewell.desktop"
IGNORED = "Ignoring the window state file"


def net_wm_state(window):
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return set(re.findall(r"_NET_WM_STATE_(\w+)", out))


def maximised(window):
    return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= net_wm_state(window)


def wmctrl(window, action):
    subprocess.run(["wmctrl", "-i", "-r", window, "-b", action], check=True)


def screen():
    return tuple(int(v) for v in xdotool("getdisplaygeometry"))


def read_kept(path):
    """The keys of the state file, or None while there is none."""
    try:
        with open(path) as f:
            return dict(re.findall(r"^(\w+)=(.*)$", f.read(), re.M))
    except FileNotFoundError:
        return None


class Memory(Openbox, unittest.TestCase):
    def setUp(self):
        self.scenario = Scenario(self)

    def state_folder(self):
        return os.path.join(self.scenario.base_env()["XDG_STATE_HOME"], APP_ID)

    def state_file(self):
        return os.path.join(self.state_folder(), "window.ini")

    def launch(self):
        app = App(self.scenario, env=X11_ENV)
        window = main_window(app)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=30), app.log())
        return app, window

    def inner(self, app):
        return tuple(app.inspector().evaluate("[innerWidth, innerHeight]"))

    def resize(self, app, window, size):
        """The window resized from outside, as by its window manager; its inner size then."""
        before = self.inner(app)
        xdotool("windowsize", window, *map(str, size))
        self.assertTrue(wait_for(lambda: window_size(window) == size, timeout=15), window_size(window))
        self.assertTrue(wait_for(lambda: self.inner(app) != before, timeout=15), self.inner(app))
        return self.inner(app)

    def maximise(self, app, window):
        wmctrl(window, "add,maximized_vert,maximized_horz")
        self.assertTrue(wait_for(lambda: maximised(window) and self.inner(app) == screen(), timeout=15),
                        (net_wm_state(window), self.inner(app)))

    def quit_with_ctrl_q(self, app, window):
        press(window, "ctrl+q")
        self.assertEqual(app.wait_exit(20), 0, app.log())

    def test_a_resized_then_maximised_window_comes_back_maximised_at_its_size(self):
        app, window = self.launch()
        # The first launch opens at the manifest's size, and keeps nothing for just opening.
        self.assertTrue(wait_for(lambda: self.inner(app) == (1000, 700), timeout=15), self.inner(app))
        self.assertFalse(os.path.lexists(self.state_file()))
        inner = self.resize(app, window, (1100, 820))
        self.maximise(app, window)
        # To full screen and back: openbox drops maximised for a moment on the way.
        press(window, "F11")
        self.assertTrue(wait_for(lambda: "FULLSCREEN" in net_wm_state(window), timeout=15), net_wm_state(window))
        press(window, "F11")
        self.assertTrue(wait_for(lambda: "FULLSCREEN" not in net_wm_state(window) and maximised(window), timeout=15),
                        net_wm_state(window))
        self.quit_with_ctrl_q(app, window)
        self.assertEqual(stat.S_IMODE(os.stat(self.state_folder()).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.lstat(self.state_file()).st_mode), 0o600)

        app, window = self.launch()
        self.assertTrue(wait_for(lambda: maximised(window) and self.inner(app) == screen(), timeout=15),
                        (net_wm_state(window), self.inner(app)))
        # Unmaximised, it has the size it was given before.
        wmctrl(window, "remove,maximized_vert,maximized_horz")
        self.assertTrue(wait_for(lambda: window_size(window) == (1100, 820), timeout=15), window_size(window))
        self.assertTrue(wait_for(lambda: self.inner(app) == inner, timeout=15), self.inner(app))
        self.assertNotIn(IGNORED, app.log())

    def test_a_resized_window_comes_back_at_that_size_unmaximised(self):
        app, window = self.launch()
        inner = self.resize(app, window, (880, 600))
        self.quit_with_ctrl_q(app, window)

        app, window = self.launch()
        self.assertTrue(wait_for(lambda: self.inner(app) == inner, timeout=15), self.inner(app))
        self.assertEqual(window_size(window), (880, 600))
        self.assertFalse(maximised(window), net_wm_state(window))

    def test_a_window_left_full_screen_comes_back_maximised_at_its_normal_size(self):
        app, window = self.launch()
        inner = self.resize(app, window, (1100, 820))
        self.maximise(app, window)
        press(window, "F11")
        self.assertTrue(wait_for(lambda: "FULLSCREEN" in net_wm_state(window), timeout=15), net_wm_state(window))
        self.quit_with_ctrl_q(app, window)

        app, window = self.launch()
        self.assertTrue(wait_for(lambda: maximised(window), timeout=15), net_wm_state(window))
        self.assertNotIn("FULLSCREEN", net_wm_state(window))
        wmctrl(window, "remove,maximized_vert,maximized_horz")
        self.assertTrue(wait_for(lambda: self.inner(app) == inner, timeout=15), self.inner(app))

    def test_a_change_is_kept_a_quiet_moment_later_while_the_app_runs(self):
        app, window = self.launch()
        inner = self.resize(app, window, (960, 640))
        # Without a quit: the file holds the new size on its own, and a kill loses nothing.
        expected = {"width": str(inner[0]), "height": str(inner[1]), "maximized": "false"}
        self.assertTrue(wait_for(lambda: read_kept(self.state_file()) == expected, timeout=15),
                        read_kept(self.state_file()))
        app.process.kill()
        app.process.wait()

        app, window = self.launch()
        self.assertTrue(wait_for(lambda: self.inner(app) == inner, timeout=15), self.inner(app))
        self.assertEqual(window_size(window), (960, 640))


class UnusableFiles(Openbox, unittest.TestCase):
    """Whatever lies where the file goes, the window opens normal and on the screen."""

    def test_state_files_that_cannot_be_used_give_a_normal_window_that_fits_the_screen(self):
        good_elsewhere = "[main]\nwidth=900\nheight=600\nmaximized=true\n"

        def text(content):
            def make(path, scenario):
                with open(path, "wb") as f:
                    f.write(content)
            return make

        def fifo(path, scenario):
            os.mkfifo(path, 0o600)

        def link_elsewhere(path, scenario):
            with open(scenario.path("elsewhere.ini"), "w") as f:
                f.write(good_elsewhere)
            os.symlink(scenario.path("elsewhere.ini"), path)

        def exactly(size):
            return lambda inner: inner == size

        def fills_the_screen(inner):
            # Up to the screen; openbox takes the client-side shadow off a window that large.
            width, height = screen()
            return width - 40 <= inner[0] <= width and height - 40 <= inner[1] <= height

        # (case, how the file is made, what the inner size must be, whether it is logged as ignored)
        cases = [
            ("garbage", text(b"\x7fELF\x02\x01\x01\x00\xff\xfe garbage\n\x00\x00"), exactly((1000, 700)), True),
            ("negative sizes", text(b"[main]\nwidth=-1200\nheight=-800\n"), exactly((1000, 700)), True),
            ("huge numbers", text(b"[main]\nwidth=99999999999\nheight=99999999999\nmaximized=true\n"),
             exactly((1000, 700)), True),
            ("10 MB of text", text(b"[main]\nwidth=900\nheight=600\n" + b"#" * (10 << 20)), exactly((1000, 700)), True),
            ("a FIFO", fifo, exactly((1000, 700)), True),
            ("a link to a good file elsewhere", link_elsewhere, exactly((1000, 700)), True),
            # Usable, but made on other screens: fitted to this one.
            ("larger than any monitor here", text(b"[main]\nwidth=30000\nheight=20000\n"), fills_the_screen, False),
            ("smaller than the window may be", text(b"[main]\nwidth=100\nheight=50\n"), exactly((720, 480)), False),
        ]
        for case, make, fits, ignored in cases:
            with self.subTest(case):
                self.scenario = Scenario(self)
                folder = os.path.join(self.scenario.base_env()["XDG_STATE_HOME"], APP_ID)
                os.makedirs(folder, mode=0o700)
                make(os.path.join(folder, "window.ini"), self.scenario)
                app = App(self.scenario, env=X11_ENV)
                try:
                    self.check_normal_window_on_screen(app, fits)
                    self.assertEqual(app.log().count(IGNORED), 1 if ignored else 0, app.log())
                    self.assertTrue(app.alive())
                finally:
                    # The next launch would otherwise hand over to this one.
                    app.stop()
                if case == "a link to a good file elsewhere":
                    with open(self.scenario.path("elsewhere.ini")) as f:
                        self.assertEqual(f.read(), good_elsewhere)

    def check_normal_window_on_screen(self, app, fits):
        window = main_window(app)
        self.assertTrue(wait_for(lambda: wm_state(window) == "Normal", timeout=30), app.log())
        size = lambda: tuple(app.inspector().evaluate("[innerWidth, innerHeight]"))  # noqa: E731
        self.assertTrue(wait_for(lambda: fits(size()), timeout=15), size())
        self.assertFalse(maximised(window), net_wm_state(window))
        # On the screen: the page's top left corner is inside it.
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                             text=True).stdout
        g = dict(line.split("=", 1) for line in out.split())
        inner = size()
        left = int(g["X"]) + (int(g["WIDTH"]) - inner[0]) // 2
        top = int(g["Y"]) + (int(g["HEIGHT"]) - inner[1]) // 2
        self.assertTrue(0 <= left < screen()[0] and 0 <= top < screen()[1], (left, top, g))


class FittedWithoutWindowManager(unittest.TestCase):
    """No window manager to keep a window on the screen: the size given is the size it gets."""

    def test_a_kept_size_larger_than_any_monitor_is_fitted_to_the_screen(self):
        self.scenario = Scenario(self)
        folder = os.path.join(self.scenario.base_env()["XDG_STATE_HOME"], APP_ID)
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, "window.ini"), "w") as f:
            f.write("[main]\nwidth=30000\nheight=20000\nmaximized=false\n")
        app = App(self.scenario, env=X11_ENV)
        self.assertTrue(wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(app.process.pid),
                                                 "--name", "^Tidewell$"), timeout=30), app.log())
        size = lambda: tuple(app.inspector().evaluate("[innerWidth, innerHeight]"))  # noqa: E731
        self.assertTrue(wait_for(lambda: size() == screen(), timeout=15), (size(), screen()))
        self.assertNotIn(IGNORED, app.log())


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
