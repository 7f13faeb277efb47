"""A session bus address of the test's own for the program: every connection made to it is passed
on, byte for byte, to the test's real session bus, until the test says otherwise. Then new
connections are accepted and read but never answered (a bus that keeps silent through the
authentication), or passed on and dropped soon after (a bus that keeps dropping its clients).

The program's names and objects are on the real bus, where the test reaches them; the relay only
decides what happens to the program's connections.
"""
import os
import re
import select
import socket
import threading
import time
import urllib.parse

FORWARD, SILENT, DROP = "forward", "silent", "drop"

# In the bus's first answers (the Hello reply, NameAcquired): the connection's unique name.
UNIQUE_NAME = re.compile(rb":1\.[0-9]+(?=\x00)")
TRAY_NAME_REQUEST = b"org.kde.StatusNotifierItem-"


def real_bus_socket_address(address):
    """The socket address of the first unix: entry of a D-Bus address."""
    for entry in address.split(";"):
        kind, _, params = entry.partition(":")
        if kind != "unix":
            continue
        values = dict(p.split("=", 1) for p in params.split(",") if "=" in p)
        if "path" in values:
            return urllib.parse.unquote(values["path"])
        if "abstract" in values:
            return "\0" + urllib.parse.unquote(values["abstract"])
    raise ValueError(f"no unix socket in {address!r}")


class Connection:
    def __init__(self, client, mode):
        self.client = client
        self.mode = mode
        self.upstream = None
        self.opened = time.monotonic()
        self.closed = None           # when it ended
        self.closed_by_client = False
        self.unique_name = None
        self.asked_for_tray_name = False
        self.from_bus = b""
        self.from_client = b""

    def is_tray(self):
        return self.asked_for_tray_name


class BusRelay:
    def __init__(self, folder, drop_after=1.5):
        self.upstream_address = real_bus_socket_address(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.path = os.path.join(folder, "relay-bus")
        self.drop_after = drop_after
        self.mode = FORWARD
        self.lock = threading.Lock()
        self.connections = []
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def address(self):
        return f"unix:path={self.path}"

    def set_mode(self, mode):
        with self.lock:
            self.mode = mode

    def snapshot(self):
        with self.lock:
            return list(self.connections)

    def close_connection_of(self, unique_name):
        """Ends the passed-on connection the bus named `unique_name`, as a bus dropping a client does."""
        for c in self.snapshot():
            if c.unique_name == unique_name and c.closed is None:
                for s in (c.client, c.upstream):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return True
        return False

    def stop(self):
        self.stopping = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        for c in self.snapshot():
            for s in (c.client, c.upstream):
                if s is not None:
                    try:
                        s.close()
                    except OSError:
                        pass

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                c = Connection(client, self.mode)
                self.connections.append(c)
            target = self._silent if c.mode == SILENT else self._pass_on
            threading.Thread(target=target, args=(c,), daemon=True).start()

    def _silent(self, c):
        # Reads what the client sends (its authentication) and never answers.
        while True:
            try:
                data = c.client.recv(4096)
            except OSError:
                data = b""
            if not data:
                break
        with self.lock:
            c.closed = time.monotonic()
            c.closed_by_client = True
        c.client.close()

    def _pass_on(self, c):
        try:
            c.upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.upstream.connect(self.upstream_address)
        except OSError:
            c.client.close()
            with self.lock:
                c.closed = time.monotonic()
            return
        peers = {c.client: c.upstream, c.upstream: c.client}
        by_client = False
        try:
            while True:
                timeout = None
                if c.mode == DROP:
                    timeout = max(0.0, c.opened + self.drop_after - time.monotonic())
                readable, _, _ = select.select(list(peers), [], [], timeout)
                if not readable:
                    break  # a dropping bus lets go of it now
                done = False
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        by_client = s is c.client
                        done = True
                        break
                    self._look_at(c, s is c.upstream, data)
                    peers[s].sendall(data)
                if done:
                    break
        except OSError:
            pass
        for s in (c.client, c.upstream):
            try:
                s.close()
            except OSError:
                pass
        with self.lock:
            c.closed = time.monotonic()
            c.closed_by_client = by_client

    def _look_at(self, c, from_bus, data):
        if from_bus and c.unique_name is None and len(c.from_bus) < 8192:
            c.from_bus += data
            found = UNIQUE_NAME.search(c.from_bus)
            if found:
                c.unique_name = found.group(0).decode()
        if not from_bus and not c.asked_for_tray_name and len(c.from_client) < 65536:
            c.from_client += data
            c.asked_for_tray_name = TRAY_NAME_REQUEST in c.from_client
