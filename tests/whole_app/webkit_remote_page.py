"""A small client of WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER), enough to read
the page that the real program shows: evaluate expressions in it and collect its console lines.

The web view's inspector target ("WebPage") speaks the Target domain; the page itself is a
sub-target that changes when a navigation swaps the web process, so every request goes to the
page target that was committed last.
"""
import base64
import json
import os
import re
import socket
import struct
import threading
import time
import urllib.request


class WebSocket:
    """Client side of RFC 6455, text frames only."""

    def __init__(self, host, port, path, timeout=5.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("connection closed during the handshake")
            head += chunk
        head, _, self.pending = head.partition(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("handshake refused: " + head.decode(errors="replace"))
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def _read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def _send_frame(self, opcode, data):
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        with self.send_lock:
            self.sock.sendall(header + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._read_exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("closed by the server")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class InspectorError(Exception):
    pass


class Inspector:
    def __init__(self, port, timeout=30.0):
        deadline = time.monotonic() + timeout
        path = None
        while path is None:
            try:
                listing = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2).read().decode()
                match = re.search(r"/socket/\d+/\d+/WebPage", listing)
                path = match.group(0) if match else None
            except OSError:
                pass
            if path is None:
                if time.monotonic() > deadline:
                    raise InspectorError(f"no inspectable page on port {port}")
                time.sleep(0.05)
        self.ws = WebSocket("127.0.0.1", port, path)
        self.cond = threading.Condition()
        self.current = None  # the committed page target
        self.replies = {}
        self.console = []  # (target, text)
        self.consoles_enabled = set()
        self.next_id = 1
        self.closed = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        try:
            while True:
                message = json.loads(self.ws.receive())
                with self.cond:
                    self._dispatch(message)
                    self.cond.notify_all()
        except (OSError, ConnectionError, ValueError):
            with self.cond:
                self.closed = True
                self.cond.notify_all()

    def _dispatch(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Target.targetCreated":
            info = params["targetInfo"]
            if info.get("type") == "page" and not info.get("isProvisional"):
                self.current = info["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.current = params["newTargetId"]
        elif method == "Target.targetDestroyed":
            if self.current == params["targetId"]:
                self.current = None
        elif method == "Target.dispatchMessageFromTarget":
            inner = json.loads(params["message"])
            if "id" in inner:
                self.replies[inner["id"]] = inner
            elif inner.get("method") == "Console.messageAdded":
                self.console.append((params["targetId"], inner["params"]["message"].get("text", "")))

    def _call(self, target, method, params, timeout):
        with self.cond:
            call_id = self.next_id
            self.next_id += 1
        inner = json.dumps({"id": call_id, "method": method, "params": params})
        self.ws.send(json.dumps({"id": call_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": target, "message": inner}}))
        with self.cond:
            self.cond.wait_for(lambda: call_id in self.replies or self.closed, timeout)
            return self.replies.pop(call_id, None)

    def _page_target(self, deadline):
        with self.cond:
            self.cond.wait_for(lambda: self.current is not None or self.closed,
                               max(0.0, deadline - time.monotonic()))
            if self.closed:
                raise InspectorError("the inspector connection closed")
            return self.current

    def evaluate(self, expression, timeout=15.0):
        """The value of the expression in the page shown now; retried across navigations."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            target = self._page_target(deadline)
            if target is None:
                break
            if target not in self.consoles_enabled:
                # Console lines reach us only once the domain is on for that page.
                if self._call(target, "Console.enable", {}, 2.0) is not None:
                    self.consoles_enabled.add(target)
            reply = self._call(target, "Runtime.evaluate", {"expression": expression, "returnByValue": True}, 2.0)
            if reply and "result" in reply and not reply["result"].get("wasThrown"):
                return reply["result"]["result"].get("value")
            time.sleep(0.05)
        raise InspectorError(f"could not evaluate {expression!r}")

    def console_lines(self, prefix):
        with self.cond:
            return [text[len(prefix):] for _, text in self.console if text.startswith(prefix)]

    def close(self):
        self.ws.close()
        self.reader.join(5)


STATUS_PREFIX = "tw-status:"

# Reports every text the status line takes from now on as a console line, and answers the text
# it holds now; both come from one turn of the page's event loop, so nothing falls between them.
_WATCH_STATUS = """(function () {
  var status = document.getElementById("status");
  if (!status) return null;
  if (!window.__twStatusWatch) {
    window.__twStatusWatch = new MutationObserver(function (records) {
      records.forEach(function (record) {
        record.addedNodes.forEach(function (node) { console.log("%s" + node.textContent); });
      });
    });
    window.__twStatusWatch.observe(status, { childList: true });
  }
  return status.textContent;
})()""" % STATUS_PREFIX


class StatusWatch:
    """The splash page's status line, as the user saw it change."""

    def __init__(self, inspector, timeout=30.0):
        self.inspector = inspector
        deadline = time.monotonic() + timeout
        self.first = None
        while self.first is None:
            self.first = inspector.evaluate(_WATCH_STATUS, max(0.1, deadline - time.monotonic()))
            if self.first is None:
                if time.monotonic() > deadline:
                    raise InspectorError("the page has no status line")
                time.sleep(0.05)

    def texts(self):
        """Every text shown since the watch began, the one shown then first."""
        return [self.first] + self.inspector.console_lines(STATUS_PREFIX)
