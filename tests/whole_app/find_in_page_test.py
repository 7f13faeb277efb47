#!/usr/bin/python3
"""Find in page as a person and a screen reader meet it: Ctrl+F on the agent's page opens the
window's find bar, typing finds and counts, Enter and Shift+Enter step through the matches,
Escape gives the keys back to the page, Escape and Ctrl+G the page leaves alone close and reopen
the bar; a page that takes Ctrl+F keeps it; a new page closes the bar; the built-in page offers
nothing. X11 under openbox, keys from xdotool, the bar read over AT-SPI; runs under
with_display.sh with Debian's python (python3-pyatspi).

    find_in_page_test.py <tidewell-desktop> <stand-ins folder> [unittest arguments]
"""
import json
import subprocess
import sys
import unittest

import accessibility as a11y
import app_harness as h
from app_harness import App, Pages, Scenario, wait_for
from desktop_test import NO_CLI, X11_ENV, keep_screen, main_window, press, wm_state

WORD = "bonfire"
# The word three times, in three cases; nothing else on the page holds it. Each paragraph's
# match starts where the page reports it: "<paragraph id>:<offset>".
FIRST, SECOND, THIRD = "p1:0", "p2:15", "p3:0"
PAGE = """<!DOCTYPE html><title>Transfers</title>
<body style="margin: 0; padding-top: 120px; font: 20px sans-serif">
<p id="p1">bonfire.txt waits for a device</p>
<p id="p2">Second device: Bonfire</p>
<p id="p3">BONFIRE archive, 3 files</p>
<input id="field">
<script>
function report(kind, value) { fetch("/report?" + JSON.stringify({kind: kind, value: value})); }
document.addEventListener("selectionchange", function () {
  var s = getSelection();
  if (s.rangeCount && !s.isCollapsed) {
    var r = s.getRangeAt(0);
    report("selection", r.startContainer.parentNode.id + ":" + r.startOffset);
  }
});
addEventListener("keydown", function (e) {
  report("key", (e.ctrlKey ? "ctrl+" : "") + e.key);
  if (window.ownFind && e.ctrlKey && e.key === "f") { e.preventDefault(); report("own-find", true); }
}, true);
</script>"""


class FindInPage(h.Openbox, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.accessibility = a11y.AccessibilityBus()
        except Exception:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.accessibility.stop()
        super().tearDownClass()

    def setUp(self):
        self.scenario = Scenario(self)

    # --- the program and its page ------------------------------------------------------------

    def launch(self, page=None):
        """The program, on the agent's page when one is given, else left on its splash page."""
        self.pages = None
        if page is not None:
            self.pages = Pages(self.scenario.agent_port, {"/": page})
            self.addCleanup(self.pages.stop)
        app = App(self.scenario, env=dict(X11_ENV, **a11y.APP_ENV))
        self.window = main_window(app)
        self.assertTrue(wait_for(lambda: wm_state(self.window) == "Normal", timeout=30), app.log())
        if page is not None:
            self.assertTrue(app.wait_event("navigate-agent-ui"), app.log())
            self.assertTrue(wait_for(lambda: app.location() == f"http://localhost:{self.scenario.agent_port}/"))
            self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.readyState") == "complete"))
        self.accessible = wait_for(lambda: a11y.application(app.process.pid), timeout=30)
        self.assertIsNotNone(self.accessible, "the program is not on the accessibility bus")
        return app

    def reports(self, kind):
        found = []
        for path in self.pages.seen("/report?"):
            report = json.loads(path[len("/report?"):])
            if report["kind"] == kind:
                found.append(report["value"])
        return found

    def selection(self):
        """Where the page says its selection starts, last reported."""
        selections = self.reports("selection")
        return selections[-1] if selections else None

    def assert_page_hears(self, key):
        """A key typed now reaches the page's own listener."""
        press(self.window, key)
        self.assertTrue(wait_for(lambda: key in self.reports("key"), timeout=20), self.reports("key"))

    # --- the bar, as a screen reader reads it -------------------------------------------------

    def entry(self):
        return a11y.named(self.accessible, "Find in page")

    def bar_showing(self):
        entry = self.entry()
        return entry is not None and a11y.is_showing(entry)

    def open_bar(self):
        press(self.window, "ctrl+f")
        self.assertTrue(wait_for(self.bar_showing, timeout=20), "Ctrl+F showed no find bar")
        entry = self.entry()
        self.assertTrue(wait_for(lambda: a11y.is_focused(entry), timeout=10), "the find entry has no focus")
        return entry

    def count(self, entry):
        """The match count as a screen reader has it: the label that describes the entry, and the
        entry's description; None while the two differ."""
        described = a11y.described_by(entry)
        description = a11y.fresh(entry).description or ""
        return description if described == [description] else None

    def assert_count(self, entry, text):
        self.assertTrue(wait_for(lambda: self.count(entry) == text, timeout=20),
                        f"{a11y.text_of(entry)!r}: {a11y.described_by(entry)} / {a11y.fresh(entry).description!r}")

    # --- the tests ----------------------------------------------------------------------------

    def test_ctrl_f_finds_counts_and_steps_through_the_matches_and_escape_gives_the_page_its_keys(self):
        app = self.launch(PAGE)
        entry = self.open_bar()
        xdotool_type(self.window, WORD)
        self.assertTrue(wait_for(lambda: a11y.text_of(entry) == WORD, timeout=10), a11y.text_of(entry))
        self.assert_count(entry, "3 matches")
        self.assertTrue(wait_for(lambda: self.selection() == FIRST, timeout=20), self.reports("selection"))
        keep_screen("find-bar.png")
        # The page heard Ctrl+F first; what is typed in the bar is the window's, not the page's.
        self.assertIn("ctrl+f", self.reports("key"))
        self.assertEqual([k for k in self.reports("key") if len(k) == 1], [], self.reports("key"))
        # Below the title strip, clear of the window buttons.
        self.assertGreaterEqual(a11y.top(entry), a11y.bottom(a11y.named(self.accessible, "Close", a11y.PUSH_BUTTON)))

        for key, where in (("Return", SECOND), ("Return", THIRD), ("Return", FIRST),  # wraps around
                           ("shift+Return", THIRD), ("shift+Return", SECOND),
                           ("ctrl+g", THIRD), ("ctrl+shift+g", SECOND)):
            with self.subTest(key=key):
                press(self.window, key)
                self.assertTrue(wait_for(lambda: self.selection() == where, timeout=20),
                                f"{key}: {self.reports('selection')}")
        for button, where in (("Next match", THIRD), ("Previous match", SECOND)):
            with self.subTest(button=button):
                found = a11y.named(self.accessible, button, a11y.PUSH_BUTTON)
                self.assertIsNotNone(found, f"no button named {button!r}")
                self.assertTrue(a11y.press_button(found))
                self.assertTrue(wait_for(lambda: self.selection() == where, timeout=20),
                                f"{button}: {self.reports('selection')}")

        press(self.window, "Escape")
        self.assertTrue(wait_for(lambda: not self.bar_showing(), timeout=20), "Escape left the bar open")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.hasFocus()"), timeout=20),
                        "the page did not get the focus back")
        self.assert_page_hears("x")
        # Tab goes on from the match to the page's text field, and typing fills it.
        press(self.window, "Tab", "o", "k")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.getElementById('field').value") == "ok",
                                 timeout=20), app.inspector().evaluate("document.getElementById('field').value"))

    def test_the_count_follows_the_text_and_the_close_button_gives_the_page_its_keys(self):
        app = self.launch(PAGE)
        entry = self.open_bar()
        for text, count in (("zebra", "No matches"), ("device", "2 matches"), ("ARCHIVE", "1 match"),
                            ("", ""), ("Bonfire", "3 matches")):
            with self.subTest(text=text):
                # Ctrl+F again selects the entry's text, so what is typed next replaces it.
                press(self.window, "ctrl+f", "BackSpace")
                if text:
                    xdotool_type(self.window, text)
                self.assert_count(entry, count)
        self.assertTrue(a11y.press_button(a11y.named(self.accessible, "Close find bar", a11y.PUSH_BUTTON)))
        self.assertTrue(wait_for(lambda: not self.bar_showing(), timeout=20), "the close button left the bar open")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.hasFocus()"), timeout=20))
        self.assert_page_hears("x")

    def test_a_page_that_takes_ctrl_f_keeps_it_until_it_lets_it_go(self):
        app = self.launch(PAGE)
        app.inspector().evaluate("window.ownFind = true")
        press(self.window, "ctrl+f")
        self.assertTrue(wait_for(lambda: self.reports("own-find"), timeout=20), self.reports("key"))
        # The window settles a key the page left alone before it hands the page the next one:
        # once the next key is heard, Ctrl+F has been decided.
        self.assert_page_hears("z")
        self.assertFalse(self.bar_showing(), "the page took Ctrl+F and the bar opened all the same")
        app.inspector().evaluate("window.ownFind = false")
        self.open_bar()

    def test_the_bar_reopens_with_its_text_counted_afresh_and_escape_and_ctrl_g_from_the_page_work_it(self):
        app = self.launch(PAGE)
        entry = self.open_bar()
        xdotool_type(self.window, WORD)
        self.assertTrue(wait_for(lambda: self.selection() == FIRST, timeout=20), self.reports("selection"))
        # F6 to the title bar's buttons, F6 again to the page; the bar stays open.
        press(self.window, "F6", "F6")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("document.hasFocus()"), timeout=20))
        self.assertTrue(self.bar_showing())
        # Escape the page leaves alone closes the bar.
        press(self.window, "Escape")
        self.assertTrue(wait_for(lambda: not self.bar_showing(), timeout=20), "Escape on the page left the bar open")
        self.assertIn("Escape", self.reports("key"))

        # The page lists one more file while the bar is closed; Ctrl+F brings the bar back with
        # its text, counted again, and no other match chosen until the person steps on.
        app.inspector().evaluate("document.body.insertAdjacentHTML('beforeend', '<p id=\"p4\">bonfire.log</p>'); true")
        press(self.window, "ctrl+f")
        self.assertTrue(wait_for(self.bar_showing, timeout=20), "Ctrl+F did not bring the bar back")
        self.assertEqual(a11y.text_of(entry), WORD)
        self.assert_count(entry, "4 matches")
        self.assertEqual(self.selection(), FIRST)

        # Ctrl+G and Ctrl+Shift+G on the page reopen it one match on and one match back.
        # The page hears each first (Shift makes the key "G").
        for key, heard, where in (("ctrl+g", "ctrl+g", SECOND), ("ctrl+shift+g", "ctrl+G", FIRST)):
            with self.subTest(key=key):
                press(self.window, "Escape")
                self.assertTrue(wait_for(lambda: not self.bar_showing(), timeout=20))
                press(self.window, key)
                self.assertTrue(wait_for(self.bar_showing, timeout=20), f"{key} showed no find bar")
                self.assertTrue(wait_for(lambda: self.selection() == where, timeout=20),
                                f"{key}: {self.reports('selection')}")
                self.assertIn(heard, self.reports("key"))

    def test_a_new_page_closes_the_bar(self):
        app = self.launch(PAGE)
        entry = self.open_bar()
        xdotool_type(self.window, WORD)
        self.assert_count(entry, "3 matches")
        app.inspector().evaluate("window.__before = true")
        press(self.window, "ctrl+r")
        self.assertTrue(wait_for(lambda: app.inspector().evaluate(
            "window.__before === undefined && document.readyState === 'complete'"), timeout=30))
        self.assertTrue(wait_for(lambda: not self.bar_showing(), timeout=20), "the new page kept the bar")
        self.assert_page_hears("y")

    def test_the_built_in_page_offers_no_find_bar(self):
        app = self.launch()
        self.assertTrue(wait_for(lambda: app.status_text() == NO_CLI, timeout=30), app.status_text())
        page = app.inspector()
        page.evaluate("window.__keys = []; addEventListener('keydown', function (e) { __keys.push(e.key); }); true")
        press(self.window, "ctrl+f", "z")
        self.assertTrue(wait_for(lambda: "z" in page.evaluate("__keys"), timeout=20),
                        f"the page never heard z (a find bar took it?): {page.evaluate('__keys')}")
        self.assertIn("f", page.evaluate("__keys"))
        self.assertFalse(self.bar_showing(), "Ctrl+F opened a find bar on the built-in page")


def xdotool_type(window, text):
    """Typed as a person types it into the focused window."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
    subprocess.run(["xdotool", "type", "--delay", "60", "--clearmodifiers", text], check=True)


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
