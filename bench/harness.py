#!/usr/bin/python3
"""Measures the app against reference programs on one private X display; bench/run calls it.

Every figure comes from interleaved launches (A B C A B C ...) and is reported as the median
with min-max, and as ratios taken round by round against each reference.
"""
import argparse
import array
import ctypes
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")
PR_SET_CHILD_SUBREAPER = 36
PAGE_COLOUR = "0a0a12"  # background of both the splash page and the agent's interface
POLL_S = 0.02


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


def now_ms():
    return time.time() * 1000.0


# --- process trees ------------------------------------------------------------------------

def children_of(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found.extend(int(p) for p in f.read().split())
            except OSError:
                pass
    except OSError:
        pass
    return found


def tree(roots):
    seen, queue = [], list(roots)
    while queue:
        pid = queue.pop()
        if pid in seen or not os.path.exists(f"/proc/{pid}"):
            continue
        seen.append(pid)
        queue.extend(children_of(pid))
    return seen


def cpu_seconds(pids):
    """utime+stime of each process plus cutime+cstime: what it and its reaped children used."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(v) for v in fields[11:15])
        except (OSError, IndexError):
            pass
    return total / CLK_TCK


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_by_process(pids):
    return {f"{comm(p)}[{p}]": round(cpu_seconds([p]), 2) for p in pids}


def pss_mib(pids):
    total_kib = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total_kib += int(line.split()[1])
                        break
        except OSError:
            pass
    return total_kib / 1024.0


def resident_pages(pid):
    """Physical page numbers of every resident page of one process (root only; else empty)."""
    ranges, current = [], None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 1)[0]
                if not head.endswith(":"):
                    start, end = head.split("-")
                    current = (int(start, 16), int(end, 16))
                elif head == "Rss:" and current and int(line.split()[1]) > 0:
                    ranges.append(current)
        fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    except OSError:
        return set()
    pages = set()
    try:
        for start, end in ranges:
            entries = array.array("Q")
            entries.frombytes(os.pread(fd, (end - start) // 4096 * 8, start // 4096 * 8))
            pages.update(e & ((1 << 55) - 1) for e in entries if e >> 63)
    except OSError:
        pass
    finally:
        os.close(fd)
    pages.discard(0)  # what an unprivileged reader sees instead of page numbers
    return pages


def tree_resident_mib(pids):
    """Memory the tree holds with each page counted once, whoever else maps it: unlike PSS it
    does not shrink when other programs on the machine share the same libraries."""
    pages = set()
    for pid in pids:
        pages |= resident_pages(pid)
    return len(pages) * 4096 / 2**20 if pages else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Launched:
    """A program under test and everything it starts, orphans included (we are a subreaper)."""

    def __init__(self, argv, env, log_path, keep):
        self.keep = set(keep)  # our own long-lived children, never part of a tree
        self.started_ms = now_ms()
        self.out = open(log_path, "ab")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def roots(self):
        adopted = [p for p in children_of(os.getpid()) if p not in self.keep and p != self.proc.pid]
        return [self.proc.pid] + adopted

    def pids(self):
        return tree(self.roots())

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """SIGTERM to the whole tree, SIGKILL after 2 s; orphans that appear meanwhile count too."""
        stop_tree(self.pids)
        self.proc.poll()
        self.out.close()
        time.sleep(0.5)  # let the X server and the agent finish with the departed clients



def stop_tree(current_pids):
    """SIGTERM to every process current_pids() names, SIGKILL after 2 s, until none is left."""
    started, signalled = time.time(), set()
    while True:
        reap()
        pids = [p for p in current_pids() if not zombie(p)]
        if not pids:
            break
        waited = time.time() - started
        if waited > 8:
            log(f"processes survived SIGKILL: {[(p, comm(p)) for p in pids]}")
            break
        for pid in pids:
            if waited > 2 or pid not in signalled:
                try:
                    os.kill(pid, signal.SIGKILL if waited > 2 else signal.SIGTERM)
                except OSError:
                    pass
                signalled.add(pid)
        time.sleep(0.05)


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return False


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


# --- the fixed surroundings ---------------------------------------------------------------

class Xvfb:
    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Agent:
    """The development agent; its interface reports each load, which is what we time."""

    def __init__(self, agent_bin, workdir, name, port=0):
        self.log_path = os.path.join(workdir, f"{name}.jsonl")
        out = open(os.path.join(workdir, f"{name}.out"), "ab")
        self.proc = subprocess.Popen([agent_bin, "--port", str(port), "--log", self.log_path],
                                     stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        listening = wait_for(lambda: first_event(self.log_path, "listening"), 10)
        if not listening:
            raise RuntimeError("the development agent did not start")
        self.port = listening["port"]
        self.url = f"http://localhost:{self.port}/"

    def loads(self):
        with urllib.request.urlopen(self.url + "api/loaded", timeout=2) as r:
            return json.load(r)["unix_ms"]

    def stop(self):
        shutdown(self.port)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def shutdown(port):
    request = urllib.request.Request(f"http://localhost:{port}/api/shutdown", method="POST",
                                     headers={"X-Tidewell-Dev-Agent": "1"})
    try:
        urllib.request.urlopen(request, timeout=2).close()
    except OSError:
        pass


def events(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def first_event(path, name):
    return next((e for e in events(path) if e.get("event") == name), None)


def wait_for(check, timeout_s, poll_s=POLL_S):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(poll_s)
    return None


class PaintProbe:
    def __init__(self, probe_bin, env, trace_path=None):
        argv = [probe_bin, "--color", PAGE_COLOUR, "--timeout-ms", "60000"]
        if trace_path:
            argv.append("--trace")
        self.trace_path = trace_path
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("paint probe did not start")

    def result(self, timeout_s=30):
        try:
            out, _ = self.proc.communicate(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        found = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("mapped", "painted"):
                found[parts[0]] = float(parts[1])
        if self.trace_path:
            with open(self.trace_path, "a") as f:
                f.write(out)
        return found


# --- the runs -----------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="tw-bench-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.xvfb = Xvfb()
        self.agent = Agent(args.agent, self.work, "agent")
        self.env = dict(os.environ)
        for var in ("TIDEWELL_WEB_PORT", "TIDEWELL_DESKTOP_SPAWN_SUPERVISOR", "TIDEWELL_OPEN_DEVTOOLS",
                    "TIDEWELL_DESKTOP_EVENT_LOG", "TIDEWELL_DEV_AGENT_LOG", "WAYLAND_DISPLAY"):
            self.env.pop(var, None)
        self.env.update({"DISPLAY": self.xvfb.display, "NO_COLOR": "1"})
        self.env.update(home_env(self.home))
        self.runs = 0

    def close(self):
        self.agent.stop()
        self.xvfb.stop()
        reap()
        # Profiles and caches go; the logs stay for a look at what happened.
        for name in os.listdir(self.work):
            if name == "home" or name.startswith(("home-", "chromium-")):
                shutil.rmtree(os.path.join(self.work, name), ignore_errors=True)

    def keep(self):
        return [self.xvfb.proc.pid, self.agent.proc.pid]

    def program(self, name, port=None):
        url = f"http://localhost:{port or self.agent.port}/"
        env = dict(self.env)
        if self.args.fresh_home:
            env.update(home_env(tempfile.mkdtemp(prefix="home-", dir=self.work)))
        if name == "app":
            env["TIDEWELL_WEB_PORT"] = str(port or self.agent.port)
            check_app_port(self.args.app, env, port or self.agent.port)
            return [self.args.app], env
        if name == "bare":
            return [self.args.window, url], env
        if name == "bare-nc":
            return [self.args.window, "--compositing=never", url], env
        if name == "chromium":
            profile = tempfile.mkdtemp(prefix="chromium-", dir=self.work)
            return [self.args.chromium, f"--app={url}", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-default-browser-check", "--password-store=basic", "--window-size=1000,700",
                    f"--user-data-dir={profile}"], env
        raise ValueError(name)

    def launch(self, argv, env, extra_keep=()):
        strays = [p for p in children_of(os.getpid()) if p not in self.keep() and p not in extra_keep]
        if strays:
            log(f"stopping strays of earlier runs: {[(p, comm(p)) for p in tree(strays)]}")
            stop_tree(lambda: tree(p for p in children_of(os.getpid())
                                   if p not in self.keep() and p not in extra_keep))
        self.runs += 1
        return Launched(argv, env, os.path.join(self.work, f"run-{self.runs}.log"), self.keep() + list(extra_keep))

    def trace_path(self, label):
        return os.path.join(self.work, f"paint-{self.runs + 1}-{label}.txt") if self.args.trace else None

    def normal_run(self, name, idle):
        """Launch with the agent up: time to loaded, CPU to loaded, memory, then idle cost."""
        argv, env = self.program(name)
        before = len(self.agent.loads())
        probe = PaintProbe(self.args.probe, env, self.trace_path(name))
        run = self.launch(argv, env, [probe.proc.pid])
        result = {"started_ms": run.started_ms}
        try:
            loads = wait_for(lambda: (lambda l: l if len(l) > before else None)(self.agent.loads()), 60)
            if not loads:
                raise RuntimeError(f"{name}: the agent interface did not load")
            pids = run.pids()
            result["cpu_to_loaded_s"] = cpu_seconds(pids)
            result["cpu_to_loaded_by_process"] = cpu_by_process(pids)
            loaded_ms = loads[before]
            result["loaded_ms"] = loaded_ms - run.started_ms
            paint = probe.result()
            if "mapped" in paint:
                result["mapped_ms"] = paint["mapped"] - run.started_ms
            if "painted" in paint:
                result["painted_ms"] = paint["painted"] - run.started_ms
            if self.args.launch_only:
                return result
            sleep_until(loaded_ms + 10_000)
            pids = run.pids()
            result["pss_mib"] = pss_mib(pids)
            resident = tree_resident_mib(pids)
            if resident is not None:
                result["resident_mib"] = resident
            result["cpu_to_pss_s"] = cpu_seconds(pids)
            result["processes"] = len(pids)
            result["tree"] = [comm(p) for p in pids]
            if idle:
                start = cpu_seconds(run.pids())
                time.sleep(self.args.idle_seconds)
                result["idle_cpu_s"] = cpu_seconds(run.pids()) - start
            if not run.alive():
                raise RuntimeError(f"{name}: exited during the run")
        finally:
            if probe.proc.poll() is None:
                probe.proc.kill()
                probe.proc.wait()
            run.stop()
        return result

    def splash_run(self):
        """The app with no agent anywhere: it stays on its splash page, so the paint is the splash."""
        argv, env = self.program("app", port=free_port())
        probe = PaintProbe(self.args.probe, env, self.trace_path("app-splash"))
        run = self.launch(argv, env, [probe.proc.pid])
        try:
            paint = probe.result()
            if "painted" not in paint:
                raise RuntimeError("app: the splash page was not shown")
            return {"mapped_ms": paint.get("mapped", float("nan")) - run.started_ms,
                    "painted_ms": paint["painted"] - run.started_ms}
        finally:
            run.stop()

    def dev_run(self):
        """Development mode: the app starts the agent itself; time from its listening to loaded."""
        port = free_port()
        agent_log = os.path.join(self.work, f"dev-agent-{self.runs + 1}.jsonl")
        argv, env = self.program("app", port=port)
        env["TIDEWELL_DESKTOP_SPAWN_SUPERVISOR"] = "1"
        env["TIDEWELL_DEV_AGENT_LOG"] = agent_log
        run = self.launch(argv, env)
        try:
            loaded = wait_for(lambda: first_event(agent_log, "ui-loaded"), 60)
            listening = first_event(agent_log, "listening")
            if not loaded or not listening:
                raise RuntimeError("app (development mode): the agent interface did not load")
            return {"listening_to_loaded_ms": loaded["unix_ms"] - listening["unix_ms"],
                    "launch_to_loaded_ms": loaded["unix_ms"] - run.started_ms}
        finally:
            shutdown(port)
            run.stop()

    def warm_navigation_run(self):
        """The floor for the last figure: a default web view, already up, told to load the page."""
        env = dict(self.env)
        argv = [self.args.window, "--navigate-on-signal", self.agent.url]
        probe = PaintProbe(self.args.probe, env)  # only to know the window is up
        run = self.launch(argv, env, [probe.proc.pid])
        try:
            if not wait_for(lambda: probe.proc.stdout.readline().startswith("mapped"), 30):
                raise RuntimeError("warm window did not map")
            probe.proc.kill()
            probe.proc.wait()
            time.sleep(3)  # let it settle, as the app's window has by the time its agent listens
            before = len(self.agent.loads())
            sent = now_ms()
            os.kill(run.proc.pid, signal.SIGUSR1)
            loads = wait_for(lambda: (lambda l: l if len(l) > before else None)(self.agent.loads()), 30)
            if not loads:
                raise RuntimeError("warm window did not load")
            return {"navigation_to_loaded_ms": loads[before] - sent}
        finally:
            run.stop()


def check_app_port(app, env, port):
    """The home folder is the bench's own, so no user settings file is read; a system settings
    file (/etc/tidewell/config.toml) still outranks TIDEWELL_WEB_PORT. The app says which port it
    would use: a bench against another port would measure a splash page, not the agent UI."""
    if port in _checked_ports:
        return
    said = subprocess.run([app, "--print-agent-port"], env=env, capture_output=True, text=True,
                          timeout=30).stdout.strip()
    if said != str(port):
        raise SystemExit(f"bench: the app would use port {said or '?'}, not the agent's {port}: a system settings "
                         "file (/etc/tidewell/config.toml) decides it. Move it aside for the bench.")
    _checked_ports.add(port)


_checked_ports = set()


def home_env(home):
    return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_DATA_HOME": os.path.join(home, ".local", "share")}


def sleep_until(unix_ms):
    delay = (unix_ms - now_ms()) / 1000.0
    if delay > 0:
        time.sleep(delay)


# --- report -------------------------------------------------------------------------------

def stats(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def fmt(s, digits=0):
    if s is None:
        return "n/a"
    med, lo, hi = s
    return f"{med:.{digits}f} ({lo:.{digits}f}-{hi:.{digits}f})"


def column(rows, key, scale=1.0):
    return [r[key] * scale if key in r else None for r in rows]


def paired_ratios(a_rows, b_rows, key):
    """Round by round: the app's figure over the reference's from the same round."""
    return stats([x[key] / y[key] for x, y in zip(a_rows, b_rows) if key in x and key in y and y[key]])


def report(data, args):
    rows = data["rounds"]
    refs = [p for p in ("bare", "bare-nc", "chromium") if p in rows]
    programs = (["app"] if "app" in rows else []) + refs
    lines = ["| figure | " + " | ".join(programs) + " | " + " | ".join(f"app / {r}" for r in refs) + " |",
             "|" + "---|" * (1 + len(programs) + len(refs))]

    def row(title, key, scale=1.0, digits=0, source=None, app_source=None):
        source = source or rows
        app_rows = app_source if app_source is not None else source.get("app", [])
        if not any(key in r for p in programs for r in (app_rows if p == "app" else source.get(p, []))):
            return
        cells = [fmt(stats(column(app_rows if p == "app" else source[p], key, scale)), digits) for p in programs]
        cells += [fmt(paired_ratios(app_rows, source[r], key), 2) for r in refs]
        lines.append(f"| {title} | " + " | ".join(cells) + " |")

    idle = {p: [r for r in rows[p] if "idle_cpu_s" in r] for p in rows}
    row("1. launch -> agent UI loaded (ms)", "loaded_ms")
    row("1b. CPU time of the tree, launch -> agent UI loaded (ms)", "cpu_to_loaded_s", 1000.0)
    row("1c. CPU time of the tree, launch -> 10 s after load (ms)", "cpu_to_pss_s", 1000.0)
    row("2. PSS of the tree 10 s after load (MiB)", "pss_mib", digits=1)
    row("2b. resident memory of the tree, each page once, 10 s after load (MiB)", "resident_mib", digits=1)
    row(f"3. CPU time of the tree over {args.idle_seconds:g} s idle (ms)", "idle_cpu_s", 1000.0, source=idle)
    if data["splash"]:
        row("4. launch -> first window showing a page (ms); app: its splash page, no agent", "painted_ms",
            app_source=data["splash"])
        row("4b. launch -> first window mapped (ms); app: as in 4", "mapped_ms", app_source=data["splash"])
    row("4c. launch -> first window showing a page (ms), agent up", "painted_ms")
    dev, warm = data["dev"], data["warm"]
    if dev:
        lines += ["", "| development mode | app | floor: navigation in an open default web view | app / floor |",
                  "|---|---|---|---|",
                  f"| 5. agent listening -> agent UI loaded (ms) | {fmt(stats(column(dev, 'listening_to_loaded_ms')))} | "
                  f"{fmt(stats(column(warm, 'navigation_to_loaded_ms')))} | "
                  f"{fmt(stats([x['listening_to_loaded_ms'] / y['navigation_to_loaded_ms'] for x, y in zip(dev, warm)]), 2)} |",
                  f"| 5b. app launch -> agent UI loaded (ms) | {fmt(stats(column(dev, 'launch_to_loaded_ms')))} | | |"]
    procs = {p: stats(column(rows[p], "processes")) for p in rows}
    if any(procs.values()):
        lines += ["", "Processes in each tree: " + ", ".join(f"{p} {procs[p][0]:.0f}" for p in rows if procs[p])]
    return "\n".join(lines)


def targets(data):
    """The targets, judged against bare-nc: a default web view in a window with the app's own
    settings (no compositing), the floor the app is measured against."""
    rows = data["rounds"]
    idle = {p: [r for r in rows[p] if "idle_cpu_s" in r] for p in rows}

    def ratio(key, ref, source=rows, app_source=None):
        app_rows = app_source if app_source is not None else source.get("app")
        if not app_rows or ref not in source:
            return None
        s = paired_ratios(app_rows, source[ref], key)
        return s[0] if s else None

    splash = data.get("splash") or None
    checks = [("launch -> agent UI loaded, vs bare-nc", ratio("loaded_ms", "bare-nc"), 1.00),
              ("CPU time launch -> agent UI loaded, vs bare-nc", ratio("cpu_to_loaded_s", "bare-nc"), 1.00),
              ("total PSS, vs bare-nc", ratio("pss_mib", "bare-nc"), 1.00),
              ("idle CPU time, vs bare-nc", ratio("idle_cpu_s", "bare-nc", idle), 1.00),
              ("launch -> first window mapped, vs bare-nc", ratio("mapped_ms", "bare-nc", app_source=splash), 1.00),
              ("launch -> splash page painted, vs bare-nc's first page", ratio("painted_ms", "bare-nc", app_source=splash),
               1.00),
              ("total PSS, vs Chromium", ratio("pss_mib", "chromium"), 0.65)]
    out = []
    for title, value, limit in checks:
        if value is None:
            out.append(f"- {title}: not measured (target <= {limit:.2f}x)")
        else:
            out.append(f"- {title}: {value:.2f}x (target <= {limit:.2f}x): {'met' if value <= limit else 'NOT met'}")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--window", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--chromium", default="")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--startup-steps", default="")
    parser.add_argument("--out", default="")
    parser.add_argument("--machine", default="", help="one line describing the machine, for the report")
    parser.add_argument("--trace", action="store_true", help="keep a colour trace of every paint probe")
    parser.add_argument("--launch-only", action="store_true",
                        help="time launches only: no memory or idle figures, no development-mode runs")
    parser.add_argument("--programs", default="app,bare,bare-nc,chromium",
                        help="comma-separated subset of app, bare, bare-nc, chromium")
    parser.add_argument("--fresh-home", action="store_true",
                        help="a new home folder for every launch: no caches (GL shader cache included) carried over")
    args = parser.parse_args()

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "cannot become a subreaper")

    programs = [p for p in args.programs.split(",") if p != "chromium" or args.chromium]
    load_before = os.getloadavg()[0]
    bench = Bench(args)
    data = {"rounds": {p: [] for p in programs}, "splash": [], "dev": [], "warm": []}
    try:
        log(f"load average {os.getloadavg()[0]:.1f}")
        log(f"display {bench.xvfb.display}, agent at {bench.agent.url}, work folder {bench.work}")
        log("warm-up round (not counted)")
        for name in programs:
            bench.normal_run(name, idle=False)
        bench.splash_run()
        for n in range(args.runs):
            idle = n < args.idle_runs
            for name in programs:
                log(f"round {n + 1}/{args.runs}: {name}{' with idle' if idle else ''}")
                data["rounds"][name].append(bench.normal_run(name, idle))
            if args.launch_only:
                continue
            log(f"round {n + 1}/{args.runs}: app splash, development mode, warm navigation")
            data["splash"].append(bench.splash_run())
            data["dev"].append(bench.dev_run())
            data["warm"].append(bench.warm_navigation_run())
    finally:
        bench.close()

    if args.startup_steps:
        samples = []
        for _ in range(args.runs):
            out = subprocess.run([args.startup_steps, args.app], capture_output=True, text=True, check=True).stdout
            samples.append(json.loads(out))
        data["startup_steps"] = samples

    table = report(data, args)
    text = (f"{args.machine}\nRounds: {args.runs} (idle measured in {min(args.idle_runs, args.runs)}); "
            f"load average {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end.\n\n"
            + table + "\n\nTargets (medians of the round-by-round ratios):\n" + targets(data))
    if "startup_steps" in data:
        keys = ["log_install_us", "agent_port_us", "helper_bundled_us", "helper_full_search_us", "manifest_us"]
        text += "\n\nThe app's own work before its window (microseconds, median of cold runs): " + ", ".join(
            f"{k[:-3]} {statistics.median(s[k] for s in data['startup_steps']):.0f}" for k in keys)
    print(text)
    if args.out:
        with open(args.out + ".json", "w") as f:
            json.dump(data, f, indent=1)
        with open(args.out + ".md", "w") as f:
            f.write(text + "\n")
    log(f"load average {os.getloadavg()[0]:.1f}; raw logs in {bench.work}")


if __name__ == "__main__":
    main()
