"""The real program with its stand-ins and the development agent, for the whole-app tests.

Each launch gets its own folder (a copy of the program laid out as the scenario needs), home,
recorder file, stand-in log, agent port and inspector port. Every process a launch starts
carries a mark in its environment, so the agents and supervisors that outlive the program by
design are found and stopped by pid when the test ends.
"""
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
import urllib.error
import urllib.parse
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from webkit_remote_page import Inspector

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from test_ports import free_port  # noqa: E402  (the shared support folder, put on the path above)

APP = ""            # the built program; its folder holds bin/tidewell and the development agent
STANDINS = ""       # the stand-in programs
MARK_VARIABLE = "TW_WHOLE_APP_MARK"
LAUNCH_DAEMONS = "/Library/LaunchDaemons"
SERVICE_LABEL = "com.tidewell.agent"
PLIST = f"{LAUNCH_DAEMONS}/{SERVICE_LABEL}.plist"
HELPER_FIXED_PATHS = ["/opt/homebrew/bin/tidewell", "/usr/local/bin/tidewell", "/usr/bin/tidewell"]

STARTUP_EVENTS = ("status-updated", "navigate-agent-ui")
HEALTH_EVENTS = ("show-reconnect-overlay", "recover-reload-agent-ui")


def configure(app, standins):
    global APP, STANDINS
    APP, STANDINS = os.path.abspath(app), os.path.abspath(standins)


def dev_agent_program():
    return os.path.join(os.path.dirname(APP), "bin", "tidewell-dev-agent")


# A ceiling, not an expectation: a met condition ends the wait at once, and on a starved
# machine a page load alone has taken over a minute. Checks that something does not happen
# name their own, short, time.
DEFAULT_WAIT = 90.0


def wait_for(predicate, timeout=DEFAULT_WAIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def artefact(name):
    """Where a test keeps a picture or file for people to look at (TIDEWELL_TEST_ARTEFACTS), or None."""
    folder = os.environ.get("TIDEWELL_TEST_ARTEFACTS")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def in_private_root():
    """True inside the throwaway overlay root, where fixed system paths may be created."""
    if os.environ.get("TW_IN_OVERLAY_ROOT") != "1":
        return False
    # The root mount is then an overlay whose lower layer is the machine's own root.
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields, _, super_part = line.partition(" - ")
                fields, super_part = fields.split(), super_part.split()
                if fields[4] == "/" and super_part[0] == "overlay" and "lowerdir=/," in super_part[2] + ",":
                    return True
    except (OSError, IndexError):
        pass
    return False


def install_plutil_standin():
    """/usr/bin/plutil is a fixed path: only ever created inside the private root."""
    assert in_private_root()
    if not os.path.lexists("/usr/bin/plutil"):
        os.symlink(os.path.join(STANDINS, "plutil"), "/usr/bin/plutil")


def scratch_root():
    return os.environ.get("TIDEWELL_TEST_SCRATCH") or tempfile.gettempdir()


# --- HTTP -----------------------------------------------------------------------------------

def http(method, url, timeout=3.0):
    """(status, parsed JSON body) or None when nothing answers."""
    request = urllib.request.Request(url, method=method, headers={"X-Tidewell-Dev-Agent": "1"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, json.loads(response.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, None
    except (OSError, ValueError):
        return None


class Pages:
    """An HTTP server on `host`:`port` that serves `pages` by path, answers the agent status
    request and records every other request's path."""

    def __init__(self, port, pages, host="127.0.0.1"):
        self.lock = threading.Lock()
        self.requests = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.unquote(self.path)
                with owner.lock:
                    owner.requests.append(path)
                body = pages.get(path.split("?")[0])
                if path == "/api/status":
                    body = ""
                if body is None:
                    self.send_error(404)
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True

        self.server = Server((host, port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def seen(self, prefix):
        with self.lock:
            return [r for r in self.requests if r.startswith(prefix)]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class AgentControl:
    """The development agent's test endpoints on one port."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def answers(self):
        reply = http("GET", self.base + "/api/status", timeout=1.0)
        return reply is not None and reply[0] == 200

    def fail_for(self, seconds):
        reply = http("POST", f"{self.base}/api/fail?seconds={seconds}")
        assert reply and reply[0] == 200, reply

    def loaded_count(self):
        reply = http("GET", self.base + "/api/loaded")
        return reply[1]["count"] if reply and reply[0] == 200 else None

    def status_requests(self):
        """(all, failing) status requests the agent has answered."""
        reply = http("GET", self.base + "/api/status-requests")
        assert reply and reply[0] == 200, reply
        return reply[1]["count"], reply[1]["failed"]

    def shutdown(self):
        http("POST", self.base + "/api/shutdown", timeout=1.0)


class SilentPort:
    """Accepts connections on a port and never answers: each agent probe there lasts its full
    time limit, which holds the start-up flow on its first status for as long as the test needs."""

    def __init__(self, port):
        self.sockets = []
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            s = socket.socket(family, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((host, port))
                s.listen(16)
                self.sockets.append(s)
            except OSError:
                s.close()
        assert self.sockets, f"cannot hold port {port}"

    def release(self):
        for s in self.sockets:
            s.close()
        self.sockets = []


# --- processes ------------------------------------------------------------------------------

def marked_pids(mark):
    needle = f"{MARK_VARIABLE}={mark}".encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def stop_marked(mark):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = marked_pids(mark)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        if wait_for(lambda: not marked_pids(mark), timeout=5.0):
            return


# --- one scenario ---------------------------------------------------------------------------

class Scenario:
    """A private folder, a stand-in log and launchd state, a mark, and cleanup for one test."""

    def __init__(self, case):
        self.case = case
        self.dir = tempfile.mkdtemp(prefix="whole-app-", dir=scratch_root())
        self.mark = uuid.uuid4().hex
        self.standin_log = os.path.join(self.dir, "standins.log")
        self.state = os.path.join(self.dir, "state")
        self.agent_log = os.path.join(self.dir, "agent.log")
        self.agent_port = free_port()
        self.processes = []
        case.addCleanup(self.cleanup)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TW_") and not k.startswith("TIDEWELL_") and not k.startswith("WEBKIT_")}
        env.update({
            "TIDEWELL_TEST_SCRATCH": os.environ.get("TIDEWELL_TEST_SCRATCH", ""),
            MARK_VARIABLE: self.mark,
            "PATH": f"{STANDINS}:/usr/bin:/bin",
            "TIDEWELL_WEB_PORT": str(self.agent_port),
            "TIDEWELL_DEV_AGENT_LOG": self.agent_log,
            "TW_STANDIN_LOG": self.standin_log,
            "TW_STANDIN_STATE": self.state,
            # What the app keeps of its window: each scenario starts as a first launch.
            "XDG_STATE_HOME": self.path("xdg-state"),
        })
        if in_private_root():
            env["TW_TIDEWELL_LAUNCH_DAEMONS_DIR"] = LAUNCH_DAEMONS
        return env

    def agent(self):
        return AgentControl(self.agent_port)

    def start_dev_agent(self):
        """The development agent on the scenario's port, started by the test itself."""
        with open(self.path("dev-agent.out"), "w") as out:
            process = subprocess.Popen([dev_agent_program(), "--port", str(self.agent_port), "--log", self.agent_log],
                                       env=self.base_env(), stdout=out, stderr=subprocess.STDOUT)
        self.processes.append(process)
        assert wait_for(self.agent().answers, timeout=15), "the development agent did not come up"
        return process

    def agent_events(self):
        return [e["event"] for e in read_json_lines(self.agent_log)]

    def standin_calls(self, *programs):
        calls = read_json_lines(self.standin_log)
        return [c for c in calls if not programs or c["program"] in programs]

    def install_service_beforehand(self, helper):
        """Installs the service the way the helper does, before the program starts."""
        env = self.base_env()
        env.pop("TW_STANDIN_LOG")
        subprocess.run([helper, "service", "install"], env=env, check=True)

    def cleanup(self):
        self.agent().shutdown()
        stop_marked(self.mark)
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        if in_private_root() and os.path.exists(PLIST):
            os.remove(PLIST)
        shutil.rmtree(self.dir, ignore_errors=True)


def start_tray_host(case, program=None):
    """A status notifier watcher on the bus (`program`, else TIDEWELL_TEST_WATCHER), as a desktop
    with a tray runs one: without one, a background launch starts minimised instead of hidden."""
    watcher = subprocess.Popen([program or os.environ["TIDEWELL_TEST_WATCHER"]], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)

    def stop():
        watcher.stdin.close()
        watcher.wait(10)
        watcher.stdout.close()

    case.addCleanup(stop)
    case.assertEqual(watcher.stdout.readline().strip(), "ready")
    return watcher


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10)


def read_json_lines(path):
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # A line still being written has no line feed yet.
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


class App:
    """One launch of the real program.

    program: another build of the program to run instead (not with helper="shipped").
    helper: "shipped" runs the built program where it lies, with the development helper beside it;
            "standin" runs a copy with the `tidewell` stand-in in its bin folder;
            None runs a copy with no helper anywhere (the `which` stand-in finds nothing).
    """

    def __init__(self, scenario, helper=None, env=None, args=(), program=None):
        self.scenario = scenario
        self.helper = None
        if helper == "shipped":
            self.binary = APP
        else:
            folder = scenario.path("app")
            os.makedirs(folder, exist_ok=True)
            self.binary = os.path.join(folder, "tidewell-desktop")
            shutil.copy2(program or APP, self.binary)
            if helper == "standin":
                self.helper = self.place_helper(os.path.join(folder, "bin", "tidewell"))
        self.events_path = scenario.path("events.log")
        self.inspector_port = free_port()
        self.env = scenario.base_env()
        self.env.update({
            "HOME": scenario.path("home"),
            "TIDEWELL_DESKTOP_EVENT_LOG": self.events_path,
            # The page shown is read back through WebKit's remote inspector.
            "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.inspector_port}",
        })
        for name, value in (env or {}).items():
            if value is None:
                self.env.pop(name, None)  # None takes a variable away
            else:
                self.env[name] = value
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.output = open(scenario.path("app-output.log"), "w+")
        self._inspector = None
        self.process = subprocess.Popen([self.binary, *args], env=self.env, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        scenario.case.addCleanup(self.stop)

    @staticmethod
    def place_helper(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(os.path.join(STANDINS, "tidewell"), path)
        os.chmod(path, 0o755)
        return path

    def inspector(self):
        if self._inspector is None:
            self._inspector = Inspector(self.inspector_port)
        return self._inspector

    def event_names(self, only=None):
        names = [e["event"] for e in read_json_lines(self.events_path)]
        return [n for n in names if only is None or n in only]

    def startup_events(self):
        return self.event_names(STARTUP_EVENTS)

    def health_events(self):
        return self.event_names(HEALTH_EVENTS)

    def wait_event(self, name, count=1, timeout=30.0):
        return wait_for(lambda: self.event_names().count(name) >= count, timeout=timeout)

    def status_text(self):
        return self.inspector().evaluate(
            "(function(){var s=document.getElementById('status');return s?s.textContent:null})()")

    def location(self):
        return self.inspector().evaluate("location.href")

    def log(self):
        self.output.flush()
        with open(self.output.name) as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    # --- tray and windows, as a tray host and a person at the keyboard reach them ----------

    def tray_menu_click(self, label):
        """Clicks the tray menu entry whose label starts with `label`, over the bus."""
        # The application's own tray is the process's first: its name ends in -1, and its
        # item is at /StatusNotifierItem/1 on the connection all trays share.
        name = f"org.kde.StatusNotifierItem-{self.process.pid}-1"
        menu = gdbus("--dest", name, "--object-path", "/StatusNotifierItem/1", "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
        found = re.search(r"objectpath '([^']+)'", menu.stdout)
        if not found:
            return False
        path = found.group(1)
        layout = gdbus("--dest", name, "--object-path", path, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        ids = {m.group(2): m.group(1) for m in re.finditer(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout.stdout)}
        item = next((i for text, i in ids.items() if text.startswith(label)), None)
        if item is None:
            return False
        clicked = gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.Event",
                        "--", item, "clicked", "<int32 0>", "0")
        return clicked.returncode == 0

    def windows(self):
        """Mapped X windows of the program titled "Tidewell" (the main window and dialogs)."""
        return xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^Tidewell$")

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self._inspector is not None:
            self._inspector.close()
            self._inspector = None
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            if self.wait_exit(10) is None:
                self.process.kill()
                self.process.wait()
        self.output.close()


class Openbox:
    """A test class mixin: openbox on the test's display, a window manager with a minimised state
    and a client list."""

    @classmethod
    def setUpClass(cls):
        cls.openbox_errors = tempfile.TemporaryFile(mode="w+")
        # An openbox that ends at once is started again: seen once in a loaded run, exit 1 with
        # nothing printed; what it says goes to the error text if it happens again.
        for attempt in range(3):
            cls.openbox = subprocess.Popen(["openbox", "--sm-disable"], stdout=cls.openbox_errors,
                                           stderr=cls.openbox_errors)
            # The desktop count exists once a window manager manages the screen; a loaded
            # machine is slow to start it. An openbox that ended will not manage it at all.
            wait_for(lambda: cls.openbox.poll() is not None or xdotool("get_num_desktops"), timeout=120)
            if cls.openbox.poll() is None and xdotool("get_num_desktops"):
                return
            if cls.openbox.poll() is None:
                cls.openbox.kill()
            cls.openbox.wait()
            print(f"openbox ended (exit {cls.openbox.returncode}), attempt {attempt + 1}", file=sys.stderr)
        cls.openbox_errors.seek(0)
        raise RuntimeError(f"openbox did not start (exit {cls.openbox.returncode}): {cls.openbox_errors.read()}")

    @classmethod
    def tearDownClass(cls):
        cls.openbox.terminate()
        cls.openbox.wait(10)
        cls.openbox_errors.close()
