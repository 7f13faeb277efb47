#!/usr/bin/env python3
"""The program on real Wayland desktops from Debian: a headless sway with waybar's tray (a real
status notifier host), the same sway with no host (a compositor without a minimised state), sway
bringing the window forward with the xdg-activation tokens launchers and notification servers
hand over, and a headless GNOME Shell (no tray host, as stock GNOME ships). Runs under
with_display.sh, inside its throwaway root: sway refuses to run as root, so its session runs as a
user made there.

    compositor_test.py <tidewell-desktop> <stand-ins folder> <test class> [unittest arguments]

Screenshots are kept in $TIDEWELL_TEST_ARTEFACTS.
"""
import glob
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import app_harness as h
from app_harness import artefact, wait_for
from window_test import Picture
import notifications_test as notifications
import private_session  # tests/support, on the path through app_harness

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
USER = "tw-desktop-test"
APP_ID = "com.tidewell.desktop"


def desktop_user():
    """An unprivileged user, made inside the throwaway root only."""
    if not h.in_private_root():
        raise unittest.SkipTest("needs the throwaway root to add a user")
    try:
        return pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", USER], check=True)
        return pwd.getpwnam(USER)


def read_events(path):
    try:
        with open(path) as f:
            return [json.loads(line)["event"] for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []


class Session:
    """A session of the desktop user: its runtime folder, session bus and home; processes run as
    that user and are stopped with the session."""

    def __init__(self, case):
        self.user = desktop_user()
        self.dir = tempfile.mkdtemp(prefix="tw-session-", dir="/tmp")
        self.runtime = os.path.join(self.dir, "run")
        self.home = os.path.join(self.dir, "home")
        for folder in (self.runtime, self.home):
            os.makedirs(folder)
        for root, dirs, files in os.walk(self.dir):
            for name in [root] + [os.path.join(root, d) for d in dirs]:
                os.chown(name, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.dir, 0o711)
        os.chmod(self.runtime, 0o700)
        self.processes = []
        self.logs = []
        case.addCleanup(self.stop)
        # The user's own XDG data and config folders, and a bus that starts none of the
        # machine's services: only what the test runs itself is there.
        self.data_dirs, self.config_dirs = private_session.private_data_dirs(self.path("xdg"))
        self.bus = os.path.join(self.runtime, "bus")
        config = private_session.write_bus_config(self.path("session-bus.conf"), self.path("dbus-services"))
        self.start("dbus", ["dbus-daemon", f"--config-file={config}", f"--address=unix:path={self.bus}", "--nofork"])
        assert wait_for(lambda: os.path.exists(self.bus), timeout=20), self.log("dbus")

    def env(self, **extra):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "USER": USER,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_DIRS": self.data_dirs,
            "XDG_CONFIG_DIRS": self.config_dirs,
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.bus}",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.path('no-system-bus')}",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

    def command(self, argv):
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups", "--", *argv]

    def start(self, name, argv, env=None):
        log = open(os.path.join(self.dir, name + ".log"), "w+")
        self.logs.append(log)
        process = subprocess.Popen(self.command(argv), env=env or self.env(), stdout=log, stderr=subprocess.STDOUT,
                                   cwd=self.home)
        self.processes.append(process)
        return process

    def run(self, argv, env=None, timeout=30):
        return subprocess.run(self.command(argv), env=env or self.env(), capture_output=True, text=True,
                              timeout=timeout, cwd=self.home)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, text):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, self.user.pw_uid, self.user.pw_gid)
        return path

    def copy_program(self):
        """The program where the user can run it."""
        path = self.path("tidewell-desktop")
        shutil.copy2(h.APP, path)
        os.chmod(path, 0o755)
        return path

    def log(self, name):
        try:
            with open(self.path(name + ".log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for log in self.logs:
            log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Sway:
    """A headless sway of the session, with its IPC socket and screenshots through grim."""

    def __init__(self, session, config_lines=()):
        self.session = session
        config = session.write("sway.config", "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
                                              "default_border none\n" + "".join(f"{line}\n" for line in config_lines))
        self.process = session.start("sway", ["sway", "--config", config], env=session.env(
            WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"))
        sockets = wait_for(lambda: [s for s in glob.glob(os.path.join(session.runtime, "wayland-*"))
                                    if not s.endswith(".lock")], timeout=30)
        ipc = wait_for(lambda: glob.glob(os.path.join(session.runtime, "sway-ipc.*.sock")), timeout=30)
        if not sockets or not ipc:
            raise RuntimeError("sway did not start:\n" + session.log("sway"))
        self.display = os.path.basename(sockets[0])
        self.ipc = ipc[0]

    def env(self, **extra):
        return self.session.env(WAYLAND_DISPLAY=self.display, SWAYSOCK=self.ipc, GDK_BACKEND="wayland", **extra)

    def msg(self, *args):
        result = self.session.run(["swaymsg", *args], env=self.env())
        return result.stdout if result.returncode == 0 else None

    def app_windows(self):
        """The app ids of the toplevels sway shows."""
        tree = self.msg("-t", "get_tree")
        found = []

        def walk(node):
            if node.get("app_id"):
                found.append(node["app_id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        if tree:
            walk(json.loads(tree))
        return found

    def focused(self):
        """The app id of the toplevel with the keyboard focus, or None."""
        tree = self.msg("-t", "get_tree")

        def walk(node):
            if node.get("focused") and node.get("app_id"):
                return node["app_id"]
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(json.loads(tree)) if tree else None

    def screenshot(self, name):
        path = self.session.path(name)
        result = self.session.run(["grim", path], env=self.env())
        assert result.returncode == 0, result.stderr
        return Picture(path)

    def click(self, x, y):
        """A real primary click: a virtual pointer (wlroots' protocol) moves there, presses and releases."""
        program = self.session.path("wayland_click")
        if not os.path.exists(program):
            shutil.copy2(os.environ["TIDEWELL_TEST_WAYLAND_CLICK"], program)
            os.chmod(program, 0o755)
        result = self.session.run([program, str(x), str(y), "1280", "1024"], env=self.env())
        assert result.returncode == 0, result.stderr


class SwayDesktop(unittest.TestCase):
    SWAY_CONFIG = ()

    def setUp(self):
        self.session = Session(self)
        self.sway = Sway(self.session, self.SWAY_CONFIG)
        self.events = self.session.path("events.log")

    def launch(self, *args, port=None, **env):
        """The program; `port` is the agent's (by default one where nothing answers: the splash
        page stays)."""
        self.program = self.session.copy_program()
        self.app_env = self.sway.env(TIDEWELL_DESKTOP_EVENT_LOG=self.events, TIDEWELL_WEB_PORT=str(port or h.free_port()))
        open(self.events, "w").close()
        os.chown(self.events, self.session.user.pw_uid, self.session.user.pw_gid)
        return self.session.start("app", [self.program, *args], env=dict(self.app_env, **env))


class SwayWithoutHost(SwayDesktop):
    def test_closing_quits_with_zero_where_the_compositor_cannot_minimise(self):
        app = self.launch()
        self.assertTrue(wait_for(lambda: APP_ID in self.sway.app_windows(), timeout=40), self.session.log("app"))
        self.assertTrue(wait_for(lambda: "tray-host-absent" in read_events(self.events), timeout=20))
        # As the compositor's own close (a key binding, a bar's close button) asks.
        self.assertIsNotNone(self.sway.msg(f'[app_id="{APP_ID}"]', "kill"))
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        self.assertEqual(code, 0, self.session.log("app"))
        self.assertIn("close-quits-unminimizable", read_events(self.events))


class SwayWithWaybar(SwayDesktop):
    BAR_HEIGHT = 80

    def test_waybar_shows_the_icon_and_a_click_on_it_toggles_the_window(self):
        config = self.session.write("waybar.json", json.dumps({
            "layer": "top", "position": "top", "height": self.BAR_HEIGHT, "modules-right": ["tray"],
            "tray": {"icon-size": 64, "spacing": 8}}))
        style = self.session.write("waybar.css", "* { font-family: DejaVu Sans; min-height: 0; }\n"
                                                 "window#waybar { background: #202028; }\n")
        self.session.start("waybar", ["waybar", "--config", config, "--style", style], env=self.sway.env())
        # Waybar runs the watcher its tray needs.
        self.assertTrue(wait_for(lambda: "org.kde.StatusNotifierWatcher" in self.session.run(
            ["busctl", "--user", "list", "--no-pager"]).stdout, timeout=30), self.session.log("waybar"))
        # The picture to compare with is taken once the bar has painted its background.
        bar = (0x20, 0x20, 0x28)

        def painted_bar():
            shot = self.sway.screenshot("before.png")
            return shot if shot.pixel(shot.width - 1, self.BAR_HEIGHT // 2) == bar else None

        before = wait_for(painted_bar, timeout=30, interval=0.2)
        self.assertTrue(before, self.session.log("waybar"))

        app = self.launch()
        self.assertTrue(wait_for(lambda: APP_ID in self.sway.app_windows(), timeout=40), self.session.log("app"))

        # The icon appears in the bar: a 64 px square of new pixels at its right end.
        box = [None]

        def icon_shown():
            after = self.sway.screenshot("after.png")
            changed = [(x, y) for y in range(0, self.BAR_HEIGHT) for x in range(after.width - 200, after.width)
                       if after.pixel(x, y) != before.pixel(x, y)]
            if not changed:
                return False
            xs, ys = [p[0] for p in changed], [p[1] for p in changed]
            box[0] = (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
            return 48 <= box[0][2] <= 64 and 48 <= box[0][3] <= 64

        self.assertTrue(wait_for(icon_shown, timeout=30, interval=0.5), f"no icon in the bar: {box[0]}")
        left, top, width, height = box[0]
        path = artefact("waybar-tray-icon-64px.png")
        if path:
            subprocess.run(["convert", self.session.path("after.png"), "-crop",
                            f"{min(400, 1280)}x{self.BAR_HEIGHT}+{1280 - 400}+0", "+repage", path], check=True)
        # A real click on the icon hides the visible window; another shows it again.
        self.sway.click(left + width // 2, top + height // 2)
        self.assertTrue(wait_for(lambda: APP_ID not in self.sway.app_windows(), timeout=15),
                        f"{self.sway.app_windows()} {box[0]}\n{self.session.log('waybar')}")
        self.sway.click(left + width // 2, top + height // 2)
        self.assertTrue(wait_for(lambda: APP_ID in self.sway.app_windows(), timeout=15), self.sway.app_windows())
        self.assertIsNone(app.poll())
        self.assertNotIn("tray-host-absent", read_events(self.events))


class SwayActivation(SwayDesktop):
    """sway focuses a window when a client shows it a token it issued (as a launcher or a
    notification server asks for one for the program), and, told so here, never focuses the
    program's windows by itself: only the token brings them forward. Another application's window
    (weston-terminal) covers the program's in a tabbed workspace."""

    SWAY_CONFIG = ("workspace_layout tabbed", "focus_on_window_activation focus",
                   f'no_focus [app_id="{APP_ID}"]')

    def token(self):
        program = self.session.path("wayland_activation_token")
        if not os.path.exists(program):
            shutil.copy2(os.environ["TIDEWELL_TEST_WAYLAND_TOKEN"], program)
            os.chmod(program, 0o755)
        result = self.session.run([program, APP_ID], env=self.sway.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def shown(self):
        return wait_for(lambda: APP_ID in self.sway.app_windows(), timeout=40)

    def cover(self):
        self.session.start("cover", ["weston-terminal"], env=self.sway.env())
        self.assertTrue(wait_for(lambda: self.sway.focused() not in (None, APP_ID), timeout=30), self.sway.focused())

    def bus(self, *args):
        return self.session.run(["gdbus", "call", "--session", *args])

    def hide_from_the_tray_menu(self, app):
        name = f"org.kde.StatusNotifierItem-{app.pid}-1"
        layout = self.bus("--dest", name, "--object-path", "/MenuBar/1", "--method", "com.canonical.dbusmenu.GetLayout",
                          "--", "0", "-1", "@as []")
        found = re.search(r"\((\d+), \{[^}]*'label': <'Hide Window'>", layout.stdout)
        self.assertTrue(found, layout.stdout + layout.stderr)
        self.bus("--dest", name, "--object-path", "/MenuBar/1", "--method", "com.canonical.dbusmenu.Event", "--",
                 found.group(1), "clicked", "<int32 0>", "0")
        self.assertTrue(wait_for(lambda: APP_ID not in self.sway.app_windows(), timeout=15), self.sway.app_windows())

    def assert_focused(self, what):
        self.assertTrue(wait_for(lambda: self.sway.focused() == APP_ID, timeout=15),
                        f"{what}: {self.sway.focused()} has the focus\n{self.session.log('app')}")

    def test_a_first_launch_with_a_token_comes_up_focused(self):
        self.cover()
        self.launch(XDG_ACTIVATION_TOKEN=self.token())
        self.assertTrue(self.shown(), self.session.log("app"))
        self.assert_focused("first launch")

    def test_a_second_launch_with_a_token_brings_the_window_forward(self):
        app = self.launch()
        self.assertTrue(self.shown(), self.session.log("app"))
        self.cover()
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                if hidden:
                    self.sway.msg("focus", "prev")  # the tray menu's Hide, clicked from another window
                    self.hide_from_the_tray_menu(app)
                    self.assertTrue(wait_for(lambda: self.sway.focused() not in (None, APP_ID), timeout=15))
                second = self.session.run([self.program], env=dict(self.app_env, XDG_ACTIVATION_TOKEN=self.token()),
                                          timeout=60)
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                self.assertTrue(self.shown())
                self.assert_focused("hidden" if hidden else "covered")

    def test_a_notification_with_a_token_brings_the_window_forward(self):
        self.session.start("notifications", ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                             "notification_daemon"])
        port = h.free_port()
        # Notifies once the page may.
        agent = h.Pages(port, {"/": """<!DOCTYPE html><script>
var timer = setInterval(function () {
  if (Notification.permission !== "granted") return;
  clearInterval(timer);
  new Notification("Transfer done");
}, 100);
</script>"""})
        self.addCleanup(agent.stop)
        self.launch(port=port)
        self.assertTrue(self.shown(), self.session.log("app"))
        self.cover()
        self.assertTrue(wait_for(lambda: "Transfer done" in [args[3] for args in notifications.daemon_calls(
            "Notify", run=self.session.run)], timeout=60), self.session.log("app"))
        # As a server that supports it: the token, then the click.
        emitted = self.bus("--dest", notifications.DAEMON, "--object-path", notifications.DAEMON_PATH, "--method",
                           "org.freedesktop.DBus.Mock.EmitSignal", notifications.DAEMON, "ActivationToken", "us",
                           f"[<uint32 1>, <'{self.token()}'>]")
        self.assertEqual(emitted.returncode, 0, emitted.stderr)
        notifications.activate_notification(1, self.bus)
        self.assert_focused("notification")


class GnomeShell(unittest.TestCase):
    """A headless GNOME Shell on the test's session bus, with a stand-in logind (python3-dbusmock)
    on a bus of its own as the system bus. No tray host, as stock GNOME ships. The shell matches
    windows to the desktop entry installed in the test's data folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tw-gnome-", dir=h.scratch_root())
        cls.processes = []
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        shutil.copy(os.path.join(SOURCE_ROOT, "packaging", APP_ID + ".desktop"), applications)
        icons = os.path.join(os.environ["XDG_DATA_HOME"], "icons", "hicolor", "scalable", "apps")
        os.makedirs(icons, exist_ok=True)
        shutil.copy(os.path.join(SOURCE_ROOT, "icons", "icon.svg"), os.path.join(icons, APP_ID + ".svg"))
        # GIO takes in only entries whose program is on the search path, as it is once installed.
        programs = os.path.join(cls.dir, "bin")
        os.makedirs(programs)
        os.symlink(h.APP, os.path.join(programs, "tidewell-desktop"))
        system_bus = os.path.join(cls.dir, "system-bus")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={system_bus}",
                   PATH=programs + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        env.pop("DISPLAY", None)
        # As the session bus (test-session), a system bus that starts none of the machine's services.
        config = private_session.write_bus_config(os.path.join(cls.dir, "system-bus.conf"),
                                                  os.path.join(cls.dir, "system-services"), bus_type="system")
        cls.start("system-bus", ["dbus-daemon", f"--config-file={config}", f"--address=unix:path={system_bus}",
                                 "--nofork"], env)
        if not wait_for(lambda: os.path.exists(system_bus), timeout=20):
            cls.tearDownClass()
            raise RuntimeError("the stand-in system bus did not start")
        cls.start("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"], env)
        before = set(glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "wayland-*")))
        cls.start("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                  "1280x1024", "--unsafe-mode"], env)
        shell = cls.processes[-1][0]
        if not wait_for(lambda: shell.poll() is not None or cls.eval("1 + 1") == 2, timeout=180, interval=0.5) \
                or shell.poll() is not None:
            cls.tearDownClass()
            with open(os.path.join(cls.dir, "gnome-shell.log")) as log:
                raise RuntimeError("GNOME Shell did not start:\n" + log.read()[-4000:])
        # The headless seat has no keyboard of its own: one from the start, so clients bind it.
        cls.eval("(() => { const C = imports.gi.Clutter; global.__twKeyboard = C.get_default_backend()"
                 ".get_default_seat().create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); return true; })()")
        sockets = [s for s in set(glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "wayland-*"))) - before
                   if not s.endswith(".lock")]
        cls.display = os.path.basename(sockets[0]) if sockets else "wayland-0"

    @classmethod
    def start(cls, name, argv, env):
        log = open(os.path.join(cls.dir, name + ".log"), "w")
        cls.processes.append((subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT), log))

    @classmethod
    def tearDownClass(cls):
        for process, log in reversed(cls.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            log.close()
        cls.processes = []

    @staticmethod
    def eval(script):
        """The value of a script run in the shell (the shell sends it as JSON), or None, also when the
        shell did not answer in time: a shell still starting on a loaded machine holds its bus name
        before its main loop answers calls, and the waits around this ask again."""
        try:
            result = subprocess.run(["gdbus", "call", "--session", "--timeout", "20", "--dest", "org.gnome.Shell",
                                     "--object-path", "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval",
                                     script], capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            return None
        found = re.match(r"\(true, '(.*)'\)$", result.stdout.strip(), re.S)
        return json.loads(found.group(1).encode().decode("unicode_escape")) if found else None

    def windows(self):
        """(title, minimised, app id, the app the shell matched it to) of every window."""
        listed = self.eval("global.get_window_actors().map(a => a.meta_window).map(w => [w.get_title(), "
                           "w.minimized, w.get_wm_class(), "
                           "(imports.gi.Shell.WindowTracker.get_default().get_window_app(w) || {get_id: () => null})"
                           ".get_id()])")
        return [tuple(w) for w in listed or []]

    def tidewell(self):
        found = [w for w in self.windows() if w[0] == "Tidewell"]
        return found[0] if len(found) == 1 else None

    def keys(self, *keyvals):
        """Keys pressed and released through a virtual keyboard of the shell, into the focused window."""
        for keyval in keyvals:
            done = self.eval("(() => { const C = imports.gi.Clutter;"
                      " const seat = C.get_default_backend().get_default_seat();"
                      " if (!global.__twKeyboard) global.__twKeyboard = "
                      "seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE);"
                      " const t = imports.gi.GLib.get_monotonic_time();"
                      f" global.__twKeyboard.notify_keyval(t, {keyval}, C.KeyState.PRESSED);"
                      f" global.__twKeyboard.notify_keyval(t + 10000, {keyval}, C.KeyState.RELEASED);"
                      " return true; })()")
            self.assertTrue(done, f"the shell did not press key {keyval:#x}")
            time.sleep(0.3)  # input pacing: one key handled before the next arrives

    def setUp(self):
        self.scenario = h.Scenario(self)
        # The shell opens on its overview when no window is shown; keys would go to its search.
        self.assertTrue(wait_for(lambda: self.eval(
            "(() => { const o = imports.ui.main.overview; if (o.visible && !o.animationInProgress) o.hide();"
            " return !o.visible; })()"), timeout=60, interval=0.5), "the shell's overview stayed open")

    def launch(self, *args):
        return h.App(self.scenario, args=args, env={"WAYLAND_DISPLAY": self.display, "GDK_BACKEND": "wayland",
                                                    "DISPLAY": None})

    def screenshot(self, name):
        path = artefact(name)
        if not path:
            return
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
                        "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot",
                        "false", "false", path], capture_output=True, timeout=30)

    def test_a_background_launch_leaves_a_minimised_window_the_shell_lists_and_matches(self):
        app = self.launch("--background")
        self.assertTrue(app.wait_event("window-started-minimized", timeout=40), app.log())
        self.assertTrue(wait_for(lambda: self.tidewell() and self.tidewell()[1], timeout=20), self.windows())
        title, minimized, app_id, matched = self.tidewell()
        self.assertEqual(app_id, APP_ID)
        self.assertEqual(matched, APP_ID + ".desktop")
        self.eval("(() => { imports.ui.main.overview.show(); return true; })()")
        wait_for(lambda: self.eval("imports.ui.main.overview.visible && !imports.ui.main.overview.animationInProgress"),
                 timeout=10)
        self.screenshot("gnome-shell-overview-after-background-start.png")  # a picture only; nothing asserted
        self.eval("(() => { imports.ui.main.overview.hide(); return true; })()")

    def test_closing_minimises_and_the_title_bar_menu_quits_with_zero(self):
        app = self.launch()
        self.assertTrue(wait_for(lambda: self.tidewell() and not self.tidewell()[1], timeout=40), self.windows())
        self.assertTrue(app.wait_event("tray-host-absent"), app.log())
        # As the shell's own close asks (the window's close in its menu, Alt+F4).
        self.eval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == 'Tidewell')"
                  ".map(w => (w.delete(global.get_current_time()), true))")
        self.assertTrue(wait_for(lambda: self.tidewell() and self.tidewell()[1], timeout=15), self.windows())
        # Nothing more may happen: longer than the close rule's grace (kMinimizeGrace, 2 s), after
        # which a window manager that ignored the minimise would make closing quit.
        time.sleep(3)
        self.assertTrue(app.alive(), app.log())
        self.assertNotIn("close-quits-unminimizable", app.event_names())
        # Back, then Quit from the title bar's menu at the keyboard: F6, space, End, Return.
        self.eval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == 'Tidewell')"
                  ".map(w => (w.unminimize(), w.activate(global.get_current_time()), true))")
        self.assertTrue(wait_for(lambda: self.tidewell() and not self.tidewell()[1], timeout=15), self.windows())
        # Keys go to the focused window.
        self.assertTrue(wait_for(lambda: self.eval("global.display.focus_window ? "
                                                   "global.display.focus_window.get_title() : null") == "Tidewell",
                                 timeout=15), self.windows())
        self.keys(0xffc3)  # F6
        self.keys(0x20)    # space
        # The menu is a popup window of its own over the main window.
        self.assertTrue(wait_for(lambda: self.eval("global.get_window_actors().some(a => a.meta_window.get_window_type()"
                                                   " == imports.gi.Meta.WindowType.DROPDOWN_MENU)"), timeout=15),
                        self.windows())
        self.screenshot("gnome-shell-title-bar-menu.png")
        self.keys(0xff57, 0xff0d)  # End, Return
        self.assertEqual(app.wait_exit(20), 0, app.log())


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
