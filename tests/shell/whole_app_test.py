#!/usr/bin/env python3
"""The whole program on a private X server and session bus: window policy, single
instance, recorder events, inspector switch and fatal start-up errors.

    whole_app_test.py <tidewell-desktop> <x11_close_window> <status_notifier_watcher_program>
"""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_ports import free_port  # noqa: E402  (the shared support folder, put on the path above)

APP = ""
CLOSER = ""
WATCHER = ""


def wait_for(predicate, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


class App:
    """One launch of the program with its own home, event log and agent port."""

    def __init__(self, case, *args, env=None):
        self.dir = tempfile.mkdtemp(prefix="tidewell-app-", dir=os.environ.get("TIDEWELL_TEST_SCRATCH"))
        self.events_path = os.path.join(self.dir, "events.log")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.dir,
            "TIDEWELL_DESKTOP_EVENT_LOG": self.events_path,
            # No agent answers here, so nothing navigates away from the splash page.
            "TIDEWELL_WEB_PORT": str(free_port()),
        })
        self.env.pop("TIDEWELL_OPEN_DEVTOOLS", None)
        self.env.update(env or {})
        self.output = open(os.path.join(self.dir, "output.log"), "w+")
        self.process = subprocess.Popen([APP, *args], env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        case.addCleanup(self.stop)

    def launch_again(self, *args, timeout=30):
        """A second launch with the same environment; returns its exit status."""
        return subprocess.run([APP, *args], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def events(self):
        try:
            with open(self.events_path) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def event_names(self):
        import json
        return [json.loads(line)["event"] for line in self.events()]

    def windows(self):
        return xdotool("search", "--pid", str(self.process.pid), "--name", "^Tidewell$")

    def visible_windows(self):
        return xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^Tidewell$")

    def alive(self):
        return self.process.poll() is None

    def log(self):
        self.output.flush()
        self.output.seek(0)
        return self.output.read()

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


def start_tray_host(case):
    """A status notifier watcher on the bus, as a desktop with a tray runs one."""
    watcher = subprocess.Popen([WATCHER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def stop():
        watcher.stdin.close()
        watcher.wait(10)
        watcher.stdout.close()

    case.addCleanup(stop)
    case.assertEqual(watcher.stdout.readline().strip(), "ready")
    return watcher


def wait_for_registration(watcher, timeout=20.0):
    """True once an item has registered with the watcher, so its owner knows a host is there."""
    ready, _, _ = select.select([watcher.stdout], [], [], timeout)
    return bool(ready) and watcher.stdout.readline().startswith("registered ")


HOOK_EVENTS = {"app-started", "tray-created", "window-ready", "window-started-visible", "window-started-hidden",
               "window-started-visible-unexpectedly"}


def hook_events(names):
    """The start-up and health tasks record their own events concurrently; only the hook's order is fixed."""
    return [n for n in names if n in HOOK_EVENTS]


class WindowPolicy(unittest.TestCase):
    def assert_hook_order(self, names, last):
        self.assertEqual(hook_events(names), ["app-started", "tray-created", "window-ready", last])

    def test_normal_launch_shows_the_window_and_closing_only_hides_it(self):
        watcher = start_tray_host(self)  # without one, closing minimises (tests/whole_app/tray_test.cpp)
        app = App(self)
        self.assertTrue(wait_for_registration(watcher), app.log())
        self.assertTrue(wait_for(app.visible_windows), app.log())
        self.assertTrue(wait_for(lambda: "window-started-visible" in app.event_names()))
        self.assert_hook_order(app.event_names(), "window-started-visible")
        for line in app.events():
            self.assertRegex(line, r'^\{"event":"[a-z-]+"\}$')

        window = app.visible_windows()[0]
        subprocess.run([CLOSER, window], check=True)
        self.assertTrue(wait_for(lambda: not app.visible_windows()), "the window did not hide")
        time.sleep(1.0)
        self.assertTrue(app.alive(), "closing the window ended the program")
        self.assertIn(window, app.windows(), "the window was destroyed instead of hidden")

        # A second launch hands over to the running one, which shows its window again.
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(app.visible_windows), "a second launch did not show the window")
        self.assertEqual(app.visible_windows(), [window])
        self.assertTrue(app.alive())
        self.assertEqual(app.event_names().count("app-started"), 2)
        self.assertEqual(app.event_names().count("window-ready"), 1, "the second launch ran its own setup")

    def test_background_launch_keeps_the_window_hidden_until_reopened(self):
        # With a tray to bring it back; without one it starts minimised (tests/whole_app/desktop_test.py).
        watcher = start_tray_host(self)
        app = App(self, "--background")
        self.assertTrue(wait_for_registration(watcher), app.log())
        self.assertTrue(wait_for(lambda: "window-started-hidden" in app.event_names()), app.log())
        self.assert_hook_order(app.event_names(), "window-started-hidden")
        time.sleep(1.0)
        self.assertEqual(app.visible_windows(), [])
        self.assertTrue(app.windows(), "the hidden main window should exist")
        self.assertTrue(app.alive())

        self.assertEqual(app.launch_again("--background"), 0)
        self.assertTrue(wait_for(app.visible_windows), "a second launch did not show the window")

    def test_inspector_opens_when_asked_for_even_with_an_empty_value(self):
        def lower_area_brightness(app):
            window = wait_for(app.visible_windows)[0]
            shot = os.path.join(app.dir, "window.png")
            subprocess.run(["import", "-window", window, shot], check=True)
            # The docked inspector is light; the splash page is nearly black.
            result = subprocess.run(["convert", shot, "-gravity", "south", "-crop", "100%x25%+0+0", "-colorspace",
                                     "gray", "-format", "%[fx:mean]", "info:"], capture_output=True, text=True,
                                    check=True)
            return float(result.stdout)

        def brightness_once(app, settled):
            """The lower area's brightness once it satisfies `settled`, or the last reading after 30 s."""
            readings = []
            wait_for(lambda: readings.append(lower_area_brightness(app)) or settled(readings[-1]),
                     timeout=30.0, interval=0.5)
            return readings[-1]

        plain = App(self)
        # Before its first paint the view is white: wait for the dark splash page.
        plain_brightness = brightness_once(plain, lambda b: b < 0.1)
        plain.stop()
        inspected = App(self, env={"TIDEWELL_OPEN_DEVTOOLS": ""})
        # The inspector takes a while to load on a busy machine: wait for it rather than guess.
        inspected_brightness = brightness_once(inspected, lambda b: b > 0.4)
        self.assertLess(plain_brightness, 0.1)
        self.assertGreater(inspected_brightness, 0.4)

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["HOME"] = tempfile.mkdtemp(dir=os.environ.get("TIDEWELL_TEST_SCRATCH"))
        result = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101, result.stdout + result.stderr)
        self.assertIn("error while building the application", result.stderr)


if __name__ == "__main__":
    APP, CLOSER, WATCHER = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0], "-v"])
