#!/usr/bin/python3
"""Time from exec to the desktop window's first screen, with a fresh home every run and with
the same home again, and where the time goes: the program's start-up trace in its debug log
(each stage with its monotonic time, on the clock this script reads before its exec).

The program runs as a user starts it (no automation), with the zeph-mux program beside a copy
of it; it needs an X server and a session bus (`make bench` runs it under xvfb-run and
dbus-run-session). A run ends once the trace has its "first paint": the first frame of the page
that shows text (the mode chooser). The figure is the median of --runs; with the same home, the
first start is a warm-up. The target is a first screen within 0.5 s.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LINE = re.compile(r"\[startup\] (.+?): -?[0-9.]+ s after process start \(monotonic ([0-9.]+) s\)")
FIRST_PAINT = "first paint"
TARGET = 0.5


def private_env(root):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp"),
                      ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
        os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        env[name] = os.path.join(root, sub)
    env.pop("ZEPHFORGE_AUTOMATION", None)
    # A daemon of its own (started after the first screen): the user's socket would reach the
    # user's daemon, which a start would then find running.
    env["ZEPH_MUX_SOCKET_DIR"] = os.path.join(env["XDG_RUNTIME_DIR"], "zeph-mux")
    env["SHELL"] = "/bin/bash"
    return env


def stages_of(env):
    """The trace's stages of the last start in this home: name -> monotonic seconds."""
    found = {}
    for path in glob.glob(os.path.join(env["XDG_DATA_HOME"], "**", "debug.log"), recursive=True):
        with open(path, errors="replace") as f:
            for line in f:
                m = LINE.search(line)
                if m:
                    if m.group(1) == "process start":
                        found = {}
                    found[m.group(1)] = float(m.group(2))
    return found


def stop_daemon(env):
    pid_file = os.path.join(env["HOME"], ".zephforge", "zeph-mux.pid")
    try:
        os.kill(int(open(pid_file).read().strip()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


def one_start(program, env, log):
    """Seconds from exec to each stage of one start."""
    started = time.monotonic()
    child = subprocess.Popen([program], env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        deadline = started + 60
        while time.monotonic() < deadline:
            stages = stages_of(env)
            if FIRST_PAINT in stages and stages.get("process start", 0) >= started:
                return {name: at - started for name, at in stages.items()}
            if child.poll() is not None:
                sys.exit(f"the program ended with {child.returncode} before its first paint")
            time.sleep(0.01)
        sys.exit(f"timed out waiting for the first paint in the debug log: {stages_of(env)} after {started}")
    finally:
        os.killpg(child.pid, signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", default="build/bin/zephforge-desktop")
    parser.add_argument("--zeph-mux", default="build/bin/zeph-mux")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no X server: run it under xvfb-run (make bench does)")

    root = tempfile.mkdtemp(prefix="zeph-startup-bench-")
    app = os.path.join(root, "app")
    os.makedirs(app)
    program = os.path.join(app, "zephforge-desktop")
    shutil.copy(args.desktop, program)
    os.symlink(os.path.abspath(args.zeph_mux), os.path.join(app, "zeph-mux"))
    log = open(os.path.join(root, "program.log"), "wb")
    ways = {"fresh home": [], "same home": []}
    homes = []
    try:
        same = private_env(os.path.join(root, "same"))
        homes.append(same)
        one_start(program, same, log)  # the same home's first start makes it
        # The two ways take turns, so that a change in the machine's load falls on both alike.
        for run in range(args.runs):
            fresh = private_env(os.path.join(root, f"fresh-{run}"))
            homes.append(fresh)
            ways["fresh home"].append(one_start(program, fresh, log))
            stop_daemon(fresh)
            ways["same home"].append(one_start(program, same, log))
    finally:
        for env in homes:
            stop_daemon(env)
        log.close()
        shutil.rmtree(root, ignore_errors=True)

    print(f"start-up: exec to each stage, median of {args.runs} runs, load {os.getloadavg()[0]:.1f}")
    order = sorted(ways["fresh home"][0], key=lambda name: ways["fresh home"][0][name])
    width = max(len(name) for name in order)
    print(f"  {'stage':{width}} {'fresh home':>11} {'same home':>11}")
    for name in order:
        cells = []
        for runs in ways.values():
            values = [r[name] for r in runs if name in r]
            cells.append(f"{statistics.median(values):9.3f} s" if values else f"{'-':>11}")
        print(f"  {name:{width}} {cells[0]} {cells[1]}")
    for way, runs in ways.items():
        paints = [r[FIRST_PAINT] for r in runs]
        median = statistics.median(paints)
        print(f"  first screen, {way}: {median:.3f} s ({' '.join(f'{p:.3f}' for p in paints)}); "
              f"target <= {TARGET} s: {'met' if median <= TARGET else 'MISSED'}")


if __name__ == "__main__":
    main()
