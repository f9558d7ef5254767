#!/usr/bin/python3
"""Time to the end of a large output in the desktop window's terminal tabs, in one run: an
in-process tab and a daemon-backed tab (the multiplexer option on), each drawn by the GPU
renderer and by the DOM renderer (the webview without WebGL), and plain `xterm`.

The window is the real program driven through WebKitWebDriver, with a private home and the
zeph-mux program beside a copy of it; it needs an X server (`make bench` runs it under
xvfb-run). Every way shows the same files: --size and --big-size bytes of `base64` lines, then a mark line.

- a tab: the time from typing `cat <file>; echo <mark>` until the mark is among the lines the
  view shows, polled every 20 ms; the tab is made fresh for every run (a reload with the option
  set, then advanced mode and the new-session dialog, as a user opens one);
- xterm: the time `xterm -e cat <file>` takes, at the tab's grid size, less the time of
  `xterm -e true` (its own start and end).

The tab kinds take turns run by run; each figure is the median of --runs after one warm-up.
Targets: at --size, where the daemon skips nothing, the in-process tab no slower than the
daemon-backed one; at --big-size, the in-process tab under 10 s.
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
import urllib.error
import urllib.request

MARK = "END-OF-BENCH-OUTPUT"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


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

    def click(self, css, timeout=30):
        """A click as a user makes it; one the page refuses (covered, still moving) is tried again."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.call("POST", self.path(f"/element/{self.element(css)}/click"), {})
                return
            except (urllib.error.HTTPError, KeyError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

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


# The visible lines the view publishes after each chunk it has written: the same with either
# renderer (the GPU one draws into a canvas, with no text in the page).
SCREEN = "return (window.__benchLines ?? []).join('\\n')"
WATCH_LINES = """
window.__benchLines = [];
window.addEventListener('terminal-buffer', (e) => { window.__benchLines = e.detail.lines; });
"""
RENDERER = """
const screen = document.querySelector('[data-terminal-focused=true] .xterm-screen');
return !screen ? 'none' : screen.querySelector('.xterm-rows') ? 'DOM' : 'WebGL';
"""


def fresh_tab(driver, daemon):
    """A reloaded page with the multiplexer option set, and one shell tab at its prompt, opened
    as a user opens it: advanced mode in the chooser, then Enter in the new-session dialog."""
    wait(lambda: driver.script("return !!window.__ZEPH_BRIDGE__ && document.readyState === 'complete'"), 60, "the page")
    driver.script(f"localStorage.setItem('zeph-use-mux-daemon', '{'true' if daemon else 'false'}')")
    driver.refresh()
    wait(lambda: driver.script("return !!document.querySelector('[data-testid=mode-chooser] [data-mode=advanced]')"),
         60, "the mode chooser")
    driver.script(WATCH_LINES)
    driver.click("[data-testid=mode-chooser] [data-mode=advanced]")
    # Advanced mode opens the dialog by itself while the multiplexer keeps sessions; else the
    # empty state's button does.
    wait(lambda: driver.script("return !!document.querySelector("
                               "'[data-testid=new-session-dialog] input, [data-testid=empty-state] button')"),
         60, "the empty state or the new-session dialog")
    if not driver.script("return !!document.querySelector('[data-testid=new-session-dialog]')"):
        driver.click("[data-testid=empty-state] button")
    wait(lambda: driver.script("return !!document.querySelector('[data-testid=new-session-dialog] input')"), 60,
         "the new-session dialog")
    driver.type("[data-testid=new-session-dialog] input", ENTER)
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


def base64_file(path, size):
    with open(path, "wb") as out:
        subprocess.run(["base64"], input=os.urandom(size * 3 // 4), stdout=out, check=True)
    return os.path.getsize(path)


def renderer_session(renderer, program, env, root, files, runs):
    """One program under WebKitWebDriver, with WebGL in its webview or without it: the tab kinds'
    times for each file, the characters they received, the renderer the tab drew with, its grid."""
    env = dict(env)
    # WebGL asked for even where GL is software only, as under Xvfb, where the window would
    # otherwise go without it.
    env["ZEPHFORGE_WEBGL"] = "0" if renderer == "DOM" else "1"
    port = free_port()
    log = open(os.path.join(root, f"program-{renderer}.log"), "wb")
    webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log)
    driver = Driver(port)
    times, received = {}, {}
    try:
        wait(lambda: _status(driver), 30, "WebKitWebDriver")
        driver.start(program)
        grid = tab_grid(driver)
        drawn = driver.script(RENDERER)
        for label, (path, _) in files.items():
            for run in range(runs[label] + 1):
                for kind, daemon in (("in-process", False), ("daemon-backed", True)):
                    seconds, chars = tab_run(driver, daemon, path)
                    if run > 0 or runs[label] == 0:
                        times.setdefault((label, kind), []).append(seconds)
                        received.setdefault((label, kind), []).append(chars)
                if runs[label] == 0:
                    break
    finally:
        driver.end()
        webdriver.terminate()
        webdriver.wait()
        log.close()
    return times, received, drawn, grid


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", default="build/bin/zephforge-desktop")
    parser.add_argument("--zeph-mux", default="build/bin/zeph-mux")
    # At 20 MB a slow client falls more than its bound behind the daemon, which then skips.
    parser.add_argument("--size", type=int, default=10_000_000, help="bytes of base64 lines")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-size", type=int, default=200_000_000, help="bytes of the large flood")
    parser.add_argument("--big-runs", type=int, default=1, help="0: one run, no warm-up")
    parser.add_argument("--renderers", default="WebGL,DOM", help="the webview with WebGL, without it, or both")
    args = parser.parse_args()
    for tool in ("WebKitWebDriver", "xterm"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (the benchmark's own: scripts/install-deps --bench)")
    if not os.environ.get("DISPLAY"):
        sys.exit("no X server: run it under xvfb-run (make bench does)")

    root = tempfile.mkdtemp(prefix="zeph-terminal-bench-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        os.makedirs(os.path.join(root, sub), mode=0o700)
        env[name] = os.path.join(root, sub)
    # A daemon of its own: the user's socket would reach whatever daemon the user runs.
    env.update(SHELL="/bin/bash", ZEPHFORGE_AUTOMATION="1", ZEPH_MUX_SOCKET_DIR=os.path.join(env["XDG_RUNTIME_DIR"], "zeph-mux"))
    env.pop("ZEPHFORGE_WEBGL", None)
    app = os.path.join(root, "app")
    os.makedirs(app)
    program = os.path.join(app, "zephforge-desktop")
    shutil.copy(args.desktop, program)
    os.symlink(os.path.abspath(args.zeph_mux), os.path.join(app, "zeph-mux"))

    files = {}
    for label, size in (("small", args.size), ("large", args.big_size)):
        path = os.path.join(root, f"output-{label}.txt")
        files[label] = (path, base64_file(path, size))
    runs = {"small": args.runs, "large": args.big_runs}
    results = {}
    try:
        for renderer in args.renderers.split(","):
            results[renderer] = renderer_session(renderer, program, env, root, files, runs)
        rows, cols = next(iter(results.values()))[3]
        start_end = statistics.median(xterm_run(rows, cols, ["true"], env) for _ in range(3))
        xterm = {label: [xterm_run(rows, cols, ["cat", path], env) - start_end for _ in range(max(1, runs[label]))]
                 for label, (path, _) in files.items()}
    finally:
        pid_file = os.path.join(env["HOME"], ".zephforge", "zeph-mux.pid")
        try:
            os.kill(int(open(pid_file).read().strip()), 15)
        except (OSError, ValueError):
            pass
        shutil.rmtree(root, ignore_errors=True)

    load = os.getloadavg()[0]
    print(f"terminal flood: base64 lines, grid {rows}x{cols}, load {load:.1f}; the mark on screen after typing the cat")
    medians = {}
    for label, (_, size) in files.items():
        print(f"  {size / 1e6:.0f} MB, median of {max(1, runs[label])}:")
        for renderer, (times, received, drawn, _) in results.items():
            for kind in ("in-process", "daemon-backed"):
                t = times[(label, kind)]
                medians[(label, renderer, kind)] = statistics.median(t)
                # A client that falls far behind the daemon gets a fresh screen for what it missed.
                share = min(received[(label, kind)]) / size
                print(f"    {kind + ' tab, ' + renderer + ' (drew: ' + drawn + ')':38} {statistics.median(t):7.2f} s"
                      f"   ({' '.join(f'{x:.2f}' for x in t)}; received {share:.0%})")
        print(f"    {'xterm':38} {statistics.median(xterm[label]):7.2f} s")
    met = lambda ok: "met" if ok else "MISSED"
    for renderer in results:
        small_in, small_daemon = medians[("small", renderer, "in-process")], medians[("small", renderer, "daemon-backed")]
        large_in = medians[("large", renderer, "in-process")]
        whole = min(results[renderer][1][("small", "daemon-backed")]) >= files["small"][1]
        print(f"  {renderer}: in-process / daemon-backed at {files['small'][1] / 1e6:.0f} MB {small_in / small_daemon:.2f} "
              f"(target <= 1.00: {met(small_in <= small_daemon)}{'' if whole else ', but the daemon-backed tab skipped'}); "
              f"in-process {files['large'][1] / 1e6:.0f} MB "
              f"{large_in:.2f} s (target < 10 s: {met(large_in < 10)})")


def _status(driver):
    try:
        return driver.call("GET", "/status")["value"]["ready"]
    except OSError:
        return False


if __name__ == "__main__":
    main()
