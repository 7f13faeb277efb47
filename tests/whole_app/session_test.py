#!/usr/bin/env python3
"""What the agent's web interface keeps across a quit and a relaunch: its cookies, in the
application's own data folder. Runs under with_display.sh (own X server, session bus, private
home and XDG folders).

    session_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]
"""
import http.server
import os
import sys
import threading
import unittest

import app_harness as h
from app_harness import App, Scenario, wait_for

APP_ID = "com.tidewell.desktop"
YEAR = 365 * 24 * 3600


class CookieAgent:
    """An agent on the scenario's port whose page hands out a session cookie for a year and
    records the cookies each page load brings."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.page_cookies = []
        agent = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/api/status":
                    self.send_response(200)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path != "/":
                    self.send_error(404)
                    return
                cookie = self.headers.get("Cookie")
                with agent.lock:
                    agent.page_cookies.append(cookie)
                body = b"<!DOCTYPE html><title>agent</title><p id='page'>agent</p>"
                self.send_response(200)
                if cookie is None:
                    self.send_header("Set-Cookie", f"session=signed-in; Max-Age={YEAR}; Path=/; HttpOnly")
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def loads(self):
        with self.lock:
            return list(self.page_cookies)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Session(unittest.TestCase):
    def launch(self, scenario):
        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        return app

    def quit(self, app):
        # The agent UI's own way out; the program ends with 0 and its web data written.
        app.inspector().evaluate("setTimeout(function () { window.__TIDEWELL__.invoke('quit_app'); }, 100)")
        self.assertEqual(app.wait_exit(20), 0, app.log())
        app.stop()

    def test_a_cookie_survives_a_quit_and_a_relaunch(self):
        scenario = Scenario(self)
        agent = CookieAgent(scenario.agent_port)
        self.addCleanup(agent.stop)

        first = self.launch(scenario)
        self.assertTrue(wait_for(lambda: len(agent.loads()) == 1, timeout=60), agent.loads())
        self.assertEqual(agent.loads(), [None])
        self.quit(first)

        data = os.path.join(os.environ["XDG_DATA_HOME"], APP_ID)
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")), os.listdir(data))
        self.assertTrue(os.path.isdir(os.path.join(os.environ["XDG_CACHE_HOME"], APP_ID)))

        second = self.launch(scenario)
        self.assertTrue(wait_for(lambda: len(agent.loads()) == 2, timeout=60), agent.loads())
        self.assertEqual(agent.loads(), [None, "session=signed-in"])
        self.quit(second)

    def test_sandbox_folders_of_the_run_are_gone_after_it(self):
        scenario = Scenario(self)
        agent = CookieAgent(scenario.agent_port)
        self.addCleanup(agent.stop)
        flatpak = os.path.join(os.environ["XDG_RUNTIME_DIR"], ".flatpak")
        stale = os.path.join(flatpak, "webkit-4194305-0")  # above the kernel's largest pid
        os.makedirs(stale, exist_ok=True)

        app = self.launch(scenario)
        self.assertTrue(wait_for(lambda: len(agent.loads()) == 1, timeout=60), app.log())
        self.assertTrue(wait_for(lambda: not os.path.exists(stale)), "a gone process's folder stayed")
        pid = app.process.pid
        self.quit(app)
        ours = [n for n in (os.listdir(flatpak) if os.path.isdir(flatpak) else []) if n.startswith(f"webkit-{pid}-")]
        self.assertEqual(ours, [])


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
