"""Ports for the Python tests."""

import socket

_RESERVED_PORTS = []


def free_port():
    """A loopback port nothing listens on. It stays bound, not listening, for the rest of this
    process: the kernel then gives it to no other test's bind(0) while the app probes it (a
    freed port was, and a stranger answered as the agent). The test's own servers bind it all
    the same: they, like this, set SO_REUSEADDR."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    _RESERVED_PORTS.append(s)
    return s.getsockname()[1]
