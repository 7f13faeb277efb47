"""The test's own accessibility bus: at-spi2-core's bus launcher on the test's session bus, whose
private bus starts nothing of the machine's (org.a11y.Bus included). Needs no AT-SPI bindings, so
any python3 may start it; reading widgets over it is accessibility.py's.
"""
import os
import subprocess

from app_harness import gdbus, wait_for

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def _name_owned(name):
    reply = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.NameHasOwner", name)
    return "true" in reply.stdout


class AccessibilityBus:
    """at-spi-bus-launcher for the test's session: it owns org.a11y.Bus, runs the accessibility
    bus and lets the registry be started on it. Stopped when the test (or class) ends."""

    def __init__(self):
        # In-memory settings: nothing of the machine's dconf is read or started.
        env = dict(os.environ, GSETTINGS_BACKEND="memory")
        env.pop("NO_AT_BRIDGE", None)
        self.process = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately", "--a11y=1"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: self.process.poll() is not None or _name_owned("org.a11y.Bus"), timeout=30) \
                or self.process.poll() is not None:
            self.stop()
            raise RuntimeError("the accessibility bus did not come up")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
