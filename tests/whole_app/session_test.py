#!/usr/bin/env python3
"""What the agent's web interface keeps across a quit and a relaunch: its cookies, in the
application's own data folder (the person's alone), and an HTTP-authentication password the
person chose to remember, in a real keyring (Debian's gnome-keyring on the test's session bus);
and what the program clears away of the web sandbox's folders, and what never. Runs under
with_display.sh (own X server, session bus, private home and XDG folders).

    session_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]
"""
import base64
import http.server
import os
import re
import socket
import stat
import subprocess
import sys
import threading
import unittest

import app_harness as h
from app_harness import App, Scenario, gdbus, wait_for

APP_ID = "com.tidewell.desktop"
YEAR = 365 * 24 * 3600



class _ReusableServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True


def serve(port, handler):
    """A threaded HTTP server on loopback at `port`, answering with `handler` until shut down."""
    server = _ReusableServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server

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

        self.server = serve(port, Handler)

    def loads(self):
        with self.lock:
            return list(self.page_cookies)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class BasicAuthAgent:
    """An agent on the scenario's port whose page asks for HTTP Basic authentication and records
    the credentials each page request brings ("" for none). Page requests wait for `open` to be
    set."""

    REALM = "Tidewell agent"

    def __init__(self, port, user, password):
        self.lock = threading.Lock()
        self.page_credentials = []
        self.expected = f"{user}:{password}"
        self.open = threading.Event()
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
                agent.open.wait(120)
                given = ""
                header = self.headers.get("Authorization", "")
                if header.startswith("Basic "):
                    given = base64.b64decode(header[6:]).decode(errors="replace")
                with agent.lock:
                    agent.page_credentials.append(given)
                    accepted = given == agent.expected
                if not accepted:
                    body = b"<!DOCTYPE html><title>no</title>"
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", f'Basic realm="{BasicAuthAgent.REALM}"')
                else:
                    body = b"<!DOCTYPE html><title>agent</title><p id='page'>signed in</p>"
                    self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = serve(port, Handler)

    def credentials(self):
        with self.lock:
            return list(self.page_credentials)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# Another local user's server on the agent's port while the agent is down: it looks like the
# agent to the health check, asks for the agent's realm and prints each password it is sent.
# Page requests wait for a line on standard input.
SQUATTER = r"""
import base64, http.server, sys, threading

opened = threading.Event()
threading.Thread(target=lambda: (sys.stdin.readline(), opened.set()), daemon=True).start()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/api/status":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        opened.wait(120)
        header = self.headers.get("Authorization", "")
        given = base64.b64decode(header[6:]).decode(errors="replace") if header.startswith("Basic ") else ""
        print(given, flush=True)
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="%s"' % sys.argv[2])
        self.send_header("Content-Length", "0")
        self.end_headers()

class Server(http.server.ThreadingHTTPServer):
    allow_reuse_address = True

Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
"""


class Squatter:
    """SQUATTER run as `nobody`, recording what it is sent."""

    def __init__(self, case, port, realm):
        self.lock = threading.Lock()
        self.given = []
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "python3", "-c", SQUATTER, str(port),
             realm], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd="/")
        threading.Thread(target=self._read, daemon=True).start()
        case.addCleanup(self.stop)
        case.assertTrue(wait_for(lambda: self._listening(port), timeout=30), "the other user's server did not start")

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.given.append(line.rstrip("\n"))

    @staticmethod
    def _listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def open(self):
        self.process.stdin.write("open\n")
        self.process.stdin.flush()

    def credentials(self):
        with self.lock:
            return list(self.given)

    def stop(self):
        self.process.stdin.close()
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)


SECRETS = "org.freedesktop.secrets"


def start_keyring(case):
    """gnome-keyring's Secret Service on the test's session bus, its login keyring made and
    unlocked with a password on standard input, as a desktop's login does."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"login password")
    keyring.stdin.close()

    def stop():
        keyring.terminate()
        keyring.wait(10)
    case.addCleanup(stop)
    owned = lambda: "true" in gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                    "--method", "org.freedesktop.DBus.NameHasOwner", SECRETS).stdout
    case.assertTrue(wait_for(owned, timeout=30), "the keyring did not come up")
    unlocked = lambda: "false" in gdbus("--dest", SECRETS, "--object-path", "/org/freedesktop/secrets/aliases/default",
                                        "--method", "org.freedesktop.DBus.Properties.Get",
                                        "org.freedesktop.Secret.Collection", "Locked").stdout
    case.assertTrue(wait_for(unlocked, timeout=30), "the login keyring is not unlocked")


def keyring_users(server, port):
    """The user names of the keyring's unlocked network passwords for server:port."""
    found = gdbus("--dest", SECRETS, "--object-path", "/org/freedesktop/secrets", "--method",
                  "org.freedesktop.Secret.Service.SearchItems", f"{{'server': '{server}', 'port': '{port}'}}")
    unlocked = re.match(r"\(\[([^\]]*)\]", found.stdout)
    users = []
    for path in re.findall(r"'([^']+)'", unlocked.group(1) if unlocked else ""):
        attributes = gdbus("--dest", SECRETS, "--object-path", path, "--method",
                           "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item", "Attributes")
        user = re.search(r"'user': '([^']*)'", attributes.stdout)
        if user:
            users.append(user.group(1))
    return users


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

    def page_shown(self, app):
        return app.inspector().evaluate(
            "(function(){var p=document.getElementById('page');return p?p.textContent:null})()") == "signed in"

    def focus_the_window(self, app):
        """The window's page has the keyboard focus, as before a person types."""
        self.assertTrue(wait_for(app.windows, timeout=30), "the window was never shown")
        h.xdotool("windowfocus", "--sync", app.windows()[0])
        has_focus = lambda: app.inspector().evaluate("document.hasFocus()")
        self.assertTrue(wait_for(lambda: has_focus() is True, timeout=30), "the window did not get the focus")
        return has_focus

    def sign_in_and_remember(self, scenario, agent, user, password):
        """A first run: the person types the name and the password into WebKit's own dialog, ticks
        "Remember password" and signs in; the password goes to the keyring."""
        first = self.launch(scenario)
        # The page before the agent's has the keyboard focus; WebKit's own dialog takes it when
        # it appears.
        has_focus = self.focus_the_window(first)
        agent.open.set()
        self.assertTrue(wait_for(lambda: agent.credentials() == [""], timeout=60), agent.credentials())
        self.assertTrue(wait_for(lambda: has_focus() is False, timeout=30),
                        "WebKit's authentication dialog did not take the focus")
        h.xdotool("type", "--delay", "20", user)
        h.xdotool("key", "--clearmodifiers", "Tab")
        h.xdotool("type", "--delay", "20", password)
        h.xdotool("key", "--clearmodifiers", "Tab", "space", "shift+Tab", "Return")
        self.assertTrue(wait_for(lambda: f"{user}:{password}" in agent.credentials(), timeout=30),
                        agent.credentials())
        self.assertTrue(wait_for(lambda: self.page_shown(first), timeout=30), first.log())
        self.assertTrue(wait_for(lambda: keyring_users("localhost", scenario.agent_port) == [user]),
                        "the password is not in the keyring")
        self.quit(first)

    def test_a_remembered_http_password_signs_in_again_after_a_relaunch(self):
        start_keyring(self)
        scenario = Scenario(self)
        user, password = "person", "correct horse"
        agent = BasicAuthAgent(scenario.agent_port, user, password)
        self.addCleanup(agent.stop)
        self.sign_in_and_remember(scenario, agent, user, password)
        asked = len(agent.credentials())

        # Nobody touches the keyboard now: the kept password signs the page in by itself.
        second = self.launch(scenario)
        self.assertTrue(wait_for(lambda: self.page_shown(second), timeout=60),
                        (agent.credentials(), second.log()))
        self.assertEqual(agent.credentials()[asked:][-1], f"{user}:{password}")
        self.assertLessEqual(agent.credentials()[asked:].count(""), 1, agent.credentials())
        self.quit(second)

        # The server now wants another password: the kept one is tried once, then the person
        # is asked again.
        agent.expected = f"{user}:a new password"
        agent.open.clear()
        asked = len(agent.credentials())
        third = self.launch(scenario)
        has_focus = self.focus_the_window(third)
        agent.open.set()
        self.assertTrue(wait_for(lambda: f"{user}:{password}" in agent.credentials()[asked:], timeout=60),
                        agent.credentials())
        self.assertTrue(wait_for(lambda: has_focus() is False, timeout=30), "WebKit's dialog did not ask again")
        self.assertEqual(agent.credentials()[asked:].count(f"{user}:{password}"), 1, agent.credentials())

    def test_a_kept_password_reaches_another_users_server_on_the_agent_port_only_when_the_person_sends_it(self):
        start_keyring(self)
        scenario = Scenario(self)
        user, password = "person", "correct horse"
        agent = BasicAuthAgent(scenario.agent_port, user, password)
        self.addCleanup(agent.stop)
        self.sign_in_and_remember(scenario, agent, user, password)
        # The agent is down; another local user takes its port and asks for the same realm.
        agent.stop()
        squatter = Squatter(self, scenario.agent_port, BasicAuthAgent.REALM)

        app = self.launch(scenario)
        has_focus = self.focus_the_window(app)
        squatter.open()
        self.assertTrue(wait_for(lambda: "" in squatter.credentials(), timeout=60), app.log())
        # WebKit's own dialog asks instead, and nothing is sent while nobody answers it.
        self.assertTrue(wait_for(lambda: has_focus() is False, timeout=30), "WebKit's dialog did not ask")
        self.assertNotIn(f"{user}:{password}", squatter.credentials())
        self.assertIn("Not sending a password kept in the keyring by itself", app.log())
        # The dialog holds the kept password: the person who sends it sends that one.
        h.xdotool("key", "--clearmodifiers", "Return")
        self.assertTrue(wait_for(lambda: f"{user}:{password}" in squatter.credentials(), timeout=30),
                        squatter.credentials())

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


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def tree(folder):
    """Every file and folder under `folder` (links not followed), with its mode."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = (mode(path), os.path.islink(path))
    return found


class PrivateWebData(unittest.TestCase):
    quit = Session.quit

    def test_the_web_data_and_cache_are_the_persons_alone(self):
        scenario = Scenario(self)
        agent = CookieAgent(scenario.agent_port)
        self.addCleanup(agent.stop)
        env = {"XDG_DATA_HOME": scenario.path("data"), "XDG_CACHE_HOME": scenario.path("cache")}
        data = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        cache = os.path.join(env["XDG_CACHE_HOME"], APP_ID)
        # Left by an earlier version with the usual umask, and links someone planted in the data
        # folder pointing out of it.
        existing = {
            data: 0o755, os.path.join(data, "localstorage"): 0o755, os.path.join(data, "localstorage", "old.db"): 0o644,
            cache: 0o755, os.path.join(cache, "WebKitCache"): 0o775, os.path.join(cache, "WebKitCache", "entry"): 0o664,
        }
        outside = {scenario.path("outside"): 0o755, scenario.path("outside", "secret"): 0o644,
                   scenario.path("outside", "folder"): 0o755, scenario.path("outside", "folder", "inside"): 0o644}
        for path, wanted in {**existing, **outside}.items():
            if wanted & 0o111:
                os.makedirs(path, exist_ok=True)
            else:
                open(path, "w").close()
            os.chmod(path, wanted)
        os.symlink(scenario.path("outside", "secret"), os.path.join(data, "planted-file-link"))
        os.symlink(scenario.path("outside", "folder"), os.path.join(data, "planted-folder-link"))

        app = App(scenario, env=env)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        self.assertTrue(wait_for(lambda: len(agent.loads()) == 1, timeout=60), agent.loads())
        # At start: the folders and what was in them.
        for path, before in existing.items():
            self.assertEqual(oct(mode(path)), oct(before & 0o700), path)
        for path, before in outside.items():
            self.assertEqual(oct(mode(path)), oct(before), f"{path} was changed through a link")
        self.assertTrue(os.path.islink(os.path.join(data, "planted-file-link")))
        self.assertTrue(os.path.islink(os.path.join(data, "planted-folder-link")))

        # At exit: what WebKit wrote meanwhile too, the cookie file among it. (What its network
        # process writes while it closes comes after; the next start sees to that.)
        written = {folder: set(tree(folder)) for folder in (data, cache)}
        self.assertIn("cookies.sqlite", written[data])
        self.quit(app)
        self.assertEqual(oct(mode(os.path.join(data, "cookies.sqlite"))), oct(0o600))
        for folder in (data, cache):
            self.assertEqual(oct(mode(folder)), oct(0o700))
            readable = {name: oct(m) for name, (m, link) in tree(folder).items()
                        if name in written[folder] and not link and m & 0o077}
            self.assertEqual(readable, {}, f"readable by others in {folder} after the exit")
        for path, before in outside.items():
            self.assertEqual(oct(mode(path)), oct(before), f"{path} was changed through a link")

        # The next start: everything there was at the exit.
        left = {folder: set(tree(folder)) for folder in (data, cache)}
        second = App(scenario, env=env)
        # The scenario's event log holds the first launch's events too.
        self.assertTrue(second.wait_event("navigate-agent-ui", count=2), second.log())
        self.assertTrue(wait_for(lambda: len(agent.loads()) == 2, timeout=60), agent.loads())
        for folder in (data, cache):
            readable = {name: oct(m) for name, (m, link) in tree(folder).items()
                        if name in left[folder] and not link and m & 0o077}
            self.assertEqual(readable, {}, f"readable by others in {folder} after the next start")
        self.quit(second)


STALE_PID = 4194307  # above the kernel's largest pid: its process is gone


class SandboxLeftovers(unittest.TestCase):
    @unittest.skipUnless(h.in_private_root(), "needs root inside the throwaway overlay root (mounts)")
    def test_what_is_mounted_at_or_inside_a_leftover_folder_is_left_alone(self):
        scenario = Scenario(self)
        agent = CookieAgent(scenario.agent_port)
        self.addCleanup(agent.stop)
        flatpak = os.path.join(os.environ["XDG_RUNTIME_DIR"], ".flatpak")

        def leftover(n, *parts):
            return os.path.join(flatpak, f"webkit-{STALE_PID}-{n}", *parts)

        def mount(*args):
            subprocess.run(["mount", *args], check=True)
            self.addCleanup(lambda: subprocess.run(["umount", "-l", args[-1]]))

        for n in range(4):
            os.makedirs(leftover(n), exist_ok=True)
            open(leftover(n, "bwrapinfo.json"), "w").close()
        # A tmpfs at a leftover's name; a bind mount of a folder on the same file system (same
        # device, another mount); a tmpfs inside a leftover, beside files that are leftovers.
        mount("-t", "tmpfs", "tmpfs", leftover(1))
        source = scenario.path("bound")
        os.makedirs(source)
        mount("--bind", source, leftover(2))
        os.makedirs(leftover(3, "inner"))
        mount("-t", "tmpfs", "tmpfs", leftover(3, "inner"))
        kept = [leftover(1, "kept"), leftover(2, "kept"), leftover(3, "inner", "kept")]
        for path in kept:
            with open(path, "w") as f:
                f.write("not a leftover")

        app = App(scenario)
        self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
        # The cleanup ran: the plain leftover and the leftover files beside the inner mount are gone.
        self.assertTrue(wait_for(lambda: not os.path.exists(leftover(0))), app.log())
        self.assertFalse(os.path.exists(leftover(3, "bwrapinfo.json")))
        for path in kept:
            with open(path) as f:
                self.assertEqual(f.read(), "not a leftover", path)
        self.assertTrue(os.path.exists(os.path.join(source, "kept")))
        for mounted in (leftover(1), leftover(2), leftover(3, "inner")):
            self.assertIn(f"Left {mounted} and what it holds alone", app.log())


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
