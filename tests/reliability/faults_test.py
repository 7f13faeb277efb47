#!/usr/bin/env python3
"""The real program under faults it must live through: a dying web content process, no session
bus, a session bus that keeps silent or keeps dropping the tray, a flood of activations over the
bus, a full disk under the event log, dialogs nobody answers, a flood of uninstall clicks,
quitting with a dialog open, a second launch during start-up, an agent that keeps going away,
and the web content sandbox on and off. Runs inside tests/shell/with_display.sh.

    faults_test.py <tidewell-desktop> <waiting_osascript.py>

TIDEWELL_FLAP_CYCLES sets how many agent loss/recovery cycles the flapping test runs (5 by
default; each takes about 15 s with the shipped health-check timings).
"""
import collections
import glob
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_ports import free_port  # noqa: E402  (the shared support folder, put on the path above)
from bus_relay import DROP, FORWARD, SILENT, BusRelay  # noqa: E402  (this folder)

APP = ""
WAITING_OSASCRIPT = ""
BUS_FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_flood.py")
APP_ID = "com.tidewell.desktop"
APP_PATH = "/com/tidewell/desktop"
SCRATCH = os.environ.get("TIDEWELL_TEST_SCRATCH") or tempfile.gettempdir()
IN_OVERLAY_ROOT = os.environ.get("TW_IN_OVERLAY_ROOT") == "1" and os.geteuid() == 0


def wait_for(predicate, timeout=60.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


AGENT_PAGE = """<!DOCTYPE html><html><head><title>agent</title></head>
<body style="background:#fff"><h1>Agent</h1><script>
fetch("/loaded").catch(function () {});
setInterval(function () {
  fetch("/control").then(function (r) { return r.json(); }).then(function (c) {
    if (c.quit && window.__TIDEWELL__) window.__TIDEWELL__.invoke("quit_app");
  }).catch(function () {});
}, 200);
</script></body></html>"""


class Agent:
    """A local agent: status endpoint, a page that reports each load and quits when told to.
    `stop` closes the port (connections are refused), `start` opens it again."""

    def __init__(self, port=None, page=AGENT_PAGE):
        self.port = port or free_port()
        self.page = page
        self.loads = 0
        self.served = collections.Counter()
        self.quit = False
        self.server = None
        self.lock = threading.Lock()

    def start(self):
        agent = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with agent.lock:
                    agent.served[self.path] += 1
                if self.path == "/api/status":
                    self.answer(200, "application/json", b'{"status":"ok"}')
                elif self.path == "/loaded":
                    with agent.lock:
                        agent.loads += 1
                    self.answer(204, "text/plain", b"")
                elif self.path == "/control":
                    self.answer(200, "application/json", json.dumps({"quit": agent.quit}).encode())
                else:
                    self.answer(200, "text/html", agent.page.encode())

            def answer(self, status, kind, body):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        self.server = Server(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def load_count(self):
        with self.lock:
            return self.loads

    def report(self):
        """What the agent served, for failure messages: tells a page that never arrived from one
        that arrived but did not report."""
        with self.lock:
            return f"\nagent served: {dict(self.served)}"


def descendants(pid):
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(pid):
    return [p for p in descendants(pid) if comm(p).startswith("WebKitWebProces")]


def proc_counts(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return {
        "threads": int(status["Threads"]),
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
        "rss_kb": int(status["VmRSS"].split()[0]),
    }


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def gdbus(*args, timeout=10):
    return subprocess.run(["gdbus", "call", "--session", "--timeout", str(timeout), *args], capture_output=True,
                          text=True, timeout=timeout + 10)


def name_owner(name):
    """The unique name owning `name` on the test's session bus, or None."""
    out = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                "org.freedesktop.DBus.GetNameOwner", name).stdout
    found = re.search(r"\('(:[0-9.]+)',\)", out)
    return found.group(1) if found else None


def tray_items(pid):
    """The well-known names of the process's tray icons on the test's session bus."""
    out = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                "org.freedesktop.DBus.ListNames").stdout
    return re.findall(rf"'(org\.kde\.StatusNotifierItem-{pid}-[0-9]+[^']*)'", out)


class App:
    def __init__(self, case, *args, env=None, agent=None, path_first=None):
        self.dir = tempfile.mkdtemp(prefix="tidewell-faults-", dir=SCRATCH)
        self.events_path = os.path.join(self.dir, "events.log")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.dir,
            "TIDEWELL_DESKTOP_EVENT_LOG": self.events_path,
            "TIDEWELL_WEB_PORT": str(agent.port if agent else free_port()),
            "NO_COLOR": "1",
        })
        for name in ("TIDEWELL_OPEN_DEVTOOLS", "TIDEWELL_DESKTOP_SPAWN_SUPERVISOR"):
            self.env.pop(name, None)
        if path_first:
            self.env["PATH"] = path_first + ":" + self.env["PATH"]
        self.env.update(env or {})
        self.output = open(os.path.join(self.dir, "output.log"), "w+")
        self.process = subprocess.Popen([APP, *args], env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        case.addCleanup(self.stop)

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def log(self):
        self.output.flush()
        with open(self.output.name, errors="replace") as f:
            return f.read()

    def events(self):
        try:
            with open(self.events_path) as f:
                return [json.loads(line)["event"] for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def visible_windows(self):
        return xdotool("search", "--onlyvisible", "--pid", str(self.pid), "--name", "^Tidewell$")

    def wait_exit(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()

    # The tray, as a StatusNotifierItem host would drive it. The application's own tray is the
    # process's first: its name ends in -1, and its item is at /StatusNotifierItem/1.
    def tray_name(self):
        return f"org.kde.StatusNotifierItem-{self.pid}-1"

    def tray_activate(self):
        result = gdbus("--dest", self.tray_name(), "--object-path", "/StatusNotifierItem/1", "--method",
                       "org.kde.StatusNotifierItem.Activate", "0", "0")
        return result.returncode == 0

    def tray_menu_item(self, label):
        """The menu's object path and the id of the entry whose label starts with `label`."""
        menu = gdbus("--dest", self.tray_name(), "--object-path", "/StatusNotifierItem/1", "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
        path = re.search(r"objectpath '([^']+)'", menu.stdout).group(1)
        layout = gdbus("--dest", self.tray_name(), "--object-path", path, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        ids = {m.group(2): m.group(1) for m in re.finditer(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout.stdout)}
        return path, next(i for name, i in ids.items() if name.startswith(label))

    def tray_menu_click(self, label):
        path, item = self.tray_menu_item(label)
        clicked = gdbus("--dest", self.tray_name(), "--object-path", path, "--method", "com.canonical.dbusmenu.Event",
                        "--", item, "clicked", "<int32 0>", "0")
        return clicked.returncode == 0


class WaitingDialogs:
    """`osascript` first on PATH: every dialog waits until the test answers it."""

    def __init__(self, case):
        self.dir = tempfile.mkdtemp(prefix="tidewell-osascript-", dir=SCRATCH)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        os.symlink(WAITING_OSASCRIPT, os.path.join(self.bin, "osascript"))
        case.addCleanup(self.end)

    def env(self):
        return {"TW_WAIT_DIR": self.dir}

    def calls(self):
        try:
            with open(os.path.join(self.dir, "calls")) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def dialogs(self):
        return [c for c in self.calls() if c["script"].startswith("display dialog")]

    def answer(self, button):
        with open(os.path.join(self.dir, "answer"), "w") as f:
            f.write(button)

    def end(self):
        # Dialogs outlive a quitting app, as a real one would; end ours.
        for call in self.calls():
            try:
                os.kill(call["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass


class WebProcessCrash(unittest.TestCase):
    def test_the_agent_page_comes_back_after_its_web_process_is_killed(self):
        agent = Agent().start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        victims = wait_for(lambda: web_processes(app.pid))
        self.assertTrue(victims, "no web content process found")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 2, 30), "the page was not loaded again\n" + app.log())
        self.assertTrue(app.alive())
        self.assertEqual(app.log().count("Web content process crashed; reloading the page"), 1, app.log())
        self.assertTrue(wait_for(lambda: set(web_processes(app.pid)) - set(victims)), "no new web process")
        # The page that came back is a working one: it can still reach the native side.
        agent.quit = True
        self.assertEqual(app.wait_exit(), 0, app.log())

    def test_the_splash_page_comes_back_when_no_agent_ever_answered(self):
        app = App(self)
        window = wait_for(app.visible_windows)
        self.assertTrue(window, app.log())

        def mean_grey(name):
            shot = os.path.join(app.dir, name)
            subprocess.run(["import", "-window", window[0], shot], check=True)
            return float(subprocess.run(["convert", shot, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                                        capture_output=True, text=True, check=True).stdout)

        # The dark splash page is painted (a web view without its page shows light grey), so the
        # crash hits a page that was there.
        self.assertTrue(wait_for(lambda: mean_grey("before.png") < 0.2, 60), "the splash page was never painted")
        victims = wait_for(lambda: web_processes(app.pid))
        self.assertTrue(victims, "no web content process found")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: "Web content process crashed" in app.log()), app.log())
        self.assertTrue(wait_for(lambda: set(web_processes(app.pid)) - set(victims)), "no new web process")
        # It is painted again by the new web process: a dead web view shows nothing of it.
        self.assertTrue(wait_for(lambda: mean_grey("after.png") < 0.2, 60),
                        f"the splash page did not come back (mean grey {mean_grey('after.png'):.2f})\n" + app.log())
        self.assertTrue(app.alive())


class MissingServices(unittest.TestCase):
    def test_without_a_session_bus_it_runs_without_a_tray_and_still_quits(self):
        agent = Agent().start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent, env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertTrue(wait_for(app.visible_windows), app.log())
        # The tray icon waits for a bus, tried again off the UI thread; meanwhile the window
        # rules hear that no host shows it.
        self.assertRegex(app.log(), r"The tray icon cannot get onto the session bus \(\S")
        self.assertTrue(wait_for(lambda: "tray-host-absent" in app.events()), app.events())
        time.sleep(2.0)
        self.assertTrue(app.alive())
        agent.quit = True
        self.assertEqual(app.wait_exit(), 0, app.log())

    def test_without_a_display_it_says_so_and_exits_101(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["HOME"] = tempfile.mkdtemp(dir=SCRATCH)
        result = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertIn("cannot open the display", result.stderr)
        self.assertNotIn("Segmentation", result.stderr)

    @unittest.skipUnless(IN_OVERLAY_ROOT, "needs root inside the throwaway overlay root (mounts a tmpfs)")
    def test_a_full_disk_under_the_event_log_changes_nothing_else(self):
        disk = tempfile.mkdtemp(prefix="tidewell-full-", dir=SCRATCH)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", disk], check=True)
        self.addCleanup(lambda: subprocess.run(["umount", "-l", disk]))
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(filler, b"x" * 512)
        except OSError:
            pass
        finally:
            os.close(filler)
        agent = Agent().start()
        self.addCleanup(agent.stop)
        events = os.path.join(disk, "events.log")
        app = App(self, agent=agent, env={"TIDEWELL_DESKTOP_EVENT_LOG": events})
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertTrue(wait_for(app.visible_windows), app.log())
        self.assertEqual(os.path.getsize(events), 0, "the disk was not full")
        self.assertTrue(app.tray_activate(), "the tray stopped answering")
        self.assertTrue(wait_for(lambda: not app.visible_windows()))
        self.assertNotRegex(app.log(), r"(?i)error|no space")
        agent.quit = True
        self.assertEqual(app.wait_exit(), 0, app.log())


# A page that listens for the application's "reopen" event and never collects what arrives: every
# activation then queues an event for it, and once its queue is full each one drops the oldest.
NOT_COLLECTING_PAGE = """<!DOCTYPE html><title>agent</title><script>
window.__TIDEWELL__.invoke("app.listen", {event: "reopen"}).then(function () { fetch("/listening"); });
</script>"""


class Bus(unittest.TestCase):
    """The program's session bus is the test's relay (bus_relay.py) in front of the real one."""

    def relay(self):
        relay = BusRelay(tempfile.mkdtemp(prefix="tidewell-bus-", dir=SCRATCH))
        self.addCleanup(relay.stop)
        return relay

    def launch_on(self, relay):
        """The program on the relay, its window shown and its tray on the bus; the tray's unique name."""
        app = App(self, env={"DBUS_SESSION_BUS_ADDRESS": relay.address()})
        self.assertTrue(wait_for(app.visible_windows), app.log())
        tray = wait_for(lambda: name_owner(app.tray_name()))
        self.assertTrue(tray, app.log())
        # The tray has a connection of its own, which the relay knows by the name the bus gave it.
        self.assertTrue(wait_for(lambda: any(c.unique_name == tray for c in relay.snapshot()), 10))
        self.assertNotEqual(name_owner(APP_ID), tray)
        return app, tray

    def application_answers(self):
        """A call to the application's own actions, answered on its UI thread."""
        result = gdbus("--dest", APP_ID, "--object-path", APP_PATH, "--method", "org.gtk.Actions.List", timeout=20)
        return result.returncode == 0 and "'quit'" in result.stdout

    def test_a_bus_that_accepts_and_never_answers_freezes_nothing(self):
        relay = self.relay()
        app, tray = self.launch_on(relay)
        # The bus drops the tray's connection and then keeps silent to every new one.
        relay.set_mode(SILENT)
        self.assertTrue(relay.close_connection_of(tray))
        held = wait_for(lambda: [c for c in relay.snapshot() if c.mode == SILENT], 30)
        self.assertTrue(held, "the tray did not try again\n" + app.log())
        held = held[0]
        # While the silent bus holds the tray's try, the application answers on its UI thread.
        answered_while_held = 0
        for _ in range(3):
            self.assertTrue(self.application_answers(), "no answer while the tray waited on a silent bus\n" + app.log())
            answered_while_held += held.closed is None
        self.assertGreater(answered_while_held, 0, "the try ended before the application was asked")
        self.assertEqual(tray_items(app.pid), [], "an icon is listed that no connection holds")
        # The try is given up, not held for as long as the bus likes.
        self.assertTrue(wait_for(lambda: held.closed is not None, 60), "the try on the silent bus was never given up")
        self.assertTrue(held.closed_by_client)
        # The bus answers again: the icon comes back and its host's clicks work.
        relay.set_mode(FORWARD)
        items = wait_for(lambda: tray_items(app.pid), 90)
        self.assertTrue(items, app.log())
        self.assertTrue(app.alive())
        activated = gdbus("--dest", items[0], "--object-path", "/StatusNotifierItem/" + items[0].split("-")[-1],
                          "--method", "org.kde.StatusNotifierItem.Activate", "0", "0")
        self.assertEqual(activated.returncode, 0, activated.stderr)
        self.assertTrue(wait_for(lambda: not app.visible_windows()), "the icon that came back does not answer")

    def test_a_bus_that_keeps_dropping_the_tray_gets_ever_fewer_tries(self):
        window = 30.0
        relay = self.relay()
        app, tray = self.launch_on(relay)
        # Each new connection is dropped 1.5 s after it was made, long after the icon is up.
        relay.set_mode(DROP)
        start = time.monotonic()
        self.assertTrue(relay.close_connection_of(tray))
        wait_for(lambda: time.monotonic() >= start + window, window + 5)
        tries = sorted(c.opened - start for c in relay.snapshot() if c.opened >= start and c.is_tray())
        # Pauses of 0.5, 1, 2, 4, 8 and 16 s: five tries in the window, where a pause that starts
        # over at each connection made one every 2 s.
        self.assertGreaterEqual(len(tries), 3, f"tries at {tries}\n{app.log()}")
        self.assertLessEqual(len(tries), 7, f"tries at {tries}: the pauses did not grow")
        self.assertTrue(app.alive())

    def test_a_flood_of_activations_writes_a_few_log_lines(self):
        agent = Agent(page=NOT_COLLECTING_PAGE).start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent)
        self.assertTrue(wait_for(lambda: agent.served["/listening"] >= 1, 90), app.log() + agent.report())
        self.assertTrue(wait_for(app.visible_windows), app.log())
        before = len(app.log().splitlines())
        item = app.tray_name(), "/StatusNotifierItem/1", "org.kde.StatusNotifierItem"
        floods = [
            (5000, (APP_ID, APP_PATH, "org.freedesktop.Application", "Activate", "(@a{sv} {},)"), True),
            (500, (APP_ID, APP_PATH, "org.freedesktop.Application", "ActivateAction", "('nothing', @av [], @a{sv} {})"),
             False),
            (500, (APP_ID, APP_PATH, "org.freedesktop.Application", "Open", "(['file:///etc/passwd'], @a{sv} {})"),
             False),
            (1000, (*item, "ContextMenu", "(0, 0)"), True),
            (1000, (*item, "SecondaryActivate", "(0, 0)"), True),
        ]
        for count, call, answered in floods:
            with self.subTest(method=call[3]):
                result = subprocess.run(["/usr/bin/python3", BUS_FLOOD, str(count), *call], capture_output=True,
                                        text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(), [str(count), "0"] if answered else ["0", str(count)],
                                 result.stderr[-2000:])
        self.assertTrue(app.alive())
        lines = app.log().splitlines()[before:]
        # Five lines a minute for the activations and five for the drops, each then one saying
        # the rest go unlogged.
        self.assertLessEqual(len(lines), 20, "\n".join(lines[:40]))
        self.assertEqual(sum("Asked over the session bus to show the window" in line for line in lines), 5, lines)
        self.assertEqual(sum("further requests go unlogged" in line for line in lines), 1, lines)
        self.assertEqual(sum("without logging them for a minute" in line for line in lines), 1, lines)


class Dialogs(unittest.TestCase):
    def test_an_unanswered_consent_dialog_blocks_nothing_else(self):
        dialogs = WaitingDialogs(self)
        app = App(self, env=dialogs.env(), path_first=dialogs.bin)
        self.assertTrue(wait_for(lambda: dialogs.dialogs(), 40), app.log())
        self.assertIn("Install it now?", dialogs.dialogs()[0]["script"])
        # The window follows the tray while the dialog waits.
        self.assertTrue(wait_for(app.visible_windows))
        self.assertTrue(app.tray_activate())
        self.assertTrue(wait_for(lambda: not app.visible_windows()), "the window did not hide")
        self.assertTrue(app.tray_activate())
        self.assertTrue(wait_for(app.visible_windows), "the window did not come back")
        self.assertEqual(len(dialogs.dialogs()), 1)
        statuses = app.events().count("status-updated")
        dialogs.answer("Not Now")
        self.assertTrue(wait_for(lambda: app.events().count("status-updated") > statuses), app.events())
        # The health monitor lays no overlay over the splash page: its status line says what is wrong.
        self.assertNotIn("show-reconnect-overlay", app.events())
        self.assertTrue(app.tray_menu_click("Quit"))
        self.assertEqual(app.wait_exit(), 0, app.log())

    def test_quit_app_while_uninstall_dialogs_are_open(self):
        agent = Agent().start()
        self.addCleanup(agent.stop)
        dialogs = WaitingDialogs(self)
        app = App(self, agent=agent, env=dialogs.env(), path_first=dialogs.bin)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertTrue(wait_for(lambda: "tray-created" in app.events()))
        self.assertTrue(app.tray_menu_click("Uninstall"))
        self.assertTrue(wait_for(lambda: len(dialogs.dialogs()) == 1), dialogs.calls())
        agent.quit = True
        self.assertEqual(app.wait_exit(), 0, app.log())

    def test_a_flood_of_uninstall_clicks_opens_one_dialog(self):
        # Another process on the session bus sends one EventGroup of 300 clicks on Uninstall,
        # then clicks it again while the first flow still asks.
        agent = Agent().start()
        self.addCleanup(agent.stop)
        dialogs = WaitingDialogs(self)
        app = App(self, agent=agent, env=dialogs.env(), path_first=dialogs.bin)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertTrue(wait_for(lambda: "tray-created" in app.events()))
        threads_before = proc_counts(app.pid)["threads"]
        path, item = app.tray_menu_item("Uninstall")
        events = "[" + ", ".join([f"({item}, 'clicked', <int32 0>, uint32 0)"] * 300) + "]"
        result = gdbus("--dest", app.tray_name(), "--object-path", path, "--method",
                       "com.canonical.dbusmenu.EventGroup", "--", events)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(app.tray_menu_click("Uninstall"))
        self.assertTrue(wait_for(lambda: len(dialogs.dialogs()) == 1), dialogs.calls())
        # Every click has been handled once the tray answers a later call.
        self.assertTrue(app.tray_activate())
        self.assertTrue(app.alive(), app.log())
        self.assertEqual(len(dialogs.dialogs()), 1, dialogs.calls())
        self.assertLessEqual(proc_counts(app.pid)["threads"], threads_before + 4)
        self.assertIn("An uninstall is already running", app.log())
        dialogs.answer("Uninstall")
        self.assertEqual(app.wait_exit(), 0, app.log())
        runs = [c for c in dialogs.calls() if c["script"].startswith("do shell script")]
        self.assertEqual(len(runs), 1, runs)
        self.assertIn("uninstall --yes", runs[0]["script"])


class StartUp(unittest.TestCase):
    def test_a_second_launch_during_start_up_hands_over_and_shows_the_window(self):
        first = App(self)
        second = subprocess.Popen([APP], env=first.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        # Whichever registers first runs; the other hands over its launch and ends with 0.
        ended = wait_for(lambda: [p for p in (first.process, second) if p.poll() is not None], 30)
        self.assertEqual(len(ended), 1, first.log())
        self.assertEqual(ended[0].returncode, 0)
        survivor = second if ended[0] is first.process else first.process
        self.assertTrue(wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(survivor.pid), "--name",
                                                 "^Tidewell$")), first.log())
        time.sleep(1.0)
        self.assertIsNone(survivor.poll())
        self.assertEqual(first.events().count("window-ready"), 1, first.events())
        self.assertEqual(first.events().count("app-started"), 2, first.events())


def sanitized(binary):
    """True for a build instrumented by AddressSanitizer (GCC links its runtime dynamically)."""
    result = subprocess.run(["ldd", binary], capture_output=True, text=True)
    return "libasan" in result.stdout


class Flapping(unittest.TestCase):
    def test_an_agent_that_keeps_going_away(self):
        cycles = int(os.environ.get("TIDEWELL_FLAP_CYCLES", "5"))
        agent = Agent().start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        samples = []
        for cycle in range(1, cycles + 1):
            agent.stop()
            self.assertTrue(wait_for(lambda: app.events().count("show-reconnect-overlay") == cycle, 40),
                            f"cycle {cycle}: no overlay\n{app.events()}")
            agent.start()
            self.assertTrue(wait_for(lambda: app.events().count("recover-reload-agent-ui") == cycle, 30),
                            f"cycle {cycle}: no reload\n{app.events()}")
            self.assertTrue(wait_for(lambda: agent.load_count() == cycle + 1, 60), f"cycle {cycle}: page not loaded" + agent.report())
            time.sleep(1.0)
            samples.append(proc_counts(app.pid))
        events = app.events()
        self.assertEqual(events.count("show-reconnect-overlay"), cycles)
        self.assertEqual(events.count("recover-reload-agent-ui"), cycles)
        self.assertEqual(agent.load_count(), cycles + 1)
        first, last = samples[0], samples[-1]
        print(f"\nflapping, {cycles} cycles: after the first {first}, after the last {last}", file=sys.stderr)
        self.assertLessEqual(last["threads"], first["threads"], samples)
        self.assertLessEqual(last["fds"], first["fds"], samples)
        # Memory moves a little with caches and allocator pools; a leak per cycle would add up.
        # Under AddressSanitizer freed memory stays resident in its quarantine by design, so
        # resident size says nothing there; threads and descriptors still count.
        if not sanitized(APP):
            self.assertLess(last["rss_kb"] - first["rss_kb"], 20 * 1024, samples)
        self.assertTrue(app.alive())


class Sandbox(unittest.TestCase):
    def test_web_content_runs_sandboxed_where_bubblewrap_works(self):
        probe = subprocess.run(["/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid",
                                "--unshare-ipc", "--unshare-uts", "--unshare-net", "--die-with-parent", "--",
                                "/bin/true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("bubblewrap cannot create namespaces on this machine")
        agent = Agent().start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertIn("Web content sandbox: on", app.log())
        web = web_processes(app.pid)
        self.assertTrue(web)
        own = os.readlink(f"/proc/{app.pid}/ns/pid")
        self.assertTrue(all(os.readlink(f"/proc/{p}/ns/pid") != own for p in web), "web process not in its own namespace")

    @unittest.skipUnless(IN_OVERLAY_ROOT, "needs root inside the throwaway overlay root (hides /usr/bin/bwrap)")
    def test_web_content_still_loads_without_bubblewrap(self):
        hidden = "/usr/bin/bwrap.hidden-by-test"
        os.rename("/usr/bin/bwrap", hidden)
        self.addCleanup(os.rename, hidden, "/usr/bin/bwrap")
        agent = Agent().start()
        self.addCleanup(agent.stop)
        app = App(self, agent=agent)
        self.assertTrue(wait_for(lambda: agent.load_count() >= 1, 90), app.log() + agent.report())
        self.assertIn("Web content sandbox: off", app.log())
        own = os.readlink(f"/proc/{app.pid}/ns/pid")
        self.assertTrue(all(os.readlink(f"/proc/{p}/ns/pid") == own for p in web_processes(app.pid)))
        agent.quit = True
        self.assertEqual(app.wait_exit(), 0, app.log())


if __name__ == "__main__":
    APP, WAITING_OSASCRIPT = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
