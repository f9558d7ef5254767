#!/usr/bin/python3
"""Output throughput and keystroke round trip of an attached terminal, three ways in one run:
a direct pseudo-terminal, `zeph-mux attach` and `tmux attach`.

Every way runs /bin/sh in a terminal of the same size, with a private home, private sockets
and no configuration. The benchmark is the terminal the client draws into: it reads the
client's pseudo-terminal as fast as it can.

- throughput: the time from typing `cat <file>` until the file's last line reaches the
  terminal, median of --runs after one warm-up; the final screen is checked against the
  file's tail;
- round trip: --keys single bytes typed into a raw `cat` in the session, each timed until its
  echo comes back (p50, p99);
- the CPU time the daemon (zeph-mux's, tmux's server) spent in the throughput runs, from /proc.
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte

ROWS, COLS = 50, 200
MARK = b"END-OF-BENCH-FILE"
LINE_LEN = 100
TAIL_KEEP = 8 << 20
CLK_TCK = os.sysconf("SC_CLK_TCK")


def make_file(path, size):
    line_body = "x" * (LINE_LEN - 12)
    with open(path, "w") as f:
        written, n = 0, 0
        chunk = []
        while written < size:
            line = f"{n:010d} {line_body}\n"
            chunk.append(line)
            written += len(line)
            n += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk.clear()
        chunk.append(MARK.decode() + "\n")
        f.write("".join(chunk))


def file_tail_lines(path, count):
    with open(path, "rb") as f:
        f.seek(-LINE_LEN * (count + 2), os.SEEK_END)
        return f.read().decode().splitlines()[-count:]


def cpu_seconds(pid):
    if not pid:
        return 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except OSError:
        return 0.0


class Terminal:
    """A pseudo-terminal with a program in it, read by us as its terminal."""

    def __init__(self, argv, env):
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            os.execvpe(argv[0], argv, env)
        self.pid, self.fd = pid, fd
        self.tail = bytearray()

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            # Below malloc's mmap threshold: a larger size costs an mmap and munmap per read.
            data = os.read(self.fd, 65536)
        except OSError:
            return b""
        self.tail += data
        if len(self.tail) > TAIL_KEEP * 2:
            del self.tail[: len(self.tail) - TAIL_KEEP]
        return data

    def wait_for(self, needle, timeout=60.0):
        """Reads until `needle` shows up in what arrives from now on; gives the arrival time."""
        seen = bytearray()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.read_some(0.5)
            if not data:
                continue
            seen += data
            if needle in seen:
                return time.perf_counter()
            del seen[: max(0, len(seen) - len(needle))]
        raise TimeoutError(f"{needle!r} did not arrive")

    def settle(self, quiet=0.3):
        while self.read_some(quiet):
            pass

    def type(self, text):
        os.write(self.fd, text if isinstance(text, bytes) else text.encode())

    def ready(self):
        # The typed line holds "$((6*7))", only its output holds 42.
        self.type("echo BENCH-READY-$((6*7))\r")
        self.wait_for(b"BENCH-READY-42")
        self.settle()

    def screen(self):
        screen = pyte.Screen(COLS, ROWS)
        stream = pyte.ByteStream(screen)
        tail = bytes(self.tail[-TAIL_KEEP:])
        stream.feed(tail[tail.find(b"\n") + 1:])
        return [line.rstrip() for line in screen.display]

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def throughput_run(term, path, daemon_pid):
    term.ready()
    cpu0 = cpu_seconds(daemon_pid)
    start = time.perf_counter()
    term.type(f"cat {path}\r")
    end = term.wait_for(MARK, timeout=600)
    term.settle()
    return end - start, cpu_seconds(daemon_pid) - cpu0


def check_screen(term, path):
    want = file_tail_lines(path, 20)
    shown = term.screen()
    text = "\n".join(shown)
    if "\n".join(want) not in text:
        return "final screen does NOT end with the file's tail"
    return "final screen matches the file's tail"


def round_trips(term, keys):
    term.type("stty raw -echo; cat\r")
    term.settle(0.5)
    times = []
    for _ in range(keys):
        start = time.perf_counter()
        term.type(b"~")
        got = bytearray()
        while b"~" not in got:
            got += term.read_some(5.0)
        times.append(time.perf_counter() - start)
    term.type(b"\x03")  # raw cat takes ^C as a byte; end it from the shell's side below
    return times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure(name, argv, env, path, runs, keys, daemon_pid_of):
    print(f"--- {name}", flush=True)
    term = Terminal(argv, env)
    try:
        term.ready()
        daemon_pid = daemon_pid_of()
        throughput_run(term, path, daemon_pid)  # warm-up
        times, cpus = [], []
        for i in range(runs):
            t, cpu = throughput_run(term, path, daemon_pid)
            times.append(t)
            cpus.append(cpu)
            print(f"    run {i + 1}: {t:.3f} s, daemon CPU {cpu:.3f} s", flush=True)
        screen = check_screen(term, path)
        print(f"    {screen}", flush=True)
        rtts = round_trips(term, keys)
    finally:
        term.close()
    return {
        "time": statistics.median(times),
        "cpu": statistics.median(cpus),
        "p50": percentile(rtts, 50),
        "p99": percentile(rtts, 99),
        "screen_ok": "NOT" not in screen,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zeph-mux", required=True, help="the zeph-mux program")
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keys", type=int, default=2000)
    args = parser.parse_args()
    zeph = os.path.abspath(args.zeph_mux)
    tmux = shutil.which("tmux")
    if not tmux:
        sys.exit("mux_bench: tmux is not installed")

    root = tempfile.mkdtemp(prefix="zeph-bench-")
    for sub in ("home", "data", "run", "tmp"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_RUNTIME_DIR": os.path.join(root, "run"),
        "TMPDIR": os.path.join(root, "tmp"),
        "SHELL": "/bin/sh",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "PS1": "$ ",
    }
    path = os.path.join(root, "bench.txt")
    print(f"writing {args.size_mb} MB to {path} ...", flush=True)
    make_file(path, args.size_mb << 20)
    tmux_cmd = [tmux, "-L", "zeph-bench", "-f", "/dev/null"]
    pid_file = os.path.join(env["HOME"], ".zephforge", "zeph-mux.pid")

    def zeph_daemon_pid():
        with open(pid_file) as f:
            return int(f.read().strip())

    def tmux_server_pid():
        out = subprocess.run(tmux_cmd + ["display-message", "-p", "#{pid}"], env=env, capture_output=True, text=True)
        return int(out.stdout.strip())

    results = {}
    try:
        results["direct"] = measure("direct pseudo-terminal", ["/bin/sh"], env, path, args.runs, args.keys,
                                    lambda: 0)
        subprocess.run([zeph, "new", "bench", "-d"], env=env, check=True, capture_output=True)
        results["zeph-mux"] = measure("zeph-mux attach", [zeph, "attach", "bench"], env, path, args.runs,
                                      args.keys, zeph_daemon_pid)
        subprocess.run(tmux_cmd + ["new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS)], env=env,
                       check=True)
        results["tmux"] = measure("tmux attach", tmux_cmd + ["attach", "-t", "bench"], env, path, args.runs,
                                  args.keys, tmux_server_pid)
    finally:
        subprocess.run([zeph, "killall"], env=env, capture_output=True)
        try:
            os.kill(zeph_daemon_pid(), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        subprocess.run(tmux_cmd + ["kill-server"], env=env, capture_output=True)
        shutil.rmtree(root, ignore_errors=True)

    direct = results["direct"]
    load = os.getloadavg()
    print()
    print(f"machine: {os.cpu_count()} CPUs, load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
          f"{args.size_mb} MB, {ROWS}x{COLS}, median of {args.runs}, {args.keys} keys")
    print(f"{'':10} {'cat time':>10} {'ratio':>7} {'daemon CPU':>11} {'rtt p50':>10} {'ratio':>7} {'rtt p99':>10}"
          f" {'ratio':>7}  screen")
    for name, r in results.items():
        print(f"{name:10} {r['time']:9.3f}s {r['time'] / direct['time']:6.2f}x {r['cpu']:10.3f}s "
              f"{r['p50'] * 1e6:8.0f}us {r['p50'] / direct['p50']:6.2f}x {r['p99'] * 1e6:8.0f}us "
              f"{r['p99'] / direct['p99']:6.2f}x  {'ok' if r['screen_ok'] else 'MISMATCH'}")
    z = results["zeph-mux"]
    print(f"targets: zeph-mux throughput <= 1.10x direct: {'met' if z['time'] <= 1.10 * direct['time'] else 'MISSED'}; "
          f"p50 round trip <= 1.3x direct: {'met' if z['p50'] <= 1.3 * direct['p50'] else 'MISSED'}")


if __name__ == "__main__":
    main()
