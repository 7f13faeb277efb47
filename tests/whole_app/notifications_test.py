#!/usr/bin/env python3
"""Desktop notifications from the agent UI, delivered to a stand-in notification server
(python3-dbusmock's notification daemon on the test's session bus) and to LXQt's, refused for a
frame of another origin, sent in the application's name and with its icon. Runs under
with_display.sh.

    notifications_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import app_harness as h
from app_harness import App, Pages, Scenario, gdbus, wait_for, xdotool
from window_test import Picture
import tray_menu  # noqa: E402  (tests/support, put on the path by app_harness)

DAEMON = "org.freedesktop.Notifications"
DAEMON_PATH = "/org/freedesktop/Notifications"
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_ID = "com.tidewell.desktop"

_TEXT = r"'((?:[^'\\]|\\.)*)'"
# (time, 'Notify', [<'app'>, <uint32 0>, <'icon'>, <'summary'>, <'body'>, <actions>, <hints>, <timeout>])
_NOTIFY = re.compile(r"'Notify', \[<" + _TEXT + r">, <uint32 \d+>, <" + _TEXT + r">, <" + _TEXT + r">, <" + _TEXT +
                     r">, <(?:@as )?\[[^\]]*\]>, <(\{.*?\})>, <-?\d+>\]")


def notify_call_details(run=gdbus):
    """Every Notify call the stand-in daemon got, in order: app name, app icon, summary, body and
    the hints as gdbus prints them."""
    result = run("--dest", DAEMON, "--object-path", DAEMON_PATH, "--method", "org.freedesktop.DBus.Mock.GetCalls")
    if result.returncode != 0:
        return []
    return [dict(zip(("app", "icon", "summary", "body", "hints"), m.groups())) for m in _NOTIFY.finditer(result.stdout)]


def notify_calls():
    """The summaries of every Notify call the stand-in daemon got, in order."""
    return [call["summary"] for call in notify_call_details()]


def start_notification_daemon(case, command=("/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                             "notification_daemon")):
    """A notification server on the test's session bus until the test ends (python3-dbusmock's
    stand-in unless another command is given)."""
    daemon = subprocess.Popen(list(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        daemon.terminate()
        daemon.wait()
    case.addCleanup(stop)
    owned = lambda: "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                    "--method", "org.freedesktop.DBus.NameHasOwner", DAEMON).stdout
    case.assertTrue(wait_for(owned, timeout=20), "the notification server did not come up")
    return daemon


def activate_notification(notification_id, run=gdbus):
    """The stand-in server reports the person's click on the notification, as a desktop does."""
    emitted = run("--dest", DAEMON, "--object-path", DAEMON_PATH, "--method", "org.freedesktop.DBus.Mock.EmitSignal",
                  DAEMON, "ActionInvoked", "us", f"[<uint32 {notification_id}>, <'default'>]")
    assert emitted.returncode == 0, emitted.stderr


def install_theme_icon():
    """The application's icon in the hicolor theme of the test's data folder, as the package
    installs it."""
    for size, source in (("32x32", "32x32.png"), ("128x128", "128x128.png")):
        folder = os.path.join(os.environ["XDG_DATA_HOME"], "icons", "hicolor", size, "apps")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(SOURCE_ROOT, "icons", source), os.path.join(folder, APP_ID + ".png"))


class Notifications(unittest.TestCase):
    def start_daemon(self):
        start_notification_daemon(self)

    def test_the_agent_ui_notifies_and_a_foreign_frame_cannot(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent_url = f"http://127.0.0.1:{scenario.agent_port}"
        # Another origin on the agent's own port: the agent page reaches no other local port.
        foreign = Pages(scenario.agent_port, {"/frame.html": f"""<!DOCTYPE html><script>
Notification.requestPermission().then(function (answer) {{
  try {{ new Notification("From the frame"); }} catch (e) {{}}
  new Image().src = "{agent_url}/report?frame=" + answer + "&permission=" + Notification.permission;
}});
</script>"""}, host="127.0.0.2")
        self.addCleanup(foreign.stop)
        agent = Pages(scenario.agent_port, {"/": f"""<!DOCTYPE html><body>
<iframe src="http://127.0.0.2:{scenario.agent_port}/frame.html"></iframe>
<script>
window.notify = function (title) {{
  var n = new Notification(title, {{body: "All files arrived."}});
  n.onclick = function () {{ fetch("/clicked?" + encodeURIComponent(title)); }};
  return Notification.permission;
}};
</script></body>"""})
        self.addCleanup(agent.stop)

        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: agent.seen("/report?")), agent.requests)
        # Denied, and not granted afterwards (WebKit may report "default" again).
        self.assertEqual(len(agent.seen("/report?")), 1, agent.requests)
        self.assertTrue(agent.seen("/report?")[0].startswith("/report?frame=denied&permission="), agent.requests)
        self.assertNotIn("granted", agent.seen("/report?")[0])
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))

        self.assertEqual(app.inspector().evaluate("Notification.permission"), "granted")
        self.assertEqual(app.inspector().evaluate("notify('Transfer done')"), "granted")
        self.assertTrue(wait_for(lambda: "Transfer done" in notify_calls()), notify_calls())
        self.assertNotIn("From the frame", notify_calls())

        # The person hides the window and clicks the notification: the window comes back and
        # the page hears the click.
        self.assertTrue(wait_for(app.windows), "the window was never shown")
        self.assertTrue(wait_for(lambda: app.tray_menu_click(tray_menu.HIDE_WINDOW)), app.log())
        self.assertTrue(wait_for(lambda: not app.windows()), "the window stayed")
        activate_notification(1)
        self.assertTrue(wait_for(lambda: agent.seen("/clicked?")), agent.requests)
        self.assertEqual(agent.seen("/clicked?"), ["/clicked?Transfer done"])
        self.assertTrue(wait_for(lambda: app.windows()), "the window was not shown")

    def test_a_flood_is_cut_at_twenty_a_minute(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent = Pages(scenario.agent_port, {"/": "<!DOCTYPE html><title>agent</title>"})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        app.inspector().evaluate("for (var i = 0; i < 50; i++) new Notification('n' + i); 0")
        self.assertTrue(wait_for(lambda: len(notify_calls()) >= 20), notify_calls())
        self.assertTrue(wait_for(lambda: "Dropping notifications" in app.log()), app.log())
        time.sleep(1.0)
        self.assertEqual(notify_calls(), [f"n{i}" for i in range(20)])
        self.assertEqual(app.log().count("Dropping notifications"), 1)


    def test_a_page_notification_and_a_download_notice_come_in_the_applications_name_with_its_icon(self):
        self.start_daemon()
        scenario = Scenario(self)
        # A person's click anywhere on the page starts the download.
        agent = Pages(scenario.agent_port, {
            "/": """<!DOCTYPE html><body style="margin:0">
<a id="file" href="/report.txt" download="report.txt"
   style="position:fixed;left:0;top:0;width:100vw;height:100vh;display:block">report</a></body>""",
            "/report.txt": "the report"})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        app.inspector().evaluate("new Notification('Transfer done', {body: 'All files arrived.'}); 0")
        self.assertTrue(wait_for(lambda: "Transfer done" in notify_calls()), notify_calls())
        window = wait_for(app.windows)
        self.assertTrue(window, "the window was never shown")
        xdotool("mousemove", "--window", window[0], "500", "400", "click", "1")
        self.assertTrue(wait_for(lambda: "Download complete" in notify_calls()), (notify_calls(), app.log()))

        calls = {call["summary"]: call for call in notify_call_details()}
        for summary in ("Transfer done", "Download complete"):
            with self.subTest(summary):
                call = calls[summary]
                self.assertEqual(call["app"], "Tidewell")
                self.assertEqual(call["icon"], APP_ID)
                self.assertIn(f"'desktop-entry': <'{APP_ID}'>", call["hints"])

    def test_lxqt_shows_the_applications_icon(self):
        install_theme_icon()
        daemon = start_notification_daemon(self, ["lxqt-notificationd"])
        scenario = Scenario(self)
        agent = Pages(scenario.agent_port, {"/": "<!DOCTYPE html><title>agent</title>"})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        app.inspector().evaluate("new Notification('Transfer done', {body: 'All files arrived.'}); 0")
        popup = wait_for(lambda: xdotool("search", "--all", "--onlyvisible", "--pid", str(daemon.pid), "--class",
                                         "lxqt-notificationd"))
        self.assertTrue(popup, "LXQt showed no notification")
        # Its text is black on grey; only the icon has colour.
        path = os.path.join(tempfile.mkdtemp(dir=h.scratch_root()), "popup.png")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), True)

        def coloured_pixels():
            subprocess.run(["import", "-window", popup[-1], path], check=True)
            picture = Picture(path)
            return sum(1 for y in range(picture.height) for x in range(picture.width)
                       if max(picture.pixel(x, y)) - min(picture.pixel(x, y)) > 60)
        self.assertTrue(wait_for(lambda: coloured_pixels() > 100, timeout=15), "no icon in LXQt's notification")
        keep = h.artefact("lxqt-notification.png")
        if keep:
            shutil.copy(path, keep)


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
