#!/usr/bin/env python3
"""The program built with the Linux layer, from launch to the agent's web interface and through
the tray's uninstall: real GTK dialogs on the test's X server, answered at the keyboard, their
titles read as the window manager reads them and the notices' text as a screen reader reads it;
the `systemctl`, `pkexec` and `tidewell` stand-ins first on PATH. Runs with Debian's python3,
which has python3-pyatspi.

    linux_layer_test.py <tidewell-desktop (Linux layer)> <stand-ins folder> [unittest arguments]
"""
import os
import re
import subprocess
import sys
import time
import unittest

import accessibility as a11y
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


CONSENT_TITLE = "Install Tidewell Service"
UNINSTALL_TITLE = "Uninstall Tidewell"
NOTICE_TITLE = "Tidewell Service"


def shown_windows(app):
    """The program's mapped X windows titled like its main window or one of its dialogs (GDK and
    WebKit map untitled helper windows too)."""
    titles = "|".join(["Tidewell", CONSENT_TITLE, UNINSTALL_TITLE, NOTICE_TITLE])
    return h.xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), "--name", f"^({titles})$")


class Dialog:
    """The one dialog the program has open: the mapped window that is not one of the windows it
    had before."""

    def __init__(self, case, app, before):
        self.app = app
        found = wait_for(lambda: [w for w in shown_windows(app) if w not in before], timeout=30)
        case.assertTrue(found, "no dialog appeared\n" + app.log())
        case.assertEqual(len(found), 1, found)
        self.window = found[0]

    def title(self):
        """The title a window manager shows: _NET_WM_NAME, as EWMH window managers read it."""
        out = subprocess.run(["xprop", "-id", self.window, "_NET_WM_NAME", "WM_NAME"], capture_output=True,
                             text=True).stdout
        found = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "([^"]*)"', out)
        legacy = re.search(r'WM_NAME\((?:STRING|UTF8_STRING|COMPOUND_TEXT)\) = "([^"]*)"', out)
        return (found.group(1) if found else None, legacy.group(1) if legacy else None)

    def keys(self, *keys):
        """Gives the dialog the keyboard focus and presses the keys, one after another."""
        h.xdotool("windowfocus", "--sync", self.window)
        for key in keys:
            h.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.1)

    def closed(self):
        return self.window not in shown_windows(self.app)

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
        self.assertEqual(dialog.title(), (CONSENT_TITLE, CONSENT_TITLE))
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
    @classmethod
    def setUpClass(cls):
        cls.accessibility = a11y.AccessibilityBus()

    @classmethod
    def tearDownClass(cls):
        cls.accessibility.stop()

    def launch_connected(self, scenario, env=None, helper="standin"):
        """The program on a running agent, with the helper beside it (unless helper=None) and the
        unit enabled; its widgets on the accessibility bus."""
        scenario.start_dev_agent()
        os.makedirs(os.path.join(scenario.state, "systemd", "enabled"), exist_ok=True)
        open(os.path.join(scenario.state, "systemd", "enabled", UNIT), "w").close()
        app = App(scenario, helper=helper, env=dict(a11y.APP_ENV, **(env or {})))
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        self.assertTrue(wait_for(lambda: app.windows(), timeout=10), "the main window is not shown")
        return app, app.windows()

    def test_confirmed_uninstall_runs_the_helper_through_pkexec_and_ends_the_program(self):
        scenario = Scenario(self)
        app, main = self.launch_connected(scenario)
        self.assertTrue(wait_for(lambda: app.tray_menu_click("Uninstall"), timeout=10), app.log())
        question = Dialog(self, app, main)
        self.assertEqual(question.title(), (UNINSTALL_TITLE, UNINSTALL_TITLE))
        # "Cancel" is the default and has the focus; "Uninstall" is the next button.
        question.keys("Tab", "space")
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

    def notice_text(self, app, head):
        """The text of the notice whose text starts with `head`, as a screen reader reads it."""
        accessible = wait_for(lambda: a11y.application(app.process.pid), timeout=30)
        self.assertIsNotNone(accessible, "the program is not on the accessibility bus")
        label = wait_for(lambda: a11y.find(accessible, lambda n: n.getRole() == a11y.pyatspi.ROLE_LABEL
                                           and n.name.startswith(head)), timeout=15)
        self.assertIsNotNone(label, f"no label starting {head!r}")
        return label.name

    def test_a_failed_or_helperless_uninstall_names_the_command_that_finishes_it(self):
        for case in ("refused", "no helper"):
            with self.subTest(case=case):
                scenario = Scenario(self)
                if case == "refused":
                    app, main = self.launch_connected(scenario, env={"TW_PKEXEC_AUTH": "deny"})
                    # The `tidewell` on PATH is the stand-ins' own, not this copy: the full path.
                    head = "Uninstall didn't complete."
                    expected = f"Uninstall didn't complete. You can finish from a terminal with: pkexec {app.helper} uninstall"
                else:
                    app, main = self.launch_connected(scenario, helper=None)
                    head = "Tidewell's background service"
                    place = os.path.join(os.path.dirname(app.binary), "bin", "tidewell")
                    expected = ("Tidewell's background service couldn't be removed automatically (command-line "
                                f"helper not found). Run `pkexec {place} uninstall` from a terminal to finish.")
                self.assertTrue(wait_for(lambda: app.tray_menu_click("Uninstall"), timeout=10), app.log())
                question = Dialog(self, app, main)
                question.keys("Tab", "space")
                notice = Dialog(self, app, main + [question.window])
                self.assertEqual(notice.title(), (NOTICE_TITLE, NOTICE_TITLE))
                self.assertEqual(self.notice_text(app, head), expected)
                self.assertEqual([p for p, _ in service_calls(scenario)], ["pkexec"] if case == "refused" else [])
                notice.keys("Return")
                self.assertTrue(wait_for(notice.closed), "the notice stayed open")
                time.sleep(SETTLE)
                self.assertTrue(app.alive(), app.log())
                app.stop()


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
