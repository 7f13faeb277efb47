#!/usr/bin/env python3
"""The tests' own session (test-session, and with_display.sh on top of it): its bus can start
only the services the test provides, its XDG folders hold none of the machine's desktop entries,
and nothing it started outlives it or its folder.

    test_session_test.py [unittest arguments]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import private_session

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_SESSION = os.path.join(HERE, "test-session")
WITH_DISPLAY = os.path.join(HERE, "..", "shell", "with_display.sh")
SERVICES = os.path.join(HERE, "dbus-services")
GVFS = [os.path.join(SERVICES, name) for name in ("org.gtk.vfs.Daemon.service", "org.gtk.vfs.Metadata.service")]


def wait_for(predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def gdbus(*args):
    return subprocess.run(["gdbus", "call", *args], capture_output=True, text=True, timeout=30)


def bus_call(method, *args):
    return gdbus("--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus." + method, *args)


def probe():
    """Inside a session: what a test there can reach, as JSON on stdout."""
    names = bus_call("ListActivatableNames").stdout
    entries = []
    data = [os.environ.get("XDG_DATA_HOME", "")] + os.environ.get("XDG_DATA_DIRS", "").split(":")
    for folder in data:
        for root, _, files in os.walk(os.path.join(folder, "applications"), followlinks=True):
            entries += [os.path.join(root, f) for f in files if f.endswith(".desktop")]
    system_bus = gdbus("--system", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                       "--method", "org.freedesktop.DBus.GetId")
    print(json.dumps({
        "env": {k: v for k, v in os.environ.items() if k.startswith(("XDG_", "DBUS_")) or k in (
            "HOME", "TMPDIR", "TIDEWELL_TEST_SCRATCH", "DISPLAY")},
        "activatable": sorted(n.strip(" '") for n in names.strip().strip("(),[]").split(",") if n.strip()),
        "desktop_entries": entries,
        "system_bus": system_bus.returncode == 0,
    }))


class MachineDesktop:
    """What a contributor's desktop session hands its programs: a session bus that can start one
    of the machine's services, a system bus, desktop entries and default handlers in the data and
    config folders, a display and desktop of its own. Stands in for the real ones (Nautilus, a
    notification daemon...), whatever this machine has installed."""

    SERVICE = "org.tidewell.MachineService"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tw-machine-desktop-")
        share, etc = os.path.join(self.dir, "share"), os.path.join(self.dir, "etc")
        services = os.path.join(share, "dbus-1", "services")
        os.makedirs(os.path.join(share, "applications"))
        os.makedirs(etc)
        with open(os.path.join(share, "applications", "machine-files.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Files\nExec=true %U\nMimeType=inode/directory;\n")
        with open(os.path.join(etc, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=machine-files.desktop\n")
        os.makedirs(services)
        with open(os.path.join(services, self.SERVICE + ".service"), "w") as f:
            f.write(f"[D-BUS Service]\nName={self.SERVICE}\nExec=/bin/false\n")
        self.daemons = []
        session = self.bus("session", services)
        system = self.bus("system", os.path.join(self.dir, "system-services"))
        self.env = dict(os.environ, XDG_DATA_DIRS=share + ":/usr/share", XDG_CONFIG_DIRS=etc,
                        DBUS_SESSION_BUS_ADDRESS=session, DBUS_SYSTEM_BUS_ADDRESS=system,
                        XDG_CURRENT_DESKTOP="GNOME", DISPLAY=":4095")

    def bus(self, kind, services):
        config = private_session.write_bus_config(os.path.join(self.dir, kind + ".conf"), services, bus_type=kind)
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.daemons.append(daemon)
        return daemon.stdout.readline().strip()

    def stop(self):
        for daemon in self.daemons:
            daemon.terminate()
            daemon.wait(10)
            daemon.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_probe(harness, env):
    result = subprocess.run([*harness, sys.executable, os.path.abspath(__file__), "--probe"], capture_output=True,
                            text=True, timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


class Isolation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = MachineDesktop()

    @classmethod
    def tearDownClass(cls):
        cls.machine.stop()

    def check_private(self, seen):
        env = seen["env"]
        scratch = env["TIDEWELL_TEST_SCRATCH"]
        self.assertFalse(os.path.exists(scratch), "the session's folder outlived it")
        folders = [env.get(v, f"<{v} unset>") for v in ("HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                           "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR")]
        for variable in ("XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
            folders += env.get(variable, f"<{variable} unset: the system's>").split(":")
        for folder in folders:
            self.assertTrue(folder == scratch or folder.startswith(scratch + "/"),
                            f"{folder} is not the test's own: {env}")
        self.assertEqual(seen["desktop_entries"], [], "desktop entries (default handlers) of the machine are in reach")
        self.assertFalse(seen["system_bus"], "the machine's system bus is in reach")
        self.assertNotIn("XDG_CURRENT_DESKTOP", env)

    def test_the_display_harness_bus_starts_nothing_and_its_folders_are_private(self):
        seen = run_probe([WITH_DISPLAY], self.machine.env)
        self.assertEqual(seen["activatable"], ["org.freedesktop.DBus"],
                         "the test's bus can start services the test did not provide")
        self.assertNotIn(seen["env"].get("DISPLAY"), (None, self.machine.env["DISPLAY"]))
        self.check_private(seen)

    def test_the_bus_starts_the_services_the_test_gives_and_no_other(self):
        seen = run_probe([TEST_SESSION, "--service", GVFS[0], "--service", GVFS[1], "--"], self.machine.env)
        self.assertEqual(seen["activatable"], ["org.freedesktop.DBus", "org.gtk.vfs.Daemon", "org.gtk.vfs.Metadata"])
        self.assertNotIn("DISPLAY", seen["env"])
        self.check_private(seen)

    def test_a_service_the_test_writes_while_it_runs_is_started_on_first_call(self):
        # python3-dbusmock as the test's own service, written into the session's service folder.
        script = ('printf "[D-BUS Service]\\nName=org.tidewell.TestEcho\\n'
                  'Exec=/usr/bin/python3 -m dbusmock org.tidewell.TestEcho /echo org.tidewell.TestEcho\\n" '
                  '> "$TW_TEST_DBUS_SERVICES/org.tidewell.TestEcho.service" && '
                  'gdbus call --session --dest org.tidewell.TestEcho --object-path /echo '
                  '--method org.freedesktop.DBus.Mock.GetCalls')
        result = subprocess.run([TEST_SESSION, "--", "sh", "-c", script], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "(@a(tsav) [],)")


class Teardown(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tw-session-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read().strip()

    def test_exit_status_is_the_commands(self):
        cases = [("success", "exit 0", 0), ("failure", "exit 3", 3), ("ended by a signal", "kill -TERM $$", 143)]
        for name, script, status in cases:
            with self.subTest(name):
                self.assertEqual(subprocess.run([TEST_SESSION, "--", "sh", "-c", script], timeout=60).returncode,
                                 status)

    def test_a_daemon_left_writing_into_the_folder_is_stopped_before_the_folder_goes(self):
        # A daemon of its own session, as gvfsd is, still writing when the command ends.
        script = ('echo "$TIDEWELL_TEST_SCRATCH" > "$0/scratch"; '
                  'setsid sh -c \'echo $$ > "$0/daemon.tmp" && mv "$0/daemon.tmp" "$0/daemon"; '
                  'while :; do date >> "$TIDEWELL_TEST_SCRATCH/log"; sleep 0.01; done\' '
                  '"$0" </dev/null >/dev/null 2>&1 & '
                  'while [ ! -s "$0/daemon" ]; do sleep 0.05; done')
        result = subprocess.run([WITH_DISPLAY, "sh", "-c", script, self.dir], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        daemon = int(self.read("daemon"))
        self.addCleanup(lambda: alive(daemon) and os.kill(daemon, signal.SIGKILL))
        self.assertFalse(alive(daemon), "the daemon outlived the session")
        self.assertFalse(os.path.exists(self.read("scratch")))

    @unittest.skipUnless(os.path.exists("/usr/libexec/gvfsd-metadata"), "gvfs is not installed (scripts/bootstrap)")
    def test_a_daemon_the_bus_started_is_stopped_before_the_folder_goes(self):
        # gvfsd-metadata, started by a folder icon GIO keeps, writes its store into the folder.
        script = ('echo "$TIDEWELL_TEST_SCRATCH" > "$0/scratch"; mkdir "$HOME/folder" && '
                  'gio set "$HOME/folder" metadata::custom-icon file:///icon.png && '
                  'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus '
                  '--method org.freedesktop.DBus.GetConnectionUnixProcessID org.gtk.vfs.Metadata > "$0/daemon"')
        result = subprocess.run([TEST_SESSION, "--service", GVFS[0], "--service", GVFS[1], "--", "sh", "-c", script,
                                 self.dir], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        daemon = int(self.read("daemon").split()[-1].strip(",)"))  # "(uint32 1234,)"
        self.addCleanup(lambda: alive(daemon) and os.kill(daemon, signal.SIGKILL))
        self.assertFalse(alive(daemon), "gvfsd-metadata outlived the session")
        self.assertFalse(os.path.exists(self.read("scratch")))

    def test_a_stopped_session_stops_its_command_and_cleans_up(self):
        # As ctest's timeout or Ctrl+C stops the harness.
        script = 'echo "$TIDEWELL_TEST_SCRATCH" > "$0/scratch"; sleep 600 & echo $! > "$0/sleeper"; wait'
        session = subprocess.Popen([TEST_SESSION, "--", "sh", "-c", script, self.dir])
        self.addCleanup(lambda: session.poll() is None and session.kill())
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.dir, "sleeper"))
                                 and self.read("sleeper")))
        sleeper = int(self.read("sleeper"))
        self.addCleanup(lambda: alive(sleeper) and os.kill(sleeper, signal.SIGKILL))
        session.send_signal(signal.SIGTERM)
        self.assertEqual(session.wait(60), 128 + signal.SIGTERM)
        self.assertFalse(alive(sleeper))
        self.assertFalse(os.path.exists(self.read("scratch")))


if __name__ == "__main__":
    if sys.argv[1:] == ["--probe"]:
        probe()
    else:
        unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
