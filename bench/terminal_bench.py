#!/usr/bin/python3
"""Time to the end of a large output in the desktop window's terminal tabs, three ways in one
run: an in-process tab, a daemon-backed tab (the multiplexer option on) and plain `xterm`.

The window is the real program driven through WebKitWebDriver, with a private home and the
zeph-mux program beside a copy of it; it needs an X server (`make bench` runs it under
xvfb-run). Every way shows the same file: --size bytes of `base64` lines, then a mark line.

- a tab: the time from typing `cat <file>; echo <mark>` until the mark shows on its screen,
  polled every 20 ms; the tab is made fresh for every run (a reload with the option set);
- xterm: the time `xterm -e cat <file>` takes, at the tab's grid size, less the time of
  `xterm -e true` (its own start and end).

The ways take turns run by run; each figure is the median of --runs after one warm-up. The
in-process tab should take no more than 1.1 times the daemon-backed one.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MARK = "END-OF-BENCH-OUTPUT"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """The few WebDriver calls the benchmark needs."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as reply:
            return json.loads(reply.read() or b"null")

    def start(self, program):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": []}}}}
        self.session = self.call("POST", "/session", caps)["value"]["sessionId"]

    def path(self, rest):
        return f"/session/{self.session}{rest}"

    def script(self, body):
        return self.call("POST", self.path("/execute/sync"), {"script": body, "args": []})["value"]

    def element(self, css):
        found = self.call("POST", self.path("/element"), {"using": "css selector", "value": css})["value"]
        return found[ELEMENT_KEY]

    def type(self, css, text):
        self.call("POST", self.path(f"/element/{self.element(css)}/value"), {"text": text})

    def refresh(self):
        self.call("POST", self.path("/refresh"), {})

    def end(self):
        if self.session:
            try:
                self.call("DELETE", self.path(""))
            except OSError:
                pass


def wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    sys.exit(f"timed out waiting for {what}")


SCREEN = "return document.querySelector('[data-terminal-focused=true] .xterm-rows')?.innerText ?? ''"


def fresh_tab(driver, daemon):
    """A reloaded page with the multiplexer option set, and one shell tab at its prompt."""
    wait(lambda: driver.script("return !!window.__ZEPH_BRIDGE__ && document.readyState === 'complete'"), 60, "the page")
    driver.script(f"localStorage.setItem('zeph-use-mux-daemon', '{'true' if daemon else 'false'}')")
    driver.refresh()
    wait(lambda: driver.script("return !!document.querySelector('[data-testid=empty-state] button')"), 60,
         "the empty state")
    driver.script("document.querySelector('[data-testid=empty-state] button').click()")
    wait(lambda: "$ " in driver.script(SCREEN) or "# " in driver.script(SCREEN), 60, "a prompt")


# Counts the characters of the tab's output events beside the view's own listener.
COUNT = """
window.__received = 0;
const bridge = window.__ZEPH_BRIDGE__;
bridge.invoke('plugin:event|listen', { event: 'pty-data-session-1', target: { kind: 'Any' },
  handler: bridge.transformCallback((e) => { window.__received += e.payload.length; }) });
"""


def tab_run(driver, daemon, path):
    """Seconds to the mark, and the characters of output the tab received."""
    fresh_tab(driver, daemon)
    driver.script(COUNT)
    quoted = MARK[:3] + '""' + MARK[3:]
    started = time.monotonic()
    driver.type("[data-terminal-focused=true] .xterm-helper-textarea", f"cat '{path}'; echo {quoted}\n")
    wait(lambda: "\n" + MARK in driver.script(SCREEN), 600, "the mark")
    return time.monotonic() - started, driver.script("return window.__received")


def tab_grid(driver):
    fresh_tab(driver, False)
    driver.type("[data-terminal-focused=true] .xterm-helper-textarea", "echo GRID $(stty size)\n")
    text = wait(lambda: (lambda t: t if "\nGRID " in t else None)(driver.script(SCREEN)), 30, "the grid")
    rows, cols = text.split("\nGRID ", 1)[1].split()[:2]
    return int(rows), int(cols)


def xterm_run(rows, cols, command, env):
    started = time.monotonic()
    subprocess.run(["xterm", "-geometry", f"{cols}x{rows}", "-e"] + command, env=env, check=True,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", default="build/bin/zephforge-desktop")
    parser.add_argument("--zeph-mux", default="build/bin/zeph-mux")
    parser.add_argument("--size", type=int, default=20_000_000, help="bytes of base64 lines")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    for tool in ("WebKitWebDriver", "xterm"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (xterm for the benchmark only: apt-get install xterm)")
    if not os.environ.get("DISPLAY"):
        sys.exit("no X server: run it under xvfb-run (make bench does)")

    root = tempfile.mkdtemp(prefix="zeph-terminal-bench-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        os.makedirs(os.path.join(root, sub), mode=0o700)
        env[name] = os.path.join(root, sub)
    env.update(SHELL="/bin/bash", ZEPHFORGE_AUTOMATION="1")
    app = os.path.join(root, "app")
    os.makedirs(app)
    program = os.path.join(app, "zephforge-desktop")
    shutil.copy(args.desktop, program)
    os.symlink(os.path.abspath(args.zeph_mux), os.path.join(app, "zeph-mux"))

    path = os.path.join(root, "output.txt")
    with open(path, "wb") as out:
        subprocess.run(["base64"], input=os.urandom(args.size * 3 // 4), stdout=out, check=True)
    size = os.path.getsize(path)

    port = free_port()
    log = open(os.path.join(root, "program.log"), "wb")
    webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log)
    driver = Driver(port)
    times = {"in-process tab": [], "daemon-backed tab": [], "xterm": []}
    received = {"in-process tab": [], "daemon-backed tab": []}
    try:
        wait(lambda: _status(driver), 30, "WebKitWebDriver")
        driver.start(program)
        rows, cols = tab_grid(driver)
        start_end = statistics.median(xterm_run(rows, cols, ["true"], env) for _ in range(3))
        for run in range(args.runs + 1):
            inproc, inproc_chars = tab_run(driver, False, path)
            daemon, daemon_chars = tab_run(driver, True, path)
            measured = {
                "in-process tab": inproc,
                "daemon-backed tab": daemon,
                "xterm": xterm_run(rows, cols, ["cat", path], env) - start_end,
            }
            received["in-process tab"].append(inproc_chars)
            received["daemon-backed tab"].append(daemon_chars)
            if run > 0:
                for way, seconds in measured.items():
                    times[way].append(seconds)
    finally:
        driver.end()
        webdriver.terminate()
        webdriver.wait()
        pid_file = os.path.join(env["HOME"], ".zephforge", "zeph-mux.pid")
        try:
            os.kill(int(open(pid_file).read().strip()), 15)
        except (OSError, ValueError):
            pass
        shutil.rmtree(root, ignore_errors=True)

    load = os.getloadavg()[0]
    print(f"{size / 1e6:.1f} MB of base64 lines, grid {rows}x{cols}, median of {args.runs} runs, load {load:.1f}")
    medians = {way: statistics.median(t) for way, t in times.items()}
    for way, seconds in medians.items():
        print(f"  {way:18} {seconds:6.2f} s   ({' '.join(f'{t:.2f}' for t in times[way])})")
    # A client that falls too far behind the daemon gets a fresh screen in place of what it missed.
    for way, counts in received.items():
        print(f"  {way:18} received at least {min(counts) / size:.0%} of the output")
    ratio = medians["in-process tab"] / medians["daemon-backed tab"]
    print(f"  in-process / daemon-backed: {ratio:.2f} (target <= 1.10)")
    print(f"  in-process / xterm:         {medians['in-process tab'] / medians['xterm']:.2f}")


def _status(driver):
    try:
        return driver.call("GET", "/status")["value"]["ready"]
    except OSError:
        return False


if __name__ == "__main__":
    main()
