#!/usr/bin/env python3
"""The program built with the Linux layer, from launch to the agent's web interface and through
the tray's uninstall: real GTK dialogs on the test's X server, answered at the keyboard; the
`systemctl`, `pkexec` and `tidewell` stand-ins first on PATH.

    linux_layer_test.py <tidewell-desktop (Linux layer)> <stand-ins folder> [unittest arguments]
"""
import os
import re
import subprocess
import sys
import time
import unittest

import app_harness as h
from app_harness import App, Scenario, SilentPort, start_tray_host, wait_for
from webkit_remote_page import StatusWatch

CONNECTING = "Connecting to Tidewell service..."
NOT_INSTALLED = "Tidewell background service is not installed."
INSTALLING = "Installing Tidewell service (administrator prompt)..."
WAITING_FOR_SERVICE = "Waiting for Tidewell service..."
SKIPPED = ("Service install skipped. Tidewell can't run without its background service \u2014 "
           "restart the app to try again.")
INSTALL_FAILED = "Service install failed or was cancelled. Restart the app to try again."
CHANNEL_API_URL = "https://channel.tidewell.app"
UNIT = "tidewell-agent.service"
IS_ENABLED = ["is-enabled", "--quiet", UNIT]

STATUS = "status-updated"
NAVIGATE = "navigate-agent-ui"
SETTLE = 1.5


def shown(texts):
    return [t for t in texts if t != "Starting Tidewell..."]


def service_calls(scenario):
    """What the program ran to check, ask about and install the service (not the daemon itself)."""
    calls = [(c["program"], c["args"]) for c in scenario.standin_calls("systemctl", "pkexec", "tidewell")]
    return [c for c in calls if c != ("tidewell", ["service", "run"])]


class Dialog:
    """The one dialog the program has open: the window titled "Tidewell" that is not one of
    the windows it had before."""

    def __init__(self, case, app, before):
        self.app = app
        found = wait_for(lambda: [w for w in app.windows() if w not in before], timeout=30)
        case.assertTrue(found, "no dialog appeared\n" + app.log())
        case.assertEqual(len(found), 1, found)
        self.window = found[0]

    def keys(self, *keys):
        """Gives the dialog the keyboard focus and presses the keys, one after another."""
        h.xdotool("windowfocus", "--sync", self.window)
        for key in keys:
            h.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.1)

    def closed(self):
        return self.window not in self.app.windows()

    def transient_for(self):
        """The X window the dialog is transient for (its parent), or None."""
        out = subprocess.run(["xprop", "-id", self.window, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
        found = re.search(r"window id # (0x[0-9a-f]+)", out)
        return str(int(found.group(1), 16)) if found else None


class LinuxLayerCase(unittest.TestCase):
    def launch_held(self, scenario, **kwargs):
        """Starts the program with its agent port held silent until the first status is seen."""
        gate = SilentPort(scenario.agent_port)
        self.addCleanup(gate.release)
        app = App(scenario, **kwargs)
        watch = StatusWatch(app.inspector())
        self.assertTrue(wait_for(lambda: CONNECTING in watch.texts(), timeout=20), watch.texts())
        self.assertTrue(wait_for(lambda: app.windows(), timeout=10), "the main window is not shown")
        main = app.windows()
        gate.release()
        return app, watch, main

    def assert_flow(self, app, watch, texts, navigates, timeout=30.0):
        expected = [STATUS] * len(texts) + ([NAVIGATE] if navigates else [])
        wait_for(lambda: app.startup_events() == expected, timeout=timeout)
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), expected, app.log())
        self.assertEqual(shown(watch.texts()), texts)


class ConsentAndInstall(LinuxLayerCase):
    def test_install_chosen_at_the_keyboard_runs_the_helper_through_pkexec_and_shows_the_agent(self):
        scenario = Scenario(self)
        app, watch, main = self.launch_held(scenario, helper="standin", env={
            "TW_TIDEWELL_INSTALL_RUNS_SERVICE": "1",
            "TW_TIDEWELL_SERVICE_RUN_EXEC": f'exec "{h.dev_agent_program()}"',
        })
        dialog = Dialog(self, app, main)
        self.assertEqual([dialog.transient_for()], main, "the question is not modal to the main window")
        self.assertTrue(wait_for(lambda: NOT_INSTALLED in watch.texts()), watch.texts())
        self.assertEqual(service_calls(scenario), [("systemctl", IS_ENABLED)])
        dialog.keys("Return")  # the default button, "Install"
        self.assertTrue(wait_for(dialog.closed), "the dialog stayed open")
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, INSTALLING, WAITING_FOR_SERVICE], navigates=True)
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        install = ["service", "install", "--channel-api-url", CHANNEL_API_URL]
        self.assertEqual(service_calls(scenario), [
            ("systemctl", IS_ENABLED),
            ("pkexec", [app.helper, *install]),
            ("tidewell", install),
            ("systemctl", IS_ENABLED),
        ])
        helper_run = scenario.standin_calls("tidewell")[0]
        self.assertTrue(helper_run["elevated"])

    def test_not_now_installs_nothing(self):
        scenario = Scenario(self)
        app, watch, main = self.launch_held(scenario, helper="standin")
        dialog = Dialog(self, app, main)
        # From the focused default ("Install") back to "Not Now", then press it.
        dialog.keys("shift+Tab", "space")
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, SKIPPED], navigates=False)
        self.assertTrue(dialog.closed())
        self.assertEqual(service_calls(scenario), [("systemctl", IS_ENABLED)])
        self.assertTrue(app.alive())

    def test_dismissed_authentication_fails_the_install_and_runs_no_helper(self):
        for auth in ("dismiss", "deny"):
            with self.subTest(auth=auth):
                scenario = Scenario(self)
                app, watch, main = self.launch_held(scenario, helper="standin", env={"TW_PKEXEC_AUTH": auth})
                Dialog(self, app, main).keys("Return")
                self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, INSTALLING, INSTALL_FAILED], navigates=False)
                self.assertEqual([p for p, _ in service_calls(scenario)], ["systemctl", "pkexec"])
                app.stop()

    def test_a_background_launch_asks_in_a_window_of_its_own_and_escape_declines(self):
        scenario = Scenario(self)
        start_tray_host(self)  # which keeps the main window in the tray
        app = App(scenario, helper="standin", args=("--background",))
        # The main window stays hidden: the only window is the question.
        dialog = Dialog(self, app, [])
        self.assertIsNone(dialog.transient_for())
        dialog.keys("Escape")
        self.assertTrue(wait_for(lambda: app.startup_events() == [STATUS] * 3, timeout=20), app.log())
        self.assertEqual(app.status_text(), SKIPPED)
        self.assertEqual(app.windows(), [])
        self.assertEqual(service_calls(scenario), [("systemctl", IS_ENABLED)])

    def test_quitting_with_the_question_open_ends_the_program(self):
        scenario = Scenario(self)
        app, watch, main = self.launch_held(scenario, helper="standin")
        Dialog(self, app, main)
        self.assertTrue(wait_for(lambda: app.tray_menu_click("Quit"), timeout=10), app.log())
        self.assertEqual(app.wait_exit(15), 0, app.log())
        self.assertEqual(service_calls(scenario), [("systemctl", IS_ENABLED)])


class Uninstall(LinuxLayerCase):
    def launch_connected(self, scenario, env=None):
        """The program on a running agent, with the helper beside it and the unit enabled."""
        scenario.start_dev_agent()
        os.makedirs(os.path.join(scenario.state, "systemd", "enabled"), exist_ok=True)
        open(os.path.join(scenario.state, "systemd", "enabled", UNIT), "w").close()
        app = App(scenario, helper="standin", env=env)
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        self.assertTrue(wait_for(lambda: app.windows(), timeout=10), "the main window is not shown")
        return app, app.windows()

    def test_confirmed_uninstall_runs_the_helper_through_pkexec_and_ends_the_program(self):
        scenario = Scenario(self)
        app, main = self.launch_connected(scenario)
        self.assertTrue(wait_for(lambda: app.tray_menu_click("Uninstall"), timeout=10), app.log())
        # "Cancel" is the default and has the focus; "Uninstall" is the next button.
        Dialog(self, app, main).keys("Tab", "space")
        self.assertEqual(app.wait_exit(30), 0, app.log())
        self.assertEqual(service_calls(scenario), [
            ("pkexec", [app.helper, "uninstall", "--yes"]),
            ("tidewell", ["uninstall", "--yes"]),
        ])
        self.assertFalse(os.path.exists(os.path.join(scenario.state, "systemd", "enabled", UNIT)))

    def test_cancelled_uninstall_changes_nothing(self):
        scenario = Scenario(self)
        app, main = self.launch_connected(scenario)
        self.assertTrue(wait_for(lambda: app.tray_menu_click("Uninstall"), timeout=10), app.log())
        dialog = Dialog(self, app, main)
        dialog.keys("Return")  # the default, "Cancel"
        self.assertTrue(wait_for(dialog.closed), "the dialog stayed open")
        time.sleep(SETTLE)
        self.assertTrue(app.alive(), app.log())
        self.assertEqual(service_calls(scenario), [])
        self.assertEqual(app.windows(), main)

    def test_refused_authentication_shows_the_failure_notice_and_keeps_running(self):
        scenario = Scenario(self)
        app, main = self.launch_connected(scenario, env={"TW_PKEXEC_AUTH": "deny"})
        self.assertTrue(wait_for(lambda: app.tray_menu_click("Uninstall"), timeout=10), app.log())
        question = Dialog(self, app, main)
        question.keys("Tab", "space")
        notice = Dialog(self, app, main + [question.window])
        self.assertEqual([p for p, _ in service_calls(scenario)], ["pkexec"])
        notice.keys("Return")
        self.assertTrue(wait_for(notice.closed), "the notice stayed open")
        time.sleep(SETTLE)
        self.assertTrue(app.alive(), app.log())


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
