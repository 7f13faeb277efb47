#!/usr/bin/env python3
"""One desktop, headless, with Tidewell Desktop on the development agent: screenshots and checks,
printed as `[desktop] check: value` lines and saved as <out-dir>/<desktop>-results.json.
    capture.py <tidewell-desktop> kde|xfce|mate|lxqt|gnome <out-dir>
Runs inside tests/support/test-session --display (the X11 desktops) or test-session (gnome), as
root inside tests/support/overlay-root; README.md beside this file has the commands."""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP, DESKTOP, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
LOGS = os.path.join(OUT, "logs", DESKTOP)
os.makedirs(LOGS, exist_ok=True)
RESULTS = {}
PROCS = []
env0 = dict(os.environ)
HOME = env0["HOME"]
SERVICES = env0["TW_TEST_DBUS_SERVICES"]
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def note(key, value):
    RESULTS[key] = value
    print(f"[{DESKTOP}] {key}: {value}", flush=True)


def wait_for(fn, timeout=30, interval=0.3):
    end = time.monotonic() + timeout
    while True:
        try:
            v = fn()
        except Exception:
            v = None
        if v:
            return v
        if time.monotonic() > end:
            return v
        time.sleep(interval)


def desktop_env(**extra):
    e = dict(env0)
    # The desktop as Debian installs it: its defaults in /etc/xdg and /usr/share.
    e["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
    e["XDG_CONFIG_DIRS"] = "/etc/xdg"
    e.update(DESK.get("env", {}))
    e.update(extra)
    return {k: v for k, v in e.items() if v is not None}


def start(name, argv, env=None):
    log = open(os.path.join(LOGS, name + ".log"), "w")
    p = subprocess.Popen(argv, env=env or desktop_env(), stdout=log, stderr=subprocess.STDOUT, cwd=HOME,
                         start_new_session=True)
    PROCS.append((name, p))
    return p


def run(argv, env=None, timeout=30):
    return subprocess.run(argv, env=env or desktop_env(), capture_output=True, text=True, timeout=timeout)


def has_name(name):
    r = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", name])
    return "true" in r.stdout


def add_service(path):
    shutil.copy(path, SERVICES)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


# ---------------------------------------------------------------- desktops
def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def gtk_settings(theme, icons, layout=None):
    text = f"[Settings]\ngtk-theme-name={theme}\ngtk-icon-theme-name={icons}\n"
    if layout:
        text += f"gtk-decoration-layout={layout}\n"
    write(os.path.join(HOME, ".config", "gtk-3.0", "settings.ini"), text)


def kde():
    # KDE writes the GTK settings for GTK programs (kde-gtk-config) as below.
    gtk_settings("Breeze", "breeze", "icon:minimize,maximize,close")
    write(os.path.join(HOME, ".config", "kdeglobals"), "[KDE]\nLookAndFeelPackage=org.kde.breeze.desktop\n")
    for s in ("org.kde.kded5.service", "org.kde.plasma.Notifications.service", "org.kde.kglobalaccel.service",
              "org.kde.ActivityManager.service"):
        add_service("/usr/share/dbus-1/services/" + s)
    start("kwin", ["kwin_x11"])
    wait_for(wm_running, 60)
    # A Plasma login builds KDE's application database first (desktop entries, as KService reads them).
    run(["kbuildsycoca5", "--noincremental"], timeout=120)
    start("kded5", ["kded5"])
    start("plasmashell", ["plasmashell", "--no-respawn"])


def xfce():
    add_service("/usr/share/dbus-1/services/org.xfce.Xfconf.service")
    add_service("/usr/share/dbus-1/services/org.xfce.xfce4-notifyd.Notifications.service")
    start("xfsettingsd", ["xfsettingsd", "--no-daemon"])
    start("xfwm4", ["xfwm4"])
    wait_for(wm_running, 60)
    # The panel's first start asks which layout to use; the default one, as a first login gets.
    shutil.copytree("/etc/xdg/xfce4/panel", os.path.join(HOME, ".config", "xfce4", "panel"), dirs_exist_ok=True)
    # Greybird, as the XFCE look (Debian's own default is "Xfce"): set as Appearance would.
    wait_for(lambda: has_name("org.xfce.Xfconf"), 20)
    run(["xfconf-query", "-c", "xsettings", "-p", "/Net/ThemeName", "-n", "-t", "string", "-s", "Greybird"])
    run(["xfconf-query", "-c", "xfwm4", "-p", "/general/theme", "-n", "-t", "string", "-s", "Greybird"])
    start("xfce4-panel", ["xfce4-panel"])


def mate():
    for s in glob.glob("/usr/share/dbus-1/services/org.mate.*.service") + \
            ["/usr/share/dbus-1/services/org.freedesktop.mate.Notifications.service"]:
        add_service(s)
    start("mate-settings-daemon", ["/usr/bin/mate-settings-daemon"] if os.path.exists("/usr/bin/mate-settings-daemon")
          else ["/usr/libexec/mate-settings-daemon"])
    start("marco", ["marco"])
    wait_for(wm_running, 60)
    start("mate-panel", ["mate-panel"])


def lxqt():
    start("openbox", ["openbox"])
    wait_for(wm_running, 60)
    start("lxqt-panel", ["lxqt-panel"])
    start("lxqt-notificationd", ["lxqt-notificationd"])


def wm_running():
    r = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
    return "window id" in r.stdout


DESKTOPS = {
    "kde": dict(setup=kde, env={"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
                                "DESKTOP_SESSION": "plasma", "QT_QPA_PLATFORM": "xcb"}),
    "xfce": dict(setup=xfce, env={"XDG_CURRENT_DESKTOP": "XFCE", "DESKTOP_SESSION": "xfce"}),
    "mate": dict(setup=mate, env={"XDG_CURRENT_DESKTOP": "MATE", "DESKTOP_SESSION": "mate"}),
    "gnome": dict(setup=None, env={"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland",
                                   "GSETTINGS_BACKEND": "keyfile"}),
    "lxqt": dict(setup=lxqt, env={"XDG_CURRENT_DESKTOP": "LXQt", "DESKTOP_SESSION": "lxqt",
                                  "XDG_CONFIG_DIRS": "/etc:/etc/xdg:/usr/share"}),
}
DESK = DESKTOPS[DESKTOP]


# ---------------------------------------------------------------- X helpers
def x(*argv):
    return run(list(argv)).stdout.strip()


def tidewell_windows(visible=False):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^Tidewell$"]
    return [int(w) for w in x(*args).split()]


def main_window():
    # The one with a WM_STATE (managed), the largest.
    best = None
    for w in tidewell_windows():
        g = geometry(w)
        if g and (best is None or g[2] * g[3] > best[1][2] * best[1][3]):
            best = (w, g)
    return best[0] if best else None


def geometry(w):
    out = x("xdotool", "getwindowgeometry", "--shell", str(w))
    d = dict(line.split("=") for line in out.splitlines() if "=" in line)
    return (int(d["X"]), int(d["Y"]), int(d["WIDTH"]), int(d["HEIGHT"])) if d else None


def wm_state(w):
    out = x("xprop", "-id", str(w), "WM_STATE")
    m = re.search(r"window state: (\w+)", out)
    return m.group(1) if m else "none"


def active():
    out = x("xprop", "-root", "_NET_ACTIVE_WINDOW")
    m = re.search(r"0x[0-9a-f]+", out)
    return int(m.group(0), 16) if m else None


def screenshot(name):
    path = os.path.join(OUT, f"{DESKTOP}-{name}.png")
    run(["import", "-window", "root", path])
    return path


def pixels(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        s = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[s:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]


def find_icon(path, exclude):
    """Bounding box of the icon's purple (#7c6cfa) outside the window's rectangle."""
    w, h, px = pixels(path)
    xs, ys = [], []
    ex, ey, ew, eh = exclude or (0, 0, 0, 0)
    for yy in range(h):
        row = px[yy * w * 3:(yy + 1) * w * 3]
        for xx in range(w):
            if ex <= xx < ex + ew and ey <= yy < ey + eh:
                continue
            r, g, b = row[xx * 3], row[xx * 3 + 1], row[xx * 3 + 2]
            if abs(r - 124) < 30 and abs(g - 108) < 30 and abs(b - 250) < 30:
                xs.append(xx)
                ys.append(yy)
    if not xs:
        return None
    # Groups of matches split at gaps along x; the rightmost one of an icon's size.
    points = sorted(zip(xs, ys))
    groups, current = [], [points[0]]
    for p in points[1:]:
        if p[0] - current[-1][0] > 6:
            groups.append(current)
            current = []
        current.append(p)
    groups.append(current)
    for g in reversed(groups):
        gx, gy = [p[0] for p in g], [p[1] for p in g]
        box = (min(gx), min(gy), max(gx) - min(gx) + 1, max(gy) - min(gy) + 1)
        if 3 <= box[2] <= 64 and 3 <= box[3] <= 64:
            return box
    return None


def click(x_, y_, button=1):
    run(["xdotool", "mousemove", str(x_), str(y_), "sleep", "0.2", "click", str(button)])


# ---------------------------------------------------------------- tray over D-Bus
def sni_items():
    r = run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
             "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"])
    return re.findall(r"'([^']+)'", r.stdout)


def sni_prop(service, path, prop):
    r = run(["gdbus", "call", "--session", "--dest", service, "--object-path", path, "--method",
             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", prop])
    return r.stdout.strip()


def our_item():
    for item in sni_items():
        if "@" in item:
            service, path = item.split("@", 1)
        elif "/" in item:
            service, path = item.split("/", 1)
            path = "/" + path
        else:
            service, path = item, "/StatusNotifierItem"
        if "tidewell" in sni_prop(service, path, "Id").lower():
            return service, path
    return None


def menu_labels(service, path):
    m = re.search(r"objectpath '([^']+)'", sni_prop(service, path, "Menu"))
    if not m:
        return None
    r = run(["/usr/libexec/dbusmenu-dumper", f"--dbus-name={service}", f"--dbus-object={m.group(1)}"], env=desktop_env(LANG="C.UTF-8", LC_ALL="C.UTF-8"))
    with open(os.path.join(LOGS, "menu.txt"), "w") as f:
        f.write(r.stdout + r.stderr)
    return re.findall(r"\"label\": '(.*)',?\n", r.stdout)


# ---------------------------------------------------------------- notification stand-in agent
NOTIFY_PAGE = """<!DOCTYPE html><title>Agent</title><body style="background:#0a0a12;color:#fff;font:16px sans-serif">
<p style="margin-top:60px">Notification check</p><script>
(async function () {
  var answer = await Notification.requestPermission();
  document.body.insertAdjacentHTML("beforeend", "<p>permission: " + answer + "</p>");
  if (answer === "granted") new Notification("Transfer finished", {body: "All files arrived."});
  new Image().src = "/report?" + answer;
})();
</script>"""


def notify_agent(port):
    seen = []

    class H(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            seen.append(self.path)
            body = b"" if self.path == "/api/status" else NOTIFY_PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class S(ThreadingHTTPServer):
        allow_reuse_address = True

    server = S(("127.0.0.1", port), H)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, seen


# ---------------------------------------------------------------- the run
def ui_loads(port):
    try:
        with urllib.request.urlopen(f"http://localhost:{port}/api/loaded", timeout=2) as r:
            return json.load(r)["count"]
    except Exception:
        return None


def stop_all():
    for name, p in reversed(PROCS):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


def install_app_files():
    """The desktop entry and theme icon where the package puts them (here: the user's data folder), and
    the program on the search path (GIO takes in a desktop entry only when its program is there)."""
    programs = os.path.join(HOME, "bin")
    os.makedirs(programs, exist_ok=True)
    os.symlink(APP, os.path.join(programs, "tidewell-desktop"))
    env0["PATH"] = programs + ":" + env0.get("PATH", "/usr/bin:/bin")
    data = env0["XDG_DATA_HOME"]
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "packaging", "com.tidewell.desktop.desktop"), os.path.join(data, "applications"))
    for size in (16, 22, 24, 32, 48, 64, 128):
        d = os.path.join(data, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(d, exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "icons", f"{size}x{size}.png"), os.path.join(d, "com.tidewell.desktop.png"))
    d = os.path.join(data, "icons", "hicolor", "scalable", "apps")
    os.makedirs(d, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "icons", "icon.svg"), os.path.join(d, "com.tidewell.desktop.svg"))


def main():
    install_app_files()
    DESK["setup"]()
    tray_host = wait_for(lambda: has_name("org.kde.StatusNotifierWatcher"), 90)
    note("watcher", bool(tray_host))
    note("notification server", bool(wait_for(lambda: has_name("org.freedesktop.Notifications")
                                              or has_name("org.gtk.Notifications"), 5))
         or [s for s in os.listdir(SERVICES) if "otif" in s])
    time.sleep(3)  # let the panel settle before the pictures (not a check)
    port = free_port()
    events = os.path.join(LOGS, "events.log")
    app_env = desktop_env(TIDEWELL_DESKTOP_SPAWN_SUPERVISOR="1", TIDEWELL_WEB_PORT=str(port),
                          TIDEWELL_DESKTOP_EVENT_LOG=events)
    app = start("app", [APP], app_env)
    note("agent ui loaded", bool(wait_for(lambda: (ui_loads(port) or 0) > 0, 90)))
    win = wait_for(lambda: main_window(), 30)
    note("window", hex(win) if win else None)
    time.sleep(2)  # the page paints
    geo = geometry(win) if win else None
    note("geometry", geo)
    shot = screenshot("window")
    item = wait_for(our_item, 20) if tray_host else None
    note("sni item", item)
    if item:
        note("menu", menu_labels(*item))
    icon = wait_for(lambda: find_icon(screenshot("tray"), geo), 20) if item else None
    note("icon box", icon)
    if icon:
        cx, cy = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
        # The menu as the host shows it.
        click(cx, cy, 3)
        time.sleep(1.5)
        screenshot("menu")
        run(["xdotool", "key", "Escape"])
        time.sleep(0.5)
        # (c) window active: a left click hides it.
        run(["xdotool", "windowactivate", str(win)])
        wait_for(lambda: active() == win, 10)
        note("active before click", active() == win)
        click(cx, cy)
        note("click on active -> hidden", bool(wait_for(lambda: not tidewell_windows(visible=True), 10)))
        note("wm_state after hide", wm_state(win))
        click(cx, cy)
        note("click on hidden -> shown", bool(wait_for(lambda: tidewell_windows(visible=True), 10)))
        note("active after show", bool(wait_for(lambda: active() == win, 5)))
        # Covered by another window.
        cover = start("cover", ["xmessage", "-geometry", "1280x1024+0+0", "-name", "cover", "cover"])
        wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--class", "Xmessage"), 10)
        cw = int(x("xdotool", "search", "--onlyvisible", "--class", "Xmessage").split()[0])
        run(["xdotool", "windowactivate", str(cw)])
        wait_for(lambda: active() == cw, 10)
        note("cover active", active() == cw)
        screenshot("covered")
        click(cx, cy)
        time.sleep(1.5)
        note("covered click: tidewell visible", bool(tidewell_windows(visible=True)))
        note("covered click: tidewell active", active() == win)
        screenshot("after-covered-click")
        cover.terminate()
        if not tidewell_windows(visible=True):
            click(cx, cy)
            wait_for(lambda: tidewell_windows(visible=True), 10)
    # (d) the window manager's close.
    if win:
        run(["xdotool", "windowactivate", str(win)])
        run(["wmctrl", "-c", "Tidewell"])
        time.sleep(2)
        note("after close: visible", bool(tidewell_windows(visible=True)))
        note("after close: wm_state", wm_state(win))
        note("after close: app alive", app.poll() is None)
        screenshot("after-close")
    # Quit through --quit, stop the demo agent.
    run([APP, "--quit"], env=app_env)
    note("quit exit", wait_for(lambda: app.poll() is not None, 20) and app.returncode)
    try:
        urllib.request.urlopen(urllib.request.Request(f"http://localhost:{port}/api/shutdown", method="POST",
                                                      headers={"X-Tidewell-Dev-Agent": "1"}), timeout=3)
    except Exception:
        pass
    # (e) a notification from the agent's page.
    port2 = free_port()
    server, seen = notify_agent(port2)
    monitor = start("dbus-monitor", ["dbus-monitor", "--session", "interface='org.freedesktop.Notifications'",
                                     "interface='org.gtk.Notifications'"])
    time.sleep(1)
    app2 = start("app-notify", [APP], desktop_env(TIDEWELL_WEB_PORT=str(port2)))
    note("notify page answer", wait_for(lambda: [s for s in seen if s.startswith("/report")], 60))
    time.sleep(2)
    screenshot("notification")
    with open(os.path.join(LOGS, "dbus-monitor.log")) as f:
        calls = f.read()
    m = re.search(r"member=(Notify|AddNotification)[^\n]*\n((?:   .*\n)+)", calls)
    note("notify call", m.group(0)[:600] if m else None)
    run([APP, "--quit"], env=desktop_env(TIDEWELL_WEB_PORT=str(port2)))
    wait_for(lambda: app2.poll() is not None, 20)
    server.shutdown()


# ---------------------------------------------------------------- GNOME Shell, headless Wayland
def shell_eval(script):
    r = run(["gdbus", "call", "--session", "--timeout", "20", "--dest", "org.gnome.Shell", "--object-path",
             "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval", script], timeout=30)
    m = re.match(r"\(true, '(.*)'\)$", r.stdout.strip(), re.S)
    return json.loads(m.group(1).encode().decode("unicode_escape")) if m else None


def g_windows():
    return shell_eval("global.get_window_actors().map(a => a.meta_window).map(w => [w.get_title(), w.minimized, "
                      "w.has_focus(), w.get_wm_class()])") or []


def g_tidewell():
    found = [w for w in g_windows() if w[0] == "Tidewell"]
    return found[0] if found else None


def g_focus():
    return shell_eval("global.display.focus_window ? global.display.focus_window.get_title() : null")


def g_shot(name):
    path = os.path.join(OUT, f"{DESKTOP}-{name}.png")
    run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
         "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot", "false", "false", path])
    return path


def g_click(x_, y_, button=1):
    code = {1: "0x110", 3: "0x111"}[button]
    pre = ("const C = imports.gi.Clutter; const seat = C.get_default_backend().get_default_seat();"
           " if (!global.__twPointer) global.__twPointer = seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE);"
           " const p = global.__twPointer; const t = imports.gi.GLib.get_monotonic_time();")
    shell_eval(f"(() => {{ {pre} p.notify_absolute_motion(t, {x_}, {y_}); return true; }})()")
    time.sleep(0.2)
    shell_eval(f"(() => {{ {pre} p.notify_button(t, {code}, C.ButtonState.PRESSED); return true; }})()")
    time.sleep(0.1)
    shell_eval(f"(() => {{ {pre} p.notify_button(t, {code}, C.ButtonState.RELEASED); return true; }})()")


def g_indicator():
    return shell_eval("(() => { const sa = imports.ui.main.panel.statusArea; const out = [];"
                      " for (const k of Object.keys(sa)) { const a = sa[k]; if (!a || !a.get_transformed_position) continue;"
                      " const [x, y] = a.get_transformed_position(); const [w, h] = a.get_transformed_size();"
                      " out.push([k, Math.round(x), Math.round(y), Math.round(w), Math.round(h), a.visible]); }"
                      " return out; })()")


def gnome_main():
    install_app_files()
    keyfile = os.path.join(env0["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
    write(keyfile, "[org/gnome/shell]\nenabled-extensions=['ubuntu-appindicators@ubuntu.com']\n"
                   "disable-user-extensions=false\nwelcome-dialog-last-shown-version='999'\n")
    sysbus = os.path.join(HOME, "system-bus")
    conf = os.path.join(HOME, "system-bus.conf")
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    import private_session
    private_session.write_bus_config(conf, os.path.join(HOME, "system-services"), bus_type="system")
    DESK["env"]["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={sysbus}"
    start("system-bus", ["dbus-daemon", f"--config-file={conf}", f"--address=unix:path={sysbus}", "--nofork"])
    wait_for(lambda: os.path.exists(sysbus), 20)
    start("logind", ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"])
    start("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024",
                          "--unsafe-mode"])
    note("shell up", bool(wait_for(lambda: shell_eval("1 + 1") == 2, 180, 0.5)))
    shell_eval("(() => { const o = imports.ui.main.overview; o.hide(); return true; })()")
    note("extension state", shell_eval("(() => { const e = imports.ui.main.extensionManager.lookup("
                                       "'ubuntu-appindicators@ubuntu.com'); return e ? [e.state, e.error || ''] : null; })()"))
    tray_host = wait_for(lambda: has_name("org.kde.StatusNotifierWatcher"), 30)
    note("watcher", bool(tray_host))
    note("notification server", has_name("org.gtk.Notifications") or has_name("org.freedesktop.Notifications"))
    sockets = [s for s in glob.glob(os.path.join(env0["XDG_RUNTIME_DIR"], "wayland-*")) if not s.endswith(".lock")]
    display = os.path.basename(sockets[0])
    port = free_port()
    app_env = desktop_env(TIDEWELL_DESKTOP_SPAWN_SUPERVISOR="1", TIDEWELL_WEB_PORT=str(port), WAYLAND_DISPLAY=display,
                          GDK_BACKEND="wayland", DISPLAY=None,
                          TIDEWELL_DESKTOP_EVENT_LOG=os.path.join(LOGS, "events.log"))
    app = start("app", [APP], app_env)
    note("agent ui loaded", bool(wait_for(lambda: (ui_loads(port) or 0) > 0, 90)))
    note("window", wait_for(g_tidewell, 30))
    shell_eval("(() => { imports.ui.main.overview.hide(); return true; })()")
    time.sleep(2)
    g_shot("window")
    item = wait_for(our_item, 20) if tray_host else None
    note("sni item", item)
    if item:
        note("menu", menu_labels(*item))
    inds = wait_for(lambda: [i for i in (g_indicator() or []) if "appindicator" in i[0].lower() or "/" in i[0]], 20)
    note("indicators", g_indicator())
    if inds:
        k, ix, iy, iw, ih, _ = inds[0]
        cx, cy = ix + iw // 2, iy + ih // 2
        g_click(cx, cy, 3)
        time.sleep(1.5)
        note("menu open after virtual right click", shell_eval(f"imports.ui.main.panel.statusArea['{k}'].menu.isOpen"))
        if not shell_eval(f"imports.ui.main.panel.statusArea['{k}'].menu.isOpen"):
            # The headless shell's virtual pointer moves but its buttons do not reach the panel here: the
            # extension's own handlers instead (what its press handler calls).
            shell_eval(f"(() => {{ imports.ui.main.panel.statusArea['{k}'].menu.open(); return true; }})()")
            time.sleep(1)
        g_shot("menu")
        shell_eval(f"(() => {{ imports.ui.main.panel.statusArea['{k}'].menu.close(); return true; }})()")
        time.sleep(1)

        def activate(x_, y_, button=1, _k=k):
            # A double click, as the extension activates an item (a single one opens its menu).
            shell_eval(f"(() => {{ imports.ui.main.panel.statusArea['{_k}']._indicator.open({x_}, {y_}, "
                       f"global.get_current_time()); return true; }})()")
        note("focus before click", g_focus())
        activate(cx, cy)
        note("click on active -> hidden", bool(wait_for(lambda: g_tidewell() is None, 10)))
        activate(cx, cy)
        note("click on hidden -> shown", bool(wait_for(g_tidewell, 10)))
        note("focused after show", bool(wait_for(lambda: g_focus() == "Tidewell", 5)))
        cover = start("cover", ["zenity", "--info", "--title", "Cover", "--text", "cover", "--width", "1200",
                                "--height", "900"], desktop_env(WAYLAND_DISPLAY=display, GDK_BACKEND="wayland", DISPLAY=None))
        note("cover focused", bool(wait_for(lambda: g_focus() == "Cover", 15)))
        g_shot("covered")
        activate(cx, cy)
        time.sleep(1.5)
        note("covered click: tidewell shown", g_tidewell())
        note("covered click: focus", g_focus())
        cover.terminate()
        if g_tidewell() is None:
            activate(cx, cy)
            wait_for(g_tidewell, 10)
    shell_eval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == 'Tidewell')"
               ".map(w => (w.delete(global.get_current_time()), true))")
    time.sleep(2)
    note("after close", g_tidewell())
    note("after close: app alive", app.poll() is None)
    run([APP, "--quit"], env=app_env)
    note("quit exit", wait_for(lambda: app.poll() is not None, 20) and app.returncode)
    try:
        urllib.request.urlopen(urllib.request.Request(f"http://localhost:{port}/api/shutdown", method="POST",
                                                      headers={"X-Tidewell-Dev-Agent": "1"}), timeout=3)
    except Exception:
        pass
    port2 = free_port()
    server, seen = notify_agent(port2)
    start("dbus-monitor", ["dbus-monitor", "--session", "interface='org.freedesktop.Notifications'",
                           "interface='org.gtk.Notifications'"])
    time.sleep(1)
    env2 = desktop_env(TIDEWELL_WEB_PORT=str(port2), WAYLAND_DISPLAY=display, GDK_BACKEND="wayland", DISPLAY=None)
    app2 = start("app-notify", [APP], env2)
    note("notify page answer", wait_for(lambda: [s for s in seen if s.startswith("/report")], 60))
    time.sleep(2)
    g_shot("notification")
    with open(os.path.join(LOGS, "dbus-monitor.log")) as f:
        calls = f.read()
    m = re.search(r"member=(Notify|AddNotification)[^\n]*\n((?:   .*\n)+)", calls)
    note("notify call", m.group(0)[:900] if m else None)
    run([APP, "--quit"], env=env2)
    wait_for(lambda: app2.poll() is not None, 20)
    server.shutdown()


try:
    gnome_main() if DESKTOP == 'gnome' else main()
finally:
    with open(os.path.join(OUT, f"{DESKTOP}-results.json"), "w") as f:
        json.dump(RESULTS, f, indent=1, default=str)
    stop_all()
