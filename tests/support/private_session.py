"""A test's own desktop session: private home and XDG folders, a session bus that can start only
the services the test provides, and optionally an X server of its own. Nothing the machine has
installed (file managers, notification daemons, keyrings, tray hosts, portals, gvfs, dconf,
at-spi) can be started from it. Everything the session started, daemons that left their parent
included, is stopped and waited for before its folder is removed.

tests/support/test-session is the command line of this module; the Python harnesses that start
buses of their own (a desktop user's session, a stand-in system bus) take the pieces from here.
"""
import ctypes
import os
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import escape

# What GTK, GIO and the desktops under test read from the system's data folders: icon and GTK
# themes, the MIME database, GSettings schemas. Never `applications` (desktop entries and the
# default handlers) nor `dbus-1` (services): a test that wants one writes its own.
SYSTEM_DATA = ("icons", "pixmaps", "themes", "mime", "glib-2.0/schemas")
SYSTEM_SHARE = "/usr/share"

# A session variable the machine's own desktop sets that would reach past the test's session:
# its displays, its session and desktop (GIO picks proxy and default-app rules by it), input
# methods with daemons of their own, proxies.
MACHINE_VARIABLES = (
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "SESSION_MANAGER",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SESSION_ID",
    "XDG_SEAT", "XDG_VTNR", "XDG_MENU_PREFIX", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
    "GNOME_SETUP_DISPLAY", "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "GTK_MODULES",
    "GTK_IM_MODULE", "QT_IM_MODULE", "XMODIFIERS", "SSH_AUTH_SOCK", "GPG_AGENT_INFO",
    "http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY",
)

# The limits of Debian's session.conf: a session bus is the user's own, the daemon's built-in
# (system bus) limits are not meant for it.
_LIMITS = {
    "max_incoming_bytes": 1000000000, "max_incoming_unix_fds": 250000000, "max_outgoing_bytes": 1000000000,
    "max_outgoing_unix_fds": 250000000, "max_message_size": 1000000000, "service_start_timeout": 120000,
    "auth_timeout": 240000, "pending_fd_timeout": 150000, "max_completed_connections": 100000,
    "max_incomplete_connections": 10000, "max_connections_per_user": 100000, "max_pending_service_starts": 10000,
    "max_names_per_connection": 50000, "max_match_rules_per_connection": 50000,
    "max_replies_per_connection": 50000,
}


def bus_config(service_dir, listen="unix:tmpdir=/tmp", bus_type="session"):
    """A dbus-daemon configuration whose one service folder is `service_dir`: unlike the system's
    session.conf, no standard service folders and no included local configuration."""
    limits = "\n".join(f'  <limit name="{name}">{value}</limit>' for name, value in _LIMITS.items())
    return f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{escape(bus_type)}</type>
  <keep_umask/>
  <listen>{escape(listen)}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{escape(str(service_dir))}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
{limits}
</busconfig>
"""


def write_bus_config(path, service_dir, listen="unix:tmpdir=/tmp", bus_type="session"):
    os.makedirs(service_dir, exist_ok=True)
    with open(path, "w") as f:
        f.write(bus_config(service_dir, listen, bus_type))
    return path


def private_data_dirs(root):
    """`root`/share, holding links to the SYSTEM_DATA folders only, and an empty `root`/etc: the
    XDG_DATA_DIRS and XDG_CONFIG_DIRS of a test."""
    share, etc = os.path.join(root, "share"), os.path.join(root, "etc")
    os.makedirs(etc, exist_ok=True)
    for name in SYSTEM_DATA:
        system = os.path.join(SYSTEM_SHARE, name)
        if os.path.isdir(system):
            link = os.path.join(share, name)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(system, link)
    os.makedirs(share, exist_ok=True)
    return share, etc


def isolated_env(base, scratch):
    """`base` without the machine's session, with home, XDG folders, temporary files and a (missing)
    system bus inside `scratch`. The folders are made."""
    env = {k: v for k, v in base.items() if k not in MACHINE_VARIABLES}
    share, etc = private_data_dirs(os.path.join(scratch, "xdg"))
    folders = {
        "HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
        "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "runtime",
    }
    for variable, name in folders.items():
        env[variable] = os.path.join(scratch, name)
        os.makedirs(env[variable], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env.update({
        "TIDEWELL_TEST_SCRATCH": scratch,
        "TMPDIR": scratch,
        "XDG_DATA_DIRS": share,
        "XDG_CONFIG_DIRS": etc,
        # No machine-wide services through the system bus either (a test that needs one starts
        # a bus of its own for it).
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(scratch, "no-system-bus"),
        # dconf writes through its D-Bus service; settings stay in memory instead. A test that
        # wants another backend sets its own.
        "GSETTINGS_BACKEND": "memory",
        # No accessibility bus: it would be one more daemon per test for nothing.
        "NO_AT_BRIDGE": "1",
    })
    return env


# --- the processes of a session ------------------------------------------------------------

_PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Daemons that leave their parent (double fork, setsid) become children of this process,
    not of init: the session can find and stop them."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def descendants(root):
    """(pid, state) of every process below `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append((int(entry), fields[0]))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip() or f"[{pid}]"
    except OSError:
        return f"[{pid}]"


def _exit_code(status):
    code = os.waitstatus_to_exitcode(status)
    return 128 - code if code < 0 else code


def wildcard_xauthority(path):
    """An X authority file whose one cookie is valid for any display number, so it can be
    written before the server picks its number."""
    def field(data):
        return struct.pack(">H", len(data)) + data
    cookie = secrets.token_bytes(16)
    family_wild = 0xFFFF
    with open(path, "wb") as f:
        f.write(struct.pack(">H", family_wild) + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(cookie))
    os.chmod(path, 0o600)


class Session:
    """One session. start(), run(argv) as often as needed, stop() always; stop() returns what it
    could not clean up."""

    def __init__(self, display=False, services=(), parent=None):
        self.display = display
        self.services = list(services)
        self.parent = parent or os.environ.get("TMPDIR") or "/tmp"
        self.scratch = None
        self.env = None
        self.exited = {}
        self.command_pid = None
        self.caught = None
        self._wake = None

    # Signals wake the loops below through a pipe: SIGCHLD for children to reap, the stopping
    # signals to pass on to the command.
    def _install_signals(self):
        self._wake = os.pipe()
        for fd in self._wake:
            os.set_blocking(fd, False)
        signal.set_wakeup_fd(self._wake[1])
        signal.signal(signal.SIGCHLD, lambda *_: None)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._pass_on)

    def _pass_on(self, sig, _frame):
        self.caught = sig
        if self.command_pid is not None and self.command_pid not in self.exited:
            try:
                os.kill(self.command_pid, sig)
            except OSError:
                pass

    def _sleep(self, timeout=None):
        select.select([self._wake[0]], [], [], timeout)
        try:
            while os.read(self._wake[0], 64):
                pass
        except BlockingIOError:
            pass

    def _reap(self):
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            self.exited[pid] = _exit_code(status)

    def _spawn(self, argv, log=None, keep_fd=None):
        actions = []
        if log is not None:
            actions += [(os.POSIX_SPAWN_OPEN, 1, log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600),
                        (os.POSIX_SPAWN_DUP2, 1, 2)]
        if keep_fd is not None:
            os.set_inheritable(keep_fd, True)
        try:
            # Python ignores SIGPIPE and SIGXFSZ; the session's programs get the defaults back.
            return os.posix_spawnp(argv[0], argv, self.env, file_actions=actions,
                                   setsigdef=(signal.SIGPIPE, signal.SIGXFSZ, signal.SIGCHLD))
        finally:
            if keep_fd is not None:
                os.close(keep_fd)

    def _read_line(self, fd, pid, what, log=False, timeout=60):
        """The first line a starting server writes to `fd` (its display or address)."""
        text = b""
        deadline = time.monotonic() + timeout
        try:
            while not text.endswith(b"\n") and time.monotonic() < deadline:
                self._reap()
                if pid in self.exited:
                    break
                ready, _, _ = select.select([fd, self._wake[0]], [], [], deadline - time.monotonic())
                if fd in ready:
                    chunk = os.read(fd, 256)
                    if not chunk:
                        break
                    text += chunk
                else:
                    self._sleep(0)
        finally:
            os.close(fd)
        if not text.endswith(b"\n"):
            said = f":\n{self._log(what)}" if log else " (its messages are above)"
            raise RuntimeError(f"{what} did not start{said}")
        return text.decode().strip()

    def _log(self, name):
        try:
            with open(os.path.join(self.scratch, name + ".log"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def start(self):
        self._install_signals()
        self.scratch = tempfile.mkdtemp(prefix="tidewell-test-session.", dir=self.parent)
        self.env = isolated_env(os.environ, self.scratch)
        service_dir = os.path.join(self.scratch, "dbus-1", "services")
        os.makedirs(service_dir)
        for service in self.services:
            shutil.copy(service, service_dir)
        # A test may add a service of its own while it runs: the bus reads this folder again.
        self.env["TW_TEST_DBUS_SERVICES"] = service_dir
        if self.display:
            # Before the bus: the services it starts get the display too.
            xauthority = os.path.join(self.scratch, "Xauthority")
            wildcard_xauthority(xauthority)
            read, write = os.pipe()
            pid = self._spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                               "-auth", xauthority], log=os.path.join(self.scratch, "Xvfb.log"), keep_fd=write)
            self.env["DISPLAY"] = ":" + self._read_line(read, pid, "Xvfb", log=True)
            self.env["XAUTHORITY"] = xauthority
        config = write_bus_config(os.path.join(self.scratch, "session-bus.conf"), service_dir,
                                  listen="unix:path=" + os.path.join(self.env["XDG_RUNTIME_DIR"], "bus"))
        # Its messages (and those of the services it starts) go with the test's own output, where
        # a service that failed to start is worth seeing.
        read, write = os.pipe()
        pid = self._spawn(["dbus-daemon", "--config-file=" + config, "--nofork", f"--print-address={write}"],
                          keep_fd=write)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(read, pid, "dbus-daemon")

    def run(self, argv):
        """The exit status of `argv`, run in the session (128 + N when signal N ended it)."""
        if self.caught is not None:
            return 128 + self.caught
        self.command_pid = self._spawn(list(argv))
        while self.command_pid not in self.exited:
            self._reap()
            if self.command_pid not in self.exited:
                self._sleep()
        return self.exited[self.command_pid]

    def _stop_processes(self):
        """Every process below this one, daemons the bus started included: asked to end, then
        killed; waited for in both cases."""
        me = os.getpid()
        live = []
        for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
            for pid, _ in descendants(me):
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
            deadline = time.monotonic() + grace
            while True:
                self._reap()
                live = [pid for pid, state in descendants(me) if state != "Z"]
                if not live or time.monotonic() >= deadline:
                    break
                self._sleep(0.05)  # the pause of a bounded wait: grandchildren send no SIGCHLD here
            if not live:
                self._reap()
                return []
        return [f"still running after SIGKILL: {pid} {command_line(pid)}" for pid in live]

    def _unmount_below(self):
        """A FUSE or other mount a daemon left in the folder (gvfsd-fuse mounts in the runtime
        folder) would keep it from being removed."""
        mounts = []
        try:
            with open("/proc/self/mountinfo") as f:
                for line in f:
                    point = line.split()[4].encode().decode("unicode_escape")
                    if point.startswith(self.scratch + "/"):
                        mounts.append(point)
        except OSError:
            return
        for point in sorted(mounts, key=len, reverse=True):
            for argv in (["fusermount3", "-u", "-z", point], ["fusermount", "-u", "-z", point],
                         ["umount", "--lazy", point]):
                if shutil.which(argv[0]) and subprocess.run(argv, stdout=subprocess.DEVNULL,
                                                            stderr=subprocess.DEVNULL).returncode == 0:
                    break

    def stop(self):
        problems = self._stop_processes() if self._wake else []
        if self.scratch and os.path.isdir(self.scratch):
            self._unmount_below()
            errors = []
            shutil.rmtree(self.scratch, onerror=lambda _f, path, info: errors.append(f"{path}: {info[1]}"))
            problems += [f"could not remove {error}" for error in errors]
        return problems


def main(argv):
    usage = "usage: test-session [--display] [--service FILE.service]... -- COMMAND [ARGS...]"
    display, services = False, []
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--display":
            display = True
        elif option == "--service" and argv:
            services.append(argv.pop(0))
        else:
            print(usage, file=sys.stderr)
            return 2
    if argv and argv[0] == "--":
        argv.pop(0)
    if not argv:
        print(usage, file=sys.stderr)
        return 2
    become_subreaper()
    session = Session(display=display, services=services)
    status = 1
    try:
        session.start()
        status = session.run(argv)
    except (OSError, RuntimeError) as error:
        print(f"test-session: {error}", file=sys.stderr)
    finally:
        problems = session.stop()
    for problem in problems:
        print(f"test-session: {problem}", file=sys.stderr)
    if problems and status == 0:
        status = 1
    return status
