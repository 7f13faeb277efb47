#!/usr/bin/env python3
"""The main window as a person meets it: the overlay title bar on X11 without and with a window
manager (openbox) and on Wayland (a headless weston), the page's language from the locale, and
the setup hook's own paths. Runs under with_display.sh.

    window_test.py <tidewell-desktop> <stand-ins folder> <variant program> <test class> [unittest arguments]

The variant program is the same program with another main window (manifest_variant_main.cpp).
What the window shows is read from screenshots of it; what the page holds through WebKit's
remote inspector. Screenshots of each context are kept in $TIDEWELL_TEST_ARTEFACTS.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

import app_harness as h
from app_harness import App, Openbox, Scenario, SilentPort, artefact, wait_for
from webkit_remote_page import StatusWatch

VARIANT = ""

STARTING = "Starting Tidewell..."
CONNECTING = "Connecting to Tidewell service..."
NO_CLI = ("Tidewell background service is not installed and the tidewell CLI was not found. "
          "Reinstall the app.")
STATUS = "status-updated"
NAVIGATE = "navigate-agent-ui"
OVERLAY = "show-reconnect-overlay"

PAGE_BACKGROUND = (0x0a, 0x0a, 0x12)
MARKER = (0xff, 0x80, 0x00)  # painted over the page to tell it from anything else dark
# The window buttons (and, with no tray host, the menu button) sit at the right end of the
# strip, within this many pixels.
BUTTONS_WIDTH = 200
SETTLE = 1.0

HOOK_EVENTS = ("app-started", "tray-created", "window-ready", "window-started-visible", "window-started-hidden",
               "window-started-visible-unexpectedly")


# --- pictures -------------------------------------------------------------------------------

class Picture:
    """An image's pixels, read through ImageMagick."""

    def __init__(self, path):
        self.path = path
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        # P6, width, height, maximum, one whitespace, then the pixels.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def find(self, colour):
        """(left, top, width, height) of the pixels of exactly this colour, or None."""
        xs, ys = [], []
        for y in range(0, self.height, 2):
            row = self.pixels[y * self.width * 3:(y + 1) * self.width * 3]
            at = row.find(bytes(colour))
            while at != -1:
                if at % 3 == 0:
                    xs.append(at // 3)
                    ys.append(y)
                at = row.find(bytes(colour), at + 1)
        if not xs:
            return None
        # Sampled every other row: the edges are refined on the full picture.
        left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
        while top > 0 and self.pixel(left + (right - left) // 2, top - 1) == colour:
            top -= 1
        while bottom + 1 < self.height and self.pixel(left + (right - left) // 2, bottom + 1) == colour:
            bottom += 1
        return left, top, right - left + 1, bottom - top + 1


def bright(p):
    return min(p) > 200


class Page:
    """Where the page lies in a picture of the window, and what it says about itself."""

    def __init__(self, app):
        self.app = app

    def inner_size(self):
        return tuple(self.app.inspector().evaluate("[innerWidth, innerHeight]"))

    def strip_height(self):
        value = self.app.inspector().evaluate(
            "getComputedStyle(document.documentElement).getPropertyValue('--tidewell-title-bar-height')")
        value = (value or "").strip()
        return int(value[:-2]) if value.endswith("px") and value[:-2].isdigit() else None

    def paint(self, colour):
        css = "#%02x%02x%02x" % colour
        self.app.inspector().evaluate(
            f"document.documentElement.style.background = document.body.style.background = '{css}'")


# --- one display ------------------------------------------------------------------------------

def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


class X11:
    """The test's X server (with_display.sh), with or without openbox."""

    def __init__(self, case, window_manager):
        self.case = case
        self.name = "x11-openbox" if window_manager else "x11-bare"
        self.window_manager = window_manager

    def env(self):
        return {"GDK_BACKEND": "x11", "WAYLAND_DISPLAY": None}

    def visible_window(self, app):
        # GTK names its popups (a button's tooltip under a pointer left there) after the
        # application too: the main window is the largest of them.
        ids = xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), "--name", "^Tidewell$")
        sizes = {}
        for window in ids:
            try:
                _, _, width, height = self.geometry(window)
            except (KeyError, ValueError):  # a popup that went away meanwhile
                continue
            sizes[window] = width * height
        return max(sizes, key=sizes.get) if sizes else None

    def windows(self, app):
        return xdotool("search", "--pid", str(app.process.pid), "--name", "^Tidewell$")

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                             text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def grab_window(self, window, name):
        path = os.path.join(self.case.scenario.dir, name)
        subprocess.run(["import", "-window", window, path], check=True)
        return Picture(path)

    def keep_screen(self, name):
        path = artefact(f"{self.name}-{name}")
        if path:
            subprocess.run(["import", "-window", "root", path], check=True)


class Weston:
    """A headless weston of the test's own, with its screenshooter."""

    def __init__(self, case):
        self.case = case
        self.name = "wayland"
        self.socket = "tw-wayland-" + uuid.uuid4().hex[:8]
        self.log = open(os.path.join(h.scratch_root(), self.socket + ".log"), "w")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={self.socket}",
             "--width=1280", "--height=1024", "--idle-time=0", "--debug"],
            stdout=self.log, stderr=subprocess.STDOUT)
        socket_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], self.socket)
        if not wait_for(lambda: os.path.exists(socket_path), timeout=90):
            self.stop()
            raise RuntimeError("weston did not start")

    def env(self):
        return {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland", "DISPLAY": None}

    def screenshot(self):
        folder = tempfile.mkdtemp(dir=h.scratch_root())
        env = dict(os.environ, WAYLAND_DISPLAY=self.socket)
        subprocess.run(["weston-screenshooter"], cwd=folder, env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = glob.glob(os.path.join(folder, "*.png"))
        assert shots, "the screenshooter saved nothing"
        return Picture(shots[0])

    def keep_screen(self, name):
        path = artefact(f"{self.name}-{name}")
        if path:
            shutil.copy(self.screenshot().path, path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def launch_again(app, *args):
    """A second launch with the same environment: it hands over to the running one."""
    return subprocess.run([app.binary, *args], env=app.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30).returncode


class WindowCase(unittest.TestCase):
    def assert_strip_is_page(self, picture, box, strip, colour):
        """The page's colour all along the top strip but for the window buttons at its right
        end, which lie inside the strip whose height the page was told."""
        left, top, width, _ = box
        self.assertTrue(strip is not None and 24 <= strip <= 96, f"the page was told a strip height of {strip}")
        other = [(x, y, picture.pixel(x, y)) for y in range(top, top + strip, 2)
                 for x in range(left, left + width - BUTTONS_WIDTH, 5) if picture.pixel(x, y) != colour]
        self.assertEqual(other[:5], [], f"{len(other)} pixels of the top strip are not the page")
        buttons = [(x, y) for y in range(top, top + strip) for x in range(left + width - BUTTONS_WIDTH, left + width)
                   if picture.pixel(x, y) != colour]
        self.assertGreater(len(buttons), 300, "no window buttons over the page")
        below = [(x, y) for y in range(top + strip, top + strip + 20)
                 for x in range(left + width - BUTTONS_WIDTH, left + width) if picture.pixel(x, y) != colour]
        self.assertEqual(below[:5], [], "the buttons reach below the strip the page was told about")

    def page_in_window(self, app, window, colour, name="window.png"):
        """The picture of the window once the page's colour is at its top left, and where the
        page lies in it: the page fills the window's content, inside the frame's equal borders."""
        page = Page(app)
        inner_width, inner_height = page.inner_size()
        box = [None]

        def painted():
            picture = self.display.grab_window(window, name)
            left = (picture.width - inner_width) // 2
            top = (picture.height - inner_height) // 2
            box[0] = (picture, (left, top, inner_width, inner_height))
            return picture.pixel(left + 2, top + 2) == colour

        painted_in_time = wait_for(painted, timeout=15, interval=0.3)
        picture, (left, top, _, _) = box[0]
        self.assertTrue(painted_in_time, f"the page's top left corner in the window shows "
                                         f"{picture.pixel(left + 2, top + 2)}, not the page's {colour}")
        return box[0]

    def held_launch(self, **kwargs):
        """The program held on its first status: the agent port accepts and never answers."""
        gate = SilentPort(self.scenario.agent_port)
        self.addCleanup(gate.release)
        app = App(self.scenario, **kwargs)
        watch = StatusWatch(app.inspector())
        self.assertTrue(wait_for(lambda: CONNECTING in watch.texts(), timeout=20), watch.texts())
        return app, watch, gate

    def agent_ui_launch(self, **kwargs):
        self.scenario.start_dev_agent()
        app = App(self.scenario, **kwargs)
        self.assertTrue(app.wait_event(NAVIGATE, timeout=40), app.log())
        self.assertTrue(wait_for(lambda: self.scenario.agent().loaded_count() == 1), "the agent UI did not load")
        self.assertEqual(app.location(), f"http://localhost:{self.scenario.agent_port}/")
        return app


# --- the overlay title bar on X11 -------------------------------------------------------------

class OverlayTitleBar(WindowCase):
    window_manager = False

    def setUp(self):
        self.scenario = Scenario(self)
        self.display = X11(self, self.window_manager)

    def launch_shown(self, **kwargs):
        env = dict(self.display.env(), **kwargs.pop("env", {}))
        app = App(self.scenario, env=env, **kwargs)
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        return app, window

    def button_centres(self, picture, box, strip):
        """Window coordinates of the buttons' icons, left to right."""
        left, top, width, _ = box
        points = [(x, y) for y in range(top, top + strip) for x in range(left + width - BUTTONS_WIDTH, left + width)
                  if bright(picture.pixel(x, y))]
        columns = sorted({x for x, _ in points})
        groups = [[columns[0]]]
        for x in columns[1:]:
            if x - groups[-1][-1] > 6:
                groups.append([])
            groups[-1].append(x)
        middle = top + strip // 2
        return [((g[0] + g[-1]) // 2, middle) for g in groups]

    def test_the_splash_page_fills_the_window_under_the_strip_and_stays_centred(self):
        app, _, gate = self.held_launch(env=self.display.env())
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        page = Page(app)
        self.assertEqual(page.inner_size(), (1000, 700))
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND, "splash.png")
        strip = page.strip_height()
        self.assert_strip_is_page(picture, box, strip, PAGE_BACKGROUND)
        self.display.keep_screen("splash.png")

        # The column is centred in the whole window, the strip included.
        spinner = app.inspector().evaluate(
            "(function(){var r=document.querySelector('.tw-shell-spinner').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2]})()")
        self.assertAlmostEqual(spinner[0], 500, delta=1)
        self.assertTrue(350 - 60 < spinner[1] < 350, spinner)

        # Painted in another colour, the strip follows the page: it is the page.
        page.paint(MARKER)
        picture, box = self.page_in_window(app, window, MARKER, "splash-marked.png")
        self.assert_strip_is_page(picture, box, strip, MARKER)
        gate.release()

    def test_the_agent_ui_extends_under_the_strip_and_knows_its_height(self):
        app = self.agent_ui_launch(env=self.display.env())
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        page = Page(app)
        self.assertEqual(page.inner_size(), (1000, 700))
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND, "agent.png")
        strip = page.strip_height()
        self.assert_strip_is_page(picture, box, strip, PAGE_BACKGROUND)
        self.display.keep_screen("agent-ui.png")
        page.paint(MARKER)
        picture, box = self.page_in_window(app, window, MARKER, "agent-marked.png")
        self.assert_strip_is_page(picture, box, strip, MARKER)

    def test_the_agent_ui_moves_the_window_from_its_drag_area_in_the_strip(self):
        # The strip is the page's: the development agent's page moves the window from it with
        # the start-dragging command, once the pointer has travelled.
        app = self.agent_ui_launch(env=self.display.env())
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        strip = Page(app).strip_height()
        x, y, _, _ = self.display.geometry(window)
        left, top, _, _ = box
        xdotool("mousemove", str(x + left + 300), str(y + top + strip // 2))
        time.sleep(0.3)
        xdotool("mousedown", "1")
        for _ in range(20):
            time.sleep(0.1)
            xdotool("mousemove_relative", "--", "10", "5")
        time.sleep(0.3)
        xdotool("mouseup", "1")

        # The move starts a step or two into the drag, when the page's command arrives.
        def moved():
            dx, dy = self.display.geometry(window)[0] - x, self.display.geometry(window)[1] - y
            return 100 <= dx <= 200 and 50 <= dy <= 100 and abs(dx - 2 * dy) <= 4

        self.assertTrue(wait_for(moved, timeout=5), f"{self.display.geometry(window)[:2]} after a drag from {(x, y)}")


    def test_without_a_compositor_the_frame_takes_the_pages_background(self):
        app, _, gate = self.held_launch(env=self.display.env())
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        page = Page(app)
        for colour in ((0xff, 0xff, 0xff), MARKER, PAGE_BACKGROUND):
            with self.subTest(colour=colour):
                page.paint(colour)
                picture, (left, top, width, height) = self.page_in_window(app, window, colour, "frame.png")
                self.assertGreater(left, 0, "no frame around the page")

                def frame():
                    shot = self.display.grab_window(window, "frame.png")
                    return {shot.pixel(x, y) for x, y in ((0, height // 2), (left + width, height // 2),
                                                          (width // 2, 0), (width // 2, top + height))}

                self.assertTrue(wait_for(lambda: frame() == {colour}, timeout=10), frame())
        gate.release()


class OverlayTitleBarOpenbox(Openbox, OverlayTitleBar):
    window_manager = True

    def test_the_window_cannot_be_made_smaller_than_720x480(self):
        app, window = self.launch_shown()
        page = Page(app)
        self.assertEqual(page.inner_size(), (1000, 700))
        xdotool("windowsize", window, "300", "200")
        self.assertTrue(wait_for(lambda: page.inner_size() == (720, 480), timeout=10), page.inner_size())
        time.sleep(SETTLE)
        self.assertEqual(page.inner_size(), (720, 480))

    def test_the_strip_buttons_and_the_pages_drag_area_maximise_restore_minimise_and_close(self):
        app = self.agent_ui_launch(env=self.display.env())
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        page = Page(app)
        strip = page.strip_height()
        # With no tray host the menu button comes first; the window buttons are the last three.
        minimise, maximise, close = self.button_centres(picture, box, strip)[-3:]
        screen = tuple(int(v) for v in xdotool("getdisplaygeometry"))

        def click(point, repeat=1):
            # Clicks closer together than the double-click time would count as one triple click.
            time.sleep(0.6)
            x, y, _, _ = self.display.geometry(window)
            xdotool("mousemove", str(x + point[0]), str(y + point[1]), "click", "--repeat", str(repeat),
                    "--delay", "80", "1")

        def maximised():
            return page.inner_size() == screen

        click(maximise)
        self.assertTrue(wait_for(maximised, timeout=10), page.inner_size())
        # The buttons keep their place from the right edge.
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND, "maximised.png")
        click(self.button_centres(picture, box, strip)[-2])
        self.assertTrue(wait_for(lambda: page.inner_size() == (1000, 700), timeout=10), page.inner_size())

        # A double click on the page's drag area in the strip maximises and restores, as the
        # page asks (toggleMaximize).
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        click((box[0] + 300, box[1] + strip // 2), repeat=2)
        self.assertTrue(wait_for(maximised, timeout=10), page.inner_size())
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND, "maximised.png")
        click((box[0] + 300, box[1] + strip // 2), repeat=2)
        self.assertTrue(wait_for(lambda: page.inner_size() == (1000, 700), timeout=10), page.inner_size())

        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        click(self.button_centres(picture, box, strip)[-3])
        self.assertTrue(wait_for(lambda: self.display.visible_window(app) is None, timeout=10), "not minimised")
        self.assertTrue(app.alive())
        # Opening the program again brings the same window back.
        self.assertEqual(launch_again(app), 0)
        self.assertEqual(wait_for(lambda: self.display.visible_window(app), timeout=10), window)

        # The last button closes; with no tray host that minimises, and the program goes on.
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        click(self.button_centres(picture, box, strip)[-1])
        self.assertTrue(wait_for(lambda: self.display.visible_window(app) is None, timeout=10), "the window stayed")
        time.sleep(SETTLE + 2)
        self.assertTrue(app.alive())
        self.assertIn(window, self.display.windows(app))


# --- the strip's buttons: the desktop's layout, every theme, the window menu ---------------------

def strip_discs(picture, box, strip, colour):
    """The window buttons in the strip over a page of one colour, left to right: for each, its
    box (left, top, width, height) in the picture and how many of its pixels are bright (the
    symbol). A button is a run of columns with pixels that are not the page's."""
    left, top, width, _ = box
    columns = {}
    for x in range(left, left + width):
        ys = [y for y in range(top, top + strip) if picture.pixel(x, y) != colour]
        if ys:
            columns[x] = ys
    discs, run = [], []
    for x in sorted(columns):
        if run and x - run[-1] > 2:
            discs.append(run)
            run = []
        run.append(x)
    if run:
        discs.append(run)
    found = []
    for run in discs:
        ys = [y for x in run for y in columns[x]]
        x0, y0 = run[0], min(ys)
        w, h_ = run[-1] - x0 + 1, max(ys) - y0 + 1
        symbol = sum(1 for x in run for y in columns[x] if bright(picture.pixel(x, y)))
        found.append(((x0, y0, w, h_), symbol))
    return found


def settings_home(scenario, layout):
    """An XDG config folder whose GTK settings file gives `layout` (None: no file, GTK's default)."""
    folder = scenario.path("config")
    os.makedirs(os.path.join(folder, "gtk-3.0"), exist_ok=True)
    if layout is not None:
        with open(os.path.join(folder, "gtk-3.0", "settings.ini"), "w") as f:
            f.write(f"[Settings]\ngtk-decoration-layout={layout}\n")
    return folder


class StripCase(WindowCase):
    def setUp(self):
        self.scenario = Scenario(self)
        self.display = X11(self, window_manager=True)

    def strip_launch(self, layout=None, theme=None):
        env = dict(self.display.env(), XDG_CONFIG_HOME=settings_home(self.scenario, layout))
        if theme:
            env["GTK_THEME"] = theme
        app = self.agent_ui_launch(env=env)
        window = wait_for(lambda: self.display.visible_window(app), timeout=30)
        self.assertTrue(window, app.log())
        return app, window

    def insets(self, app):
        values = app.inspector().evaluate(
            "(function(){var s=getComputedStyle(document.documentElement);return ['height','left-inset','right-inset']"
            ".map(function(n){return s.getPropertyValue('--tidewell-title-bar-'+n).trim()})})()")
        self.assertTrue(all(v.endswith("px") and v[:-2].isdigit() for v in values), values)
        return tuple(int(v[:-2]) for v in values)

    def painted(self, app, window, name):
        """The window with the page in the marker colour, its page box, and the strip's buttons."""
        Page(app).paint(MARKER)
        picture, box = self.page_in_window(app, window, MARKER, name)
        strip = self.insets(app)[0]
        return picture, box, strip_discs(picture, box, strip, MARKER)

    def assert_round_buttons_inside(self, discs, box, strip, count):
        """`count` buttons, each a whole disc of the same size inside the strip, with its symbol."""
        self.assertEqual(len(discs), count, discs)
        left, top, width, _ = box
        sizes = {d[0][2:] for d in discs}
        for (x, y, w, h_), symbol in discs:
            self.assertTrue(22 <= w <= 28 and abs(w - h_) <= 1, f"a button of {w}x{h_} is no whole disc: {discs}")
            self.assertTrue(y > top and y + h_ < top + strip and x > left and x + w < left + width,
                            f"a button reaches the edge of the strip or the window: {discs}")
            self.assertGreater(symbol, 12, f"a button shows no symbol: {discs}")
        self.assertLessEqual(max(s[0] for s in sizes) - min(s[0] for s in sizes), 1, discs)


class StripLayout(Openbox, StripCase):
    # (gtk-decoration-layout, side of the buttons, how many: the menu button comes too, with no tray host)
    CASES = [
        ("close,minimize,maximize:", "left", 4),
        (":close", "right", 2),
        (None, "right", 4),
    ]

    def test_the_buttons_follow_the_desktops_layout_and_the_page_knows_where_they_are(self):
        for layout, side, count in self.CASES:
            with self.subTest(layout=layout):
                self.scenario = Scenario(self)
                app, window = self.strip_launch(layout)
                strip, left_inset, right_inset = self.insets(app)
                picture, box, discs = self.painted(app, window, "layout.png")
                self.display.keep_screen(f"layout-{side}-{count}.png")
                self.assert_round_buttons_inside(discs, box, strip, count)
                left, top, width, _ = box
                outer = min(d[0][0] for d in discs) - left
                inner_left = max(d[0][0] + d[0][2] for d in discs) - left
                inner_right = width - (min(d[0][0] for d in discs) - left)
                outer_right = width - (max(d[0][0] + d[0][2] for d in discs) - left)
                if side == "left":
                    self.assertEqual(right_inset, 0)
                    self.assertTrue(outer < 20 and abs(left_inset - inner_left) <= 2, (left_inset, discs))
                    beside = left + left_inset + 8
                else:
                    self.assertEqual(left_inset, 0)
                    self.assertTrue(outer_right < 20 and abs(right_inset - inner_right) <= 2, (right_inset, discs))
                    beside = left + width - right_inset - 8
                # The development agent's drag area stops where the buttons begin.
                area = app.inspector().evaluate(
                    "(function(){var r=document.getElementById('drag-area').getBoundingClientRect();"
                    "return [r.left, r.right]})()")
                self.assertEqual(area, [left_inset, width - right_inset])
                # A click on the page just beside the buttons is the page's.
                app.inspector().evaluate("window.__downs = []; addEventListener('mousedown', function (e) {"
                                         " __downs.push([e.clientX, e.clientY]); }, true); true")
                x, y, _, _ = self.display.geometry(window)
                xdotool("mousemove", str(x + beside), str(y + top + strip // 2), "click", "1")
                self.assertTrue(wait_for(lambda: app.inspector().evaluate("__downs.length") == 1, timeout=10),
                                "the click beside the buttons did not reach the page")
                self.assertEqual(app.inspector().evaluate("__downs[0]"), [beside - left, strip // 2])
                app.stop()


class ThemedStrip(Openbox, StripCase):
    """The buttons as each common desktop theme would draw them: the same whole discs with their
    symbols, inside the window, normal and maximised."""
    THEMES = ["Adwaita", "Adwaita-dark", "Breeze", "Breeze-Dark", "Menta", "Greybird", "Yaru", "HighContrast"]

    def test_every_theme_shows_whole_buttons_with_symbols_inside_the_window(self):
        sizes = {}
        for theme in self.THEMES:
            with self.subTest(theme=theme):
                self.scenario = Scenario(self)
                app, window = self.strip_launch(theme=theme)
                strip = self.insets(app)[0]
                page = Page(app)
                shot = self.display.grab_window(window, "theme.png")
                path = artefact(f"title-strip-{theme}.png")
                if path:
                    subprocess.run(["convert", shot.path, "-gravity", "NorthEast", "-crop", "200x48+4+4", "+repage",
                                    path], check=True)
                picture, box, discs = self.painted(app, window, "theme-normal.png")
                self.assert_round_buttons_inside(discs, box, strip, 4)
                sizes[theme] = discs[0][0][2:]
                screen = tuple(int(v) for v in xdotool("getdisplaygeometry"))
                subprocess.run(["wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"], check=True)
                self.assertTrue(wait_for(lambda: page.inner_size() == screen, timeout=15), page.inner_size())
                picture, box, discs = self.painted(app, window, "theme-maximised.png")
                self.assert_round_buttons_inside(discs, box, strip, 4)
                self.assertEqual(discs[0][0][2:], sizes[theme])
                app.stop()
        self.assertEqual(len(set(sizes.values())), 1, sizes)


class WindowMenuCase(StripCase):
    def right_click(self, window, box, y):
        x, top, _, _ = self.display.geometry(window)
        xdotool("mousemove", str(x + box[0] + 300), str(top + box[1] + y), "click", "3")

    def test_a_secondary_click_in_the_strip_opens_the_window_menu_unless_the_page_takes_it(self):
        app, window = self.strip_launch()
        picture, box = self.page_in_window(app, window, PAGE_BACKGROUND)
        strip = self.insets(app)[0]
        before = self.menu_windows(app)
        self.right_click(window, box, strip // 2)
        self.assertTrue(wait_for(lambda: self.menu_windows(app) - before, timeout=10), "no window menu")
        self.display.keep_screen("window-menu.png")
        xdotool("key", "Escape")
        self.assertTrue(wait_for(lambda: not self.menu_windows(app) - before, timeout=10), "the menu stayed")
        # Below the strip the page's own (here empty) menu: no window menu.
        self.right_click(window, box, strip + 100)
        time.sleep(SETTLE)
        self.assertFalse(self.menu_windows(app) - before, "a window menu below the strip")
        # A page that takes the click keeps it, in the strip too.
        app.inspector().evaluate("window.__menus = []; addEventListener('contextmenu', function (e) {"
                                 " e.preventDefault(); __menus.push(e.clientY); }); true")
        self.right_click(window, box, strip // 2)
        time.sleep(SETTLE)
        # After a menu below the strip, which WebKit then asks for again.
        self.assertTrue(wait_for(lambda: app.inspector().evaluate("__menus.length") == 1, timeout=10))
        time.sleep(SETTLE)
        self.assertFalse(self.menu_windows(app) - before, "a window menu although the page took the click")


class WindowMenuOpenbox(Openbox, WindowMenuCase):
    """Openbox has no window menu for clients to ask for: the program's own comes instead."""

    def menu_windows(self, app):
        return set(xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), "")) - set(app.windows())


class WindowMenuXfwm(WindowMenuCase):
    """XFCE's window manager draws the menu a client asks for (_GTK_SHOW_WINDOW_MENU)."""

    @classmethod
    def setUpClass(cls):
        cls.wm_log = tempfile.TemporaryFile(mode="w+")
        cls.wm = subprocess.Popen(["xfwm4", "--compositor=off", "--sm-client-disable"], stdout=cls.wm_log,
                                  stderr=cls.wm_log)

        def managing():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], capture_output=True, text=True).stdout
            return "_GTK_SHOW_WINDOW_MENU" in out

        if not wait_for(lambda: cls.wm.poll() is not None or managing(), timeout=120) or cls.wm.poll() is not None:
            cls.wm_log.seek(0)
            raise RuntimeError("xfwm4 did not start: " + cls.wm_log.read())

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait(10)
        cls.wm_log.close()

    def menu_windows(self, app):
        return set(xdotool("search", "--onlyvisible", "--pid", str(self.wm.pid), ""))


# --- Wayland --------------------------------------------------------------------------------------

class OverlayTitleBarWayland(WindowCase):
    def setUp(self):
        self.scenario = Scenario(self)
        self.display = Weston(self)
        self.addCleanup(self.display.stop)

    def page_on_screen(self, page, colour):
        """The page's box on the screen, found by its colour once it fills the window."""
        found = [None]

        def shown():
            found[0] = self.display.screenshot().find(colour)
            return found[0] is not None and found[0][2:] == page.inner_size()

        self.assertTrue(wait_for(shown, timeout=20, interval=0.5), found[0])
        return found[0]

    def test_the_program_runs_on_wayland_to_the_agent_ui_under_the_overlay_strip(self):
        env = self.display.env()
        app, _, gate = self.held_launch(env=env)
        page = Page(app)
        self.assertTrue(wait_for(lambda: app.event_names().count("window-started-visible") == 1), app.log())
        self.page_on_screen(page, PAGE_BACKGROUND)
        self.display.keep_screen("splash.png")
        app.stop()
        gate.release()

        app = self.agent_ui_launch(env=env)
        page = Page(app)
        self.assertEqual(page.inner_size(), (1000, 700))
        strip = page.strip_height()
        self.assertTrue(strip is not None and 24 <= strip <= 96, strip)
        self.page_on_screen(page, PAGE_BACKGROUND)
        self.display.keep_screen("agent-ui.png")
        page.paint(MARKER)
        box = self.page_on_screen(page, MARKER)
        picture = self.display.screenshot()
        self.assertEqual(picture.find(MARKER), box)
        self.assert_strip_is_page(picture, box, strip, MARKER)
        self.assertNotIn("cannot open the display", app.log())


# --- the page's language ------------------------------------------------------------------------

LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


class LocaleLanguage(WindowCase):
    # (locale environment, document language, starting text, start of navigator.language)
    CASES = [
        ({"LANGUAGE": "ja", "LANG": "ja_JP.UTF-8"}, "ja", "Tidewell を起動中...", "ja"),
        ({"LANG": "zh_CN.UTF-8"}, "zh-Hans", "正在启动 Tidewell...", "zh-cn"),
        # LC_ALL before LANG; LC_MESSAGES before LANG.
        ({"LC_ALL": "zh_TW.UTF-8", "LANG": "ja_JP.UTF-8"}, "zh-Hant", "正在啟動 Tidewell...", "zh-tw"),
        ({"LC_MESSAGES": "en_GB.UTF-8", "LANG": "ja_JP.UTF-8"}, "en", STARTING, "en-gb"),
        # A language the page has no texts for keeps the English ones.
        ({"LANG": "fr_FR.UTF-8"}, "en", STARTING, "fr-fr"),
    ]

    def test_the_splash_page_speaks_the_locale_language(self):
        for variables, lang, starting, navigator in self.CASES:
            with self.subTest(**variables):
                self.scenario = Scenario(self)
                env = {name: None for name in LOCALE_VARIABLES}
                env.update(variables)
                app = App(self.scenario, env=env)
                # No agent and no helper: two statuses, then the page is left alone.
                self.assertTrue(app.wait_event(STATUS, count=2), app.log())
                self.assertEqual(app.inspector().evaluate("document.documentElement.lang"), lang)
                self.assertTrue(app.inspector().evaluate("navigator.language").lower().startswith(navigator),
                                app.inspector().evaluate("navigator.language"))
                # A fresh load of the page shows its own starting text.
                app.inspector().evaluate("location.reload(), true")
                self.assertTrue(wait_for(lambda: app.status_text() == starting, timeout=15), app.status_text())
                self.assertEqual(app.inspector().evaluate("document.documentElement.lang"), lang)
                app.stop()


# --- the setup hook's own paths -----------------------------------------------------------------

class SetupHookPaths(WindowCase):
    def setUp(self):
        self.scenario = Scenario(self)
        self.display = X11(self, window_manager=False)

    def hook_events(self, app):
        return app.event_names(HOOK_EVENTS)

    def test_a_background_launch_whose_window_starts_visible_records_it_and_leaves_it_shown(self):
        app = App(self.scenario, program=VARIANT, args=["--background"], env={"TW_MAIN_WINDOW": "visible"})
        self.assertTrue(app.wait_event("window-started-visible-unexpectedly"), app.log())
        self.assertEqual(self.hook_events(app),
                         ["app-started", "tray-created", "window-ready", "window-started-visible-unexpectedly"])
        time.sleep(SETTLE)
        self.assertTrue(self.display.visible_window(app), "the hook hid the window")
        self.assertTrue(app.alive())

    def test_without_a_main_window_both_tasks_still_run(self):
        self.scenario.start_dev_agent()
        agent = self.scenario.agent()
        app = App(self.scenario, program=VARIANT, env={"TW_MAIN_WINDOW": "missing"})
        self.assertTrue(app.wait_event("window-started-visible"), app.log())
        self.assertEqual(self.hook_events(app), ["app-started", "tray-created", "window-started-visible"])
        # The start-up task reaches the agent with nothing to show it in.
        self.assertTrue(app.wait_event(NAVIGATE, timeout=30), app.log())
        self.assertIn(f"Navigating to agent web UI at port {self.scenario.agent_port}", app.log())
        self.assertEqual(agent.loaded_count(), 0)
        # The health monitor checks it (from about 25 s on) and reports its loss.
        agent.fail_for(3600)
        self.assertTrue(app.wait_event(OVERLAY, timeout=60), app.log())
        self.assertTrue(app.alive())
        self.assertIsNone(self.display.visible_window(app))

    def test_statuses_reach_the_hidden_window_of_a_background_launch(self):
        # A tray host keeps a background launch's window hidden (without one it starts
        # minimised: desktop_test.py).
        h.start_tray_host(self)
        app, watch, gate = self.held_launch(args=["--background"])
        self.assertTrue(app.wait_event("window-started-hidden"), app.log())
        gate.release()
        self.assertTrue(app.wait_event(STATUS, count=2, timeout=30), app.log())
        # The starting text may be gone before the watch begins; the two statuses may not.
        self.assertTrue(wait_for(lambda: NO_CLI in watch.texts(), timeout=10), watch.texts())
        time.sleep(SETTLE)
        self.assertEqual([t for t in watch.texts() if t != STARTING], [CONNECTING, NO_CLI])
        self.assertIsNone(self.display.visible_window(app), "the window showed itself")
        # Shown later, the window holds the last status.
        self.assertEqual(launch_again(app, "--background"), 0)
        self.assertTrue(wait_for(lambda: self.display.visible_window(app), timeout=10), "not shown on reopen")
        self.assertEqual(app.status_text(), NO_CLI)


if __name__ == "__main__":
    h.configure(sys.argv[1], sys.argv[2])
    VARIANT = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]])
