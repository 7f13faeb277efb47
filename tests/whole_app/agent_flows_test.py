#!/usr/bin/env python3
"""The real program from launch to the agent's web interface, through each start-up path, and
its watch over the agent afterwards. Runs under with_display.sh (own X server, session bus and,
as root, a throwaway overlay root where /usr/bin/plutil and /Library/LaunchDaemons may exist).

    agent_flows_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]

What the page shows is read back through WebKit's remote inspector; the order of events through
the recorder file; what the program ran through the stand-ins' call log.
"""
import http.server
import os
import socket
import sys
import threading
import time
import unittest

import app_harness as h
from app_harness import App, Scenario, SilentPort, wait_for
from webkit_remote_page import StatusWatch

STARTING = "Starting Tidewell..."
CONNECTING = "Connecting to Tidewell service..."
NOT_INSTALLED = "Tidewell background service is not installed."
NO_CLI = ("Tidewell background service is not installed and the tidewell CLI was not found. "
          "Reinstall the app.")
INSTALLING = "Installing Tidewell service (administrator prompt)..."
WAITING_FOR_SERVICE = "Waiting for Tidewell service..."
SKIPPED = ("Service install skipped. Tidewell can't run without its background service \u2014 "
           "restart the app to try again.")
INSTALL_FAILED = "Service install failed or was cancelled. Restart the app to try again."
NOT_RESPONDING = ("Service installed but not responding \u2014 check "
                  "/Library/Application Support/tidewell/supervisor.log")
DEV_STARTING = "Starting supervisor (dev mode)..."
DEV_WAITING = "Waiting for agent..."
DEV_NO_CLI = "tidewell CLI not found (dev spawn mode)"
STALLED_PAGE = "Tidewell service is running, but its page does not load. Retrying..."

CONSENT_QUESTION = ("Tidewell runs a background service so transfers keep working before login and for every "
                    "user on this machine. Install it now? (administrator password required)")
INSTALL_PROMPT = "Tidewell needs to install its background service."
CHANNEL_API_URL = "https://channel.tidewell.app"

STATUS = "status-updated"
NAVIGATE = "navigate-agent-ui"
OVERLAY = "show-reconnect-overlay"
RECOVER = "recover-reload-agent-ui"

# After the last expected event: long enough for a stray extra one to show up.
SETTLE = 1.5


def shown(texts):
    """The status texts after the page's own starting text."""
    texts = list(texts)
    while texts and texts[0] == STARTING:
        texts.pop(0)
    return texts


def service_calls(scenario):
    """Calls of the programs that check, ask about, install or run the service."""
    return scenario.standin_calls("plutil", "launchctl", "osascript", "tidewell")


def programs(calls):
    return [c["program"] for c in calls]


class FlowCase(unittest.TestCase):
    def require_private_root(self):
        if not h.in_private_root():
            self.skipTest("needs the private overlay root (run as root through with_display.sh)")
        h.install_plutil_standin()

    def assert_no_helper_in_fixed_places(self):
        present = [p for p in h.HELPER_FIXED_PATHS if os.path.exists(p)]
        self.assertEqual(present, [], "a helper on this machine would be found by every launch")

    def launch_held(self, scenario, **kwargs):
        """Starts the program with its agent port held silent, so the first status stays on the
        page until the test has started watching it; then lets the flow go on."""
        gate = SilentPort(scenario.agent_port)
        self.addCleanup(gate.release)
        app = App(scenario, **kwargs)
        watch = StatusWatch(app.inspector())
        self.assertTrue(wait_for(lambda: CONNECTING in watch.texts(), timeout=20), watch.texts())
        gate.release()
        return app, watch

    def wait_for_texts(self, watch, count, timeout):
        wait_for(lambda: len(shown(watch.texts())) >= count, timeout=timeout)

    def assert_flow(self, app, watch, texts, navigates, timeout=30.0):
        """Waits for the start-up flow to end and checks what it showed and recorded."""
        expected = [STATUS] * len(texts) + ([NAVIGATE] if navigates else [])
        wait_for(lambda: app.startup_events() == expected, timeout=timeout)
        if not navigates:
            self.wait_for_texts(watch, len(texts), timeout=10)
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), expected, app.log())
        self.assertEqual(shown(watch.texts()), texts)


class StartupFlows(FlowCase):
    def setUp(self):
        self.assert_no_helper_in_fixed_places()

    def test_a_running_agent_is_shown_without_any_service_check(self):
        scenario = Scenario(self)
        scenario.start_dev_agent()
        # A helper is at hand, so only the running agent explains why nothing is installed.
        app = App(scenario, helper="standin")
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), [STATUS, NAVIGATE])
        self.assertEqual(service_calls(scenario), [])
        self.assertEqual(scenario.agent().loaded_count(), 1)

    def test_development_mode_starts_the_shipped_helper_and_shows_its_agent(self):
        scenario = Scenario(self)
        app = App(scenario, helper="shipped", env={"TIDEWELL_DESKTOP_SPAWN_SUPERVISOR": "1"})
        self.assertTrue(app.wait_event(NAVIGATE, timeout=40), app.log())
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        helper = os.path.join(os.path.dirname(h.APP), "bin", "tidewell")
        self.assertIn(f"Dev spawn: {helper} service run", app.log())
        listening = [e for e in h.read_json_lines(scenario.agent_log) if e["event"] == "listening"]
        self.assertEqual([e["port"] for e in listening], [scenario.agent_port])
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), [STATUS, STATUS, NAVIGATE])
        self.assertEqual(service_calls(scenario), [])

        # The agent UI's own Quit button ends the program through quit_app; the supervisor is
        # not the program's to stop.
        # Clicked a moment after the evaluation has answered: the program may be gone at once.
        app.inspector().evaluate("setTimeout(function () { document.getElementById('quit-button').click(); }, 100)")
        self.assertEqual(app.wait_exit(15), 0, app.log())
        self.assertTrue(scenario.agent().answers(), "the agent ended with the program")

    def test_development_mode_with_an_empty_switch_runs_the_helper_and_waits_for_its_agent(self):
        scenario = Scenario(self)
        release = scenario.path("release-agent")
        # The helper's supervisor brings the agent up only when the test says so.
        run_agent = f'while [ ! -e "{release}" ]; do sleep 0.05; done; exec "{h.dev_agent_program()}"'
        app = App(scenario, helper="standin",
                  env={"TIDEWELL_DESKTOP_SPAWN_SUPERVISOR": "", "TW_TIDEWELL_SERVICE_RUN_EXEC": run_agent})
        watch = StatusWatch(app.inspector())
        self.assertTrue(wait_for(lambda: watch.texts()[-1] == DEV_WAITING), watch.texts())
        texts = shown(watch.texts())
        self.assertEqual(texts, [DEV_STARTING, DEV_WAITING][-len(texts):])

        runs = scenario.standin_calls("tidewell")
        self.assertEqual([c["args"] for c in runs], [["service", "run"]])
        self.assertEqual(runs[0]["argv0"], app.helper)
        self.assertEqual(runs[0]["stdio"], ["/dev/null"] * 3)
        self.assertFalse(runs[0]["elevated"])
        self.assertIn(f"Dev spawn: {app.helper} service run", app.log())

        open(release, "w").close()
        self.assertTrue(app.wait_event(NAVIGATE, timeout=40), app.log())
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), [STATUS, STATUS, NAVIGATE])
        self.assertEqual(programs(service_calls(scenario)), ["tidewell"])

    def test_development_mode_without_a_helper_shows_the_failure_and_starts_nothing(self):
        scenario = Scenario(self)
        app = App(scenario, env={"TIDEWELL_DESKTOP_SPAWN_SUPERVISOR": "1"})
        self.assertTrue(wait_for(lambda: app.status_text() == DEV_NO_CLI, timeout=30), app.log())
        time.sleep(SETTLE)
        self.assertEqual(app.startup_events(), [STATUS])
        self.assertEqual(app.status_text(), DEV_NO_CLI)
        self.assertEqual(service_calls(scenario), [])
        self.assertNotIn("Dev spawn", app.log())
        self.assertFalse(scenario.agent().answers())

    def test_no_helper_ends_at_the_missing_service(self):
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario)
        self.assert_flow(app, watch, [CONNECTING, NO_CLI], navigates=False)
        self.assertEqual(service_calls(scenario), [])

    def test_declined_consent_installs_nothing(self):
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario, helper="standin", env={"TW_OSASCRIPT_BUTTON": "Not Now"})
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, SKIPPED], navigates=False)
        calls = service_calls(scenario)
        self.assertEqual(programs(calls), ["osascript"])
        dialog = calls[0]["script"]
        self.assertEqual(dialog["kind"], "dialog")
        self.assertEqual(dialog["text"], CONSENT_QUESTION)
        self.assertEqual(dialog["buttons"], ["Not Now", "Install"])
        self.assertEqual(dialog["default_button"], "Install")

    def test_cancelled_authentication_fails_the_install(self):
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario, helper="standin",
                                      env={"TW_OSASCRIPT_BUTTON": "Install", "TW_OSASCRIPT_AUTH": "cancel"})
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, INSTALLING, INSTALL_FAILED], navigates=False)
        calls = service_calls(scenario)
        self.assertEqual(programs(calls), ["osascript", "osascript"])
        self.assertEqual(calls[0]["script"]["kind"], "dialog")
        self.assert_install_request(calls[1], app.helper)

    def test_consent_and_a_successful_install_lead_to_the_agent(self):
        self.require_private_root()
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario, helper="standin", env={
            "TW_OSASCRIPT_BUTTON": "Install",
            "TW_TIDEWELL_INSTALL_RUNS_SERVICE": "1",
            "TW_TIDEWELL_SERVICE_RUN_EXEC": f'exec "{h.dev_agent_program()}"',
        })
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, INSTALLING, WAITING_FOR_SERVICE], navigates=True)
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        self.assertTrue(os.path.isfile(h.PLIST))

        calls = service_calls(scenario)
        self.assertEqual(calls[0]["script"]["kind"], "dialog")
        self.assert_install_request(calls[1], app.helper)
        install = [c for c in calls if c["program"] == "tidewell" and c["args"][:2] == ["service", "install"]]
        self.assertEqual(len(install), 1)
        self.assertEqual(install[0]["args"], ["service", "install", "--channel-api-url", CHANNEL_API_URL])
        self.assertTrue(install[0]["elevated"])
        # The install is confirmed by the service check, once, after the helper succeeded.
        checks = [c for c in calls if c["program"] in ("plutil", "launchctl")]
        self.assertEqual([c["args"] for c in checks], [
            ["-extract", "ProgramArguments.0", "raw", "-o", "-", h.PLIST],
            ["print", f"system/{h.SERVICE_LABEL}"],
            ["print-disabled", "system"],
        ])
        self.assertLess(calls.index(install[0]), calls.index(checks[0]))

    def test_an_installed_service_is_waited_for_without_asking(self):
        self.require_private_root()
        scenario = Scenario(self)
        helper = App.place_helper(scenario.path("service", "tidewell"))
        scenario.install_service_beforehand(helper)
        app, watch = self.launch_held(scenario, helper="standin")
        self.assertTrue(wait_for(lambda: watch.texts()[-1] == WAITING_FOR_SERVICE, timeout=30), watch.texts())
        scenario.start_dev_agent()
        self.assert_flow(app, watch, [CONNECTING, WAITING_FOR_SERVICE], navigates=True)
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual([(c["program"], c["args"]) for c in service_calls(scenario)], [
            ("plutil", ["-extract", "ProgramArguments.0", "raw", "-o", "-", h.PLIST]),
            ("launchctl", ["print", f"system/{h.SERVICE_LABEL}"]),
            ("launchctl", ["print-disabled", "system"]),
        ])

    def assert_install_request(self, call, helper):
        script = call["script"]
        self.assertEqual(script["kind"], "shell")
        self.assertTrue(script["administrator"])
        self.assertEqual(script["prompt"], INSTALL_PROMPT)
        self.assertEqual(script["command"], f"'{helper}' service install --channel-api-url {CHANNEL_API_URL}")


class SilentServiceAfterInstall(FlowCase):
    """Waits out the full 120-request service wait: run once."""

    def test_an_installed_service_that_never_answers_ends_in_its_failure_text(self):
        self.require_private_root()
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario, helper="standin", env={"TW_OSASCRIPT_BUTTON": "Install"})
        self.assertTrue(wait_for(lambda: watch.texts()[-1] == WAITING_FOR_SERVICE, timeout=30), watch.texts())
        self.assert_flow(app, watch, [CONNECTING, NOT_INSTALLED, INSTALLING, WAITING_FOR_SERVICE, NOT_RESPONDING],
                         navigates=False, timeout=200)
        # The health monitor failed all along too, but lays no overlay over the splash page:
        # its status line says what is wrong.
        self.assertEqual(app.health_events(), [])
        self.assertEqual(app.inspector().evaluate(
            "document.getElementById('tw-splash').getAttribute('aria-hidden') + ' ' + "
            "(document.getElementById('tw-reconnect') !== null)"), "null false")
        self.assertEqual(app.status_text(), NOT_RESPONDING)


class ClosingPort(SilentPort):
    """Accepts each connection on a port and closes it at once, counting them: every request the
    program sends there fails without a wait."""

    def __init__(self, port):
        super().__init__(port)
        self.count = 0
        self.lock = threading.Lock()
        for s in self.sockets:
            threading.Thread(target=self.serve, args=(s,), daemon=True).start()

    def serve(self, s):
        while True:
            try:
                connection, _ = s.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
            connection.close()

    def connections(self):
        with self.lock:
            return self.count


class LateAgent(FlowCase):
    """An agent that comes up after the start-up flow has given up, and one that never does."""

    def test_an_agent_answering_after_the_start_up_failure_is_shown_within_one_interval(self):
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario)
        self.assert_flow(app, watch, [CONNECTING, NO_CLI], navigates=False)
        # About ten seconds after launch, long after the start-up probe gave up.
        scenario.start_dev_agent()
        answered = time.monotonic()
        self.assertTrue(app.wait_event(RECOVER, timeout=30), app.log())
        # The monitor checks the built-in page every interval (5 s); the initial delay (20 s)
        # would have put the first check 25 s after launch.
        # Margin for a loaded machine; the old wait was 15 s or more here.
        self.assertLess(time.monotonic() - answered, 12, "not shown within one health interval")
        self.assertTrue(wait_for(lambda: scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        time.sleep(SETTLE)
        self.assertEqual(app.health_events(), [RECOVER])
        self.assertEqual(app.startup_events(), [STATUS, STATUS])

    def test_without_an_agent_the_start_up_failure_stays_on_screen(self):
        scenario = Scenario(self)
        app, watch = self.launch_held(scenario)
        port = ClosingPort(scenario.agent_port)
        self.addCleanup(port.release)
        self.assert_flow(app, watch, [CONNECTING, NO_CLI], navigates=False)
        # Past the monitor's first checks of an agent page (25 and 30 s after launch): a check
        # every 5 s, seven of them.
        checks = port.connections() + 7
        self.assertTrue(wait_for(lambda: port.connections() >= checks, timeout=90), port.connections())
        time.sleep(SETTLE)
        self.assertEqual(app.health_events(), [])
        self.assertEqual(app.status_text(), NO_CLI)
        self.assertFalse(app.inspector().evaluate("document.getElementById('tw-reconnect') !== null"))
        self.assertEqual(shown(watch.texts()), [CONNECTING, NO_CLI])


class StatusOnlyAgent:
    """Something on the agent port that answers the status request and holds every request for
    the page without an answer, until told to serve the page (held ones get it then too)."""

    PAGE = b"<!DOCTYPE html><title>agent page</title>"

    def __init__(self, port):
        self.lock = threading.Lock()
        self.serving = threading.Event()
        self.page_requests = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/api/status":
                    self.send_response(200)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                with owner.lock:
                    owner.page_requests += 1
                # Held while the client waits; a client that gives up leaves a broken pipe.
                while not owner.serving.wait(0.2):
                    if owner.stopped:
                        return
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(owner.PAGE)))
                    self.end_headers()
                    self.wfile.write(owner.PAGE)
                except OSError:
                    pass

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        self.stopped = False
        self.server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def requests(self):
        with self.lock:
            return self.page_requests

    def serve_page(self):
        self.serving.set()

    def stop(self):
        self.stopped = True
        self.server.shutdown()
        self.server.server_close()


class StalledAgentPage(unittest.TestCase):
    """An agent (or a port squatter) whose status answers while its page never does."""

    def test_the_built_in_page_says_so_and_the_health_monitor_tries_again(self):
        scenario = Scenario(self)
        agent = StatusOnlyAgent(scenario.agent_port)
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        # Asked for, then again three times (kStalledLoadRetries) 15 s apart (kStalledLoadLimit),
        # then given up: the built-in page comes back with a status line that says what is wrong.
        self.assertTrue(wait_for(lambda: app.status_text() == STALLED_PAGE, timeout=150),
                        (agent.requests(), app.log()))
        # The health monitor's next answered check may already have asked once more: that load
        # is held like the others, with the status line still on screen.
        self.assertIn(agent.requests(), (4, 5))
        self.assertTrue(app.location().startswith("tidewell://localhost/"), app.location())
        # The agent serves its page from now on: the health monitor's next answer loads it.
        agent.serve_page()
        self.assertTrue(app.wait_event(RECOVER, timeout=30), app.log())
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.title") == "agent page", timeout=30),
                        app.log())
        self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
        self.assertEqual(app.startup_events(), [STATUS, NAVIGATE])


class AskingAgent:
    """An agent whose page asks "leave this page?" once used (beforeunload) and whose status
    fails while the test says so."""

    PAGE = b"""<!DOCTYPE html><title>asking</title>
<body style="margin:0"><div id="all" style="position:fixed;inset:0"></div><script>
window.used = false;
addEventListener("click", function (e) { if (e.isTrusted) window.used = true; });
addEventListener("beforeunload", function (e) { e.preventDefault(); e.returnValue = "Unsaved changes"; });
</script></body>"""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.failing = False
        self.page_loads = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with owner.lock:
                    failing = owner.failing
                    if self.path == "/":
                        owner.page_loads += 1
                if self.path == "/api/status":
                    self.send_response(503 if failing else 200)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(owner.PAGE)))
                self.end_headers()
                self.wfile.write(owner.PAGE)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

        self.server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def fail(self, failing):
        with self.lock:
            self.failing = failing

    def loads(self):
        with self.lock:
            return self.page_loads

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class AgentBackOverAnAskingPage(unittest.TestCase):
    def test_the_reload_when_the_agent_is_back_does_not_ask_to_stay(self):
        scenario = Scenario(self)
        agent = AskingAgent(scenario.agent_port)
        self.addCleanup(agent.stop)
        app = App(scenario)
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.title") == "asking"), app.log())
        # A person clicks into the page: from now on WebKit would ask before it is left.
        window = wait_for(app.windows)
        self.assertTrue(window, "the window was never shown")
        geometry = dict(line.split("=") for line in h.xdotool("getwindowgeometry", "--shell", window[0]))
        h.xdotool("mousemove", str(int(geometry["X"]) + int(geometry["WIDTH"]) // 2),
                  str(int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2), "click", "1")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("window.used") is True, timeout=10),
                        "the click did not reach the page")
        agent.fail(True)
        self.assertTrue(app.wait_event(OVERLAY, timeout=60), app.log())
        agent.fail(False)
        self.assertTrue(app.wait_event(RECOVER, timeout=30), app.log())
        # The page is loaded again, not held by a question nobody sees coming.
        self.assertTrue(wait_for(lambda: agent.loads() == 2, timeout=30), agent.loads())
        self.assertTrue(wait_for(lambda: app.inspector().evaluate(
            "document.title + ' ' + window.used + ' ' + (document.getElementById('tw-reconnect') === null)")
            == "asking false true", timeout=30))


class AgentLossAndRecovery(unittest.TestCase):
    """The health monitor against an agent that fails on request, over several losses."""

    def test_each_loss_shows_the_overlay_once_and_each_recovery_reloads_once(self):
        scenario = Scenario(self)
        scenario.start_dev_agent()
        agent = scenario.agent()
        app = App(scenario)
        self.assertTrue(app.wait_event(NAVIGATE), app.log())
        self.assertTrue(wait_for(lambda: agent.loaded_count() == 1), "the agent UI did not load")
        checks_at_start = agent.status_requests()[0]

        def wait_checks(more, timeout=30):
            target = agent.status_requests()[0] + more
            self.assertTrue(wait_for(lambda: agent.status_requests()[0] >= target, timeout=timeout),
                            "the health monitor stopped checking")

        def overlay_shown():
            return app.inspector().evaluate("document.getElementById('tw-reconnect') !== null")

        # The monitor's first check comes about 25 s after launch. One failed check alone
        # changes nothing.
        agent.fail_for(3600)
        wait_checks(1, timeout=60)
        self.assertEqual(agent.status_requests(), (checks_at_start + 1, 1))
        agent.fail_for(0)
        # The monitor checks one at a time: once the next request arrives, the answer to the
        # one before has been acted on.
        wait_checks(2)
        self.assertEqual(app.health_events(), [])

        expected = []
        for loss in range(3):
            agent.fail_for(3600)
            wait_checks(2)
            self.assertTrue(app.wait_event(OVERLAY, count=loss + 1, timeout=5), app.log())
            expected.append(OVERLAY)
            self.assertTrue(overlay_shown(), "no overlay over the agent UI")
            self.assertEqual(app.location(), f"http://localhost:{scenario.agent_port}/")
            if loss == 0:
                # Failing on: no second overlay for the same loss (two more failed checks, the
                # first of them acted on by the time the second arrives).
                wait_checks(2)
                self.assertEqual(app.health_events(), expected)
            agent.fail_for(0)
            self.assertTrue(app.wait_event(RECOVER, count=loss + 1, timeout=15), app.log())
            expected.append(RECOVER)
            self.assertTrue(wait_for(lambda: agent.loaded_count() == loss + 2), "the agent UI was not reloaded")
            self.assertTrue(wait_for(lambda: not overlay_shown(), timeout=10), "the overlay stayed")
            self.assertEqual(app.health_events(), expected)

        time.sleep(SETTLE)
        self.assertEqual(app.health_events(), [OVERLAY, RECOVER] * 3)
        self.assertEqual(app.startup_events(), [STATUS, NAVIGATE])
        self.assertEqual(agent.loaded_count(), 4)


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
