#!/usr/bin/env python3
"""Desktop notifications from the agent UI, delivered to a stand-in notification server
(python3-dbusmock's notification daemon on the test's session bus) and to LXQt's, refused for a
frame of another origin, sent in the application's name and with its icon. Runs under
with_display.sh.

    notifications_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import app_harness as h
from app_harness import App, Pages, Scenario, gdbus, wait_for, xdotool
from window_test import Picture
import tray_menu  # noqa: E402  (tests/support, put on the path by app_harness)

DAEMON = "org.freedesktop.Notifications"
DAEMON_PATH = "/org/freedesktop/Notifications"
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP_ID = "com.tidewell.desktop"


# Run by Debian's python3, which has python3-dbus (the test itself may run under another).
CALLS_DUMP = """
import dbus, json
mock = dbus.Interface(dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                      "org.freedesktop.DBus.Mock")
def plain(a):
    if isinstance(a, (str, int)):
        return a
    if isinstance(a, dict):
        return {str(k): plain(v) for k, v in a.items()}
    return None
print(json.dumps([[str(name), [plain(a) for a in args]] for _, name, args in mock.GetCalls()]))
"""


def run_here(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60)


def daemon_calls(method, run=run_here):
    """The arguments of every `method` call the stand-in daemon got, in order (strings, numbers
    and dictionaries of them as sent, other arguments as None). `run` runs a command on the bus
    of the daemon."""
    result = run(["/usr/bin/python3", "-c", CALLS_DUMP])
    if result.returncode != 0:
        return []
    return [args for name, args in json.loads(result.stdout) if name == method]


def notify_calls():
    """The summaries of every Notify call the stand-in daemon got, in order."""
    return [args[3] for args in daemon_calls("Notify")]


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

    # What a page does before it notifies: ask, and notify only when the answer allows it. The
    # answer goes to `report` as <who>=<answer>.
    ASK_THEN_NOTIFY = """
async function askThenNotify(who, title, report) {
  var answer = await Notification.requestPermission();
  if (answer === "granted") {
    var n = new Notification(title, {body: "All files arrived."});
    n.onclick = function () { new Image().src = report + "/clicked?" + encodeURIComponent(title); };
  } else {
    try { new Notification(title); } catch (e) {}
  }
  new Image().src = report + "/report?" + who + "=" + answer;
}
"""

    def test_a_page_that_asks_first_notifies_and_frames_are_denied(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent_url = f"http://127.0.0.1:{scenario.agent_port}"
        # Another origin on the agent's own port: the agent page reaches no other local port.
        foreign = Pages(scenario.agent_port, {"/frame.html": f"""<!DOCTYPE html><script>{self.ASK_THEN_NOTIFY}
askThenNotify("frame", "From the frame", "{agent_url}");
</script>"""}, host="127.0.0.2")
        self.addCleanup(foreign.stop)
        sandboxed = (f"<script>{self.ASK_THEN_NOTIFY}askThenNotify('sandboxed', 'From the sandboxed frame', "
                     f"'{agent_url}');</script>")
        agent = Pages(scenario.agent_port, {"/": f"""<!DOCTYPE html><body>
<iframe src="http://127.0.0.2:{scenario.agent_port}/frame.html"></iframe>
<iframe sandbox="allow-scripts" srcdoc="{sandboxed.replace('"', '&quot;')}"></iframe>
<script>{self.ASK_THEN_NOTIFY}
askThenNotify("main", "Transfer done", "");
</script></body>"""})
        self.addCleanup(agent.stop)

        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: len(agent.seen("/report?")) == 3), agent.requests)
        self.assertEqual(sorted(agent.seen("/report?")),
                         ["/report?frame=denied", "/report?main=granted", "/report?sandboxed=denied"])
        self.assertTrue(wait_for(lambda: "Transfer done" in notify_calls()), notify_calls())
        self.assertEqual(app.inspector().evaluate("Notification.permission"), "granted")
        # The frames tried before they reported; a notification the page makes now comes after
        # anything of theirs the window let through.
        app.inspector().evaluate("new Notification('Sentinel'); 0")
        self.assertTrue(wait_for(lambda: "Sentinel" in notify_calls()), notify_calls())
        self.assertEqual(notify_calls(), ["Transfer done", "Sentinel"])

        # The person hides the window and clicks the notification: the window comes back and
        # the page hears the click.
        self.assertTrue(wait_for(app.windows), "the window was never shown")
        self.assertTrue(wait_for(lambda: app.tray_menu_click(tray_menu.HIDE_WINDOW)), app.log())
        self.assertTrue(wait_for(lambda: not app.windows()), "the window stayed")
        emitted = gdbus("--dest", DAEMON, "--object-path", DAEMON_PATH, "--method",
                        "org.freedesktop.DBus.Mock.EmitSignal", DAEMON, "ActionInvoked", "us",
                        "[<uint32 1>, <'default'>]")
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        self.assertTrue(wait_for(lambda: agent.seen("/clicked?")), agent.requests)
        self.assertEqual(agent.seen("/clicked?"), ["/clicked?Transfer done"])
        self.assertTrue(wait_for(lambda: app.windows()), "the window was not shown")

    def test_a_notification_made_without_asking_is_shown_too(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent = Pages(scenario.agent_port, {"/": "<!DOCTYPE html><title>agent</title>"})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))
        self.assertEqual(app.inspector().evaluate("Notification.permission"), "granted")
        app.inspector().evaluate("new Notification('Transfer done'); 0")
        self.assertTrue(wait_for(lambda: "Transfer done" in notify_calls()), notify_calls())
        # Servers that head a notification with its sender's name (Plasma, LXQt) show this one:
        # the application's name, not the program's file name.
        self.assertEqual([args[0] for args in daemon_calls("Notify")], ["Tidewell"])

    def test_large_notifications_are_cut_and_the_open_ones_bounded(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent = Pages(scenario.agent_port, {"/": """<!DOCTYPE html><script>
window.gone = [];
function watch(n, name) { n.onclose = function () { window.gone.push(name); }; }
// Nearly 16 MiB each (8 MiB of title, 8 MiB of body), so two fit the window's 32 MiB; `tag`
// bytes more of tag.
window.big = function (name, tag) {
  watch(new Notification(name + "\\u00e9".repeat((4 << 20) - 64),
                         {body: "b".repeat((8 << 20) - 64) + "\\u00e9", tag: "t".repeat(tag)}), name);
  return 0;
};
window.small = function (name) { watch(new Notification(name), name); return 0; };
</script>"""})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        page = app.inspector()

        def closed():
            return page.evaluate("window.gone.join(' ')")

        # Each reaches the server cut where a character ends (é is two bytes), with an ellipsis.
        page.evaluate("big('first', 0)")
        self.assertTrue(wait_for(lambda: len(daemon_calls("Notify")) == 1), daemon_calls("Notify"))
        summary, body = daemon_calls("Notify")[0][3:5]
        self.assertEqual(summary, "first" + "\u00e9" * 508 + "\u2026")
        self.assertEqual(body, "b" * 4093 + "\u2026")
        self.assertEqual((len(summary.encode()), len(body.encode())), (1024, 4096))

        # Two fit. The withdrawal of one would go out before the Notify of the next.
        page.evaluate("big('second', 0)")
        self.assertTrue(wait_for(lambda: len(daemon_calls("Notify")) == 2), daemon_calls("Notify"))
        self.assertEqual(daemon_calls("CloseNotification"), [])
        # A third does not: the oldest is withdrawn from the desktop and closed for its page,
        # which frees what WebKit held of it.
        page.evaluate("big('third', 0)")
        self.assertTrue(wait_for(lambda: len(daemon_calls("Notify")) == 3), daemon_calls("Notify"))
        self.assertEqual(daemon_calls("CloseNotification"), [[1]])
        self.assertTrue(wait_for(lambda: closed() == "first"), app.log())

        # One larger than the whole budget is not shown at all, and its page hears it closed.
        page.evaluate("big('too-big', 17 << 20)")
        self.assertTrue(wait_for(lambda: closed() == "first too-big"), closed())
        self.assertTrue(wait_for(lambda: "Dropped a notification whose text is larger than 32 MiB" in app.log()),
                        app.log())

        # Ten stay open: the big ones, then the oldest small ones make room. One at a time, as
        # a page's events come: GLib withdraws only what the server has numbered.
        for i in range(12):
            page.evaluate(f"small('s{i}')")
            self.assertTrue(wait_for(lambda: len(daemon_calls("Notify")) == 4 + i), daemon_calls("Notify"))
        self.assertEqual(daemon_calls("CloseNotification"), [[1], [2], [3], [4], [5]])
        self.assertTrue(wait_for(lambda: closed() == "first too-big second third s0 s1"), closed())
        self.assertEqual([args[3][:6] for args in daemon_calls("Notify")],
                         ["first\u00e9", "second", "third\u00e9"] + [f"s{i}" for i in range(12)])

    def test_a_flood_is_cut_at_twenty_a_minute(self):
        self.start_daemon()
        scenario = Scenario(self)
        agent = Pages(scenario.agent_port, {"/": "<!DOCTYPE html><title>agent</title>"})
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{scenario.agent_port}/"))
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        app.inspector().evaluate("window.gone = []; for (var i = 0; i < 50; i++) new Notification('n' + i)"
                                 ".onclose = function () { window.gone.push(this.title); }; 0")
        self.assertTrue(wait_for(lambda: len(notify_calls()) >= 20), notify_calls())
        self.assertTrue(wait_for(lambda: "Dropping notifications" in app.log()), app.log())
        # The ten oldest make room for the next ten; the dropped ones are closed too, so WebKit
        # does not keep them until the page goes.
        closed = [f"n{i}" for i in [*range(10), *range(20, 50)]]
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("window.gone.length") == len(closed)),
                        app.inspector().evaluate("window.gone.join(' ')"))
        self.assertEqual(app.inspector().evaluate("window.gone.join(' ')"), " ".join(closed))
        # Nothing more reaches the desktop: every one of the 50 has been decided by now.
        self.assertFalse(wait_for(lambda: len(notify_calls()) > 20, timeout=1.0), notify_calls())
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

        calls = {args[3]: args for args in daemon_calls("Notify")}
        for summary in ("Transfer done", "Download complete"):
            with self.subTest(summary):
                app_name, _, icon, _, _, _, hints, _ = calls[summary]
                self.assertEqual(app_name, "Tidewell")
                self.assertEqual(icon, APP_ID)
                self.assertEqual(hints.get("desktop-entry"), APP_ID)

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
