#!/usr/bin/python3
"""Output throughput and keystroke round trip of an attached terminal, four ways in one run:
a direct pseudo-terminal, `zeph-mux attach`, `dtach -a` (a plain detach-only relay: client
process, master process, pseudo-terminal, as zeph-mux) and `tmux attach`.

Every way runs /bin/sh in a terminal of the same size (checked with `stty size` inside), with
a private home, private sockets (tmux's -L socket under a private TMUX_TMPDIR) and no
configuration (tmux -f /dev/null, its status line off so that its pane has the same size;
dtach without detach or suspend keys, its attach redrawing by a size change only).
The benchmark is the terminal the client draws into: it reads the client's pseudo-terminal as
fast as it can.

- throughput: the time from typing `cat <file>` until the file's last line reaches the
  terminal, median of --runs after one warm-up; the final screen is checked against the
  file's tail;
- round trip: --keys single bytes typed into a raw `cat` in the session, each timed until its
  echo comes back (p50, p99);
- the CPU time the daemon (zeph-mux's, dtach's master, tmux's server) and the attached client
  spent in the throughput runs, from /proc.

The ways take turns run by run (and round by round for the keys), so that a change in the
machine's load falls on all of them alike; the load is printed beside the ratios.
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
KEY_ROUNDS = 5
KEY_WARM_UP = 50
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
        # The typed line holds "$((6*7))", only its output holds 42; then the session's size.
        self.type("echo BENCH-READY-$((6*7)) $(stty size)\r")
        self.wait_for(b"BENCH-READY-42 ")
        self.settle()
        want = f"BENCH-READY-42 {ROWS} {COLS}".encode()
        if want not in self.tail[-4096:]:
            line = self.tail[self.tail.rfind(b"BENCH-READY-42"):][:40]
            raise RuntimeError(f"the session's terminal is not {ROWS}x{COLS}: {line!r}")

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


def throughput_run(term, path, pids):
    term.ready()
    cpu0 = [cpu_seconds(pid) for pid in pids]
    start = time.perf_counter()
    term.type(f"cat {path}\r")
    end = term.wait_for(MARK, timeout=600)
    term.settle()
    return end - start, [cpu_seconds(pid) - c for pid, c in zip(pids, cpu0)]


def check_screen(term, path):
    want = file_tail_lines(path, 20)
    shown = term.screen()
    text = "\n".join(shown)
    return "\n".join(want) in text


def start_raw_cat(term):
    term.type("stty raw -echo; cat\r")
    term.settle(0.5)


def round_trips(term, keys):
    """`keys` timed round trips (after a few untimed ones) through the raw cat."""
    times = []
    for i in range(KEY_WARM_UP + keys):
        start = time.perf_counter()
        term.type(b"~")
        got = bytearray()
        while b"~" not in got:
            got += term.read_some(5.0)
        if i >= KEY_WARM_UP:
            times.append(time.perf_counter() - start)
    return times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


class Way:
    """One way of attaching: its terminal, the daemon behind it and what was measured."""

    def __init__(self, name, argv, env, daemon_pid_of):
        self.name, self.argv, self.env, self.daemon_pid_of = name, argv, env, daemon_pid_of
        self.term = None
        self.times, self.daemon_cpu, self.client_cpu, self.rtts = [], [], [], []
        self.screen_ok = False

    def open(self):
        self.term = Terminal(self.argv, self.env)
        self.term.ready()
        daemon = self.daemon_pid_of()
        # The direct way has neither daemon nor client: its terminal runs the shell itself.
        self.pids = [daemon, self.term.pid if daemon else 0]

    def throughput(self, path, record=True):
        t, (daemon_cpu, client_cpu) = throughput_run(self.term, path, self.pids)
        if record:
            self.times.append(t)
            self.daemon_cpu.append(daemon_cpu)
            self.client_cpu.append(client_cpu)
        return t, daemon_cpu, client_cpu

    def close(self):
        if self.term:
            self.term.close()
            self.term = None

    def result(self):
        return {
            "time": statistics.median(self.times),
            "cpu": statistics.median(self.daemon_cpu),
            "client_cpu": statistics.median(self.client_cpu),
            "p50": percentile(self.rtts, 50),
            "p99": percentile(self.rtts, 99),
            "screen_ok": self.screen_ok,
        }


def measure(ways, path, runs, keys):
    loads = [os.getloadavg()[0]]
    for way in ways:
        way.open()
        way.throughput(path, record=False)  # warm-up
    for i in range(runs):
        for way in ways:
            t, daemon_cpu, client_cpu = way.throughput(path)
            loads.append(os.getloadavg()[0])
            print(f"    run {i + 1} {way.name:9}: {t:.3f} s, daemon CPU {daemon_cpu:.3f} s, client CPU {client_cpu:.3f} s, "
                  f"load {loads[-1]:.2f}", flush=True)
    for way in ways:
        way.screen_ok = check_screen(way.term, path)
        print(f"    {way.name:9}: final screen {'matches' if way.screen_ok else 'does NOT match'} the file's tail",
              flush=True)
    # A raw cat in every session at once, so that the rounds can take turns; closing ends them.
    for way in ways:
        start_raw_cat(way.term)
    for _ in range(KEY_ROUNDS):
        for way in ways:
            way.rtts += round_trips(way.term, keys // KEY_ROUNDS)
        loads.append(os.getloadavg()[0])
    return loads


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zeph-mux", required=True, help="the zeph-mux program")
    parser.add_argument("--size-mb", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keys", type=int, default=2000)
    args = parser.parse_args()
    zeph = os.path.abspath(args.zeph_mux)
    tmux, dtach = shutil.which("tmux"), shutil.which("dtach")
    if not tmux or not dtach:
        sys.exit("mux_bench: tmux and dtach are needed (scripts/install-deps --bench installs them)")

    root = tempfile.mkdtemp(prefix="zeph-bench-")
    for sub in ("home", "data", "run", "tmp"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_RUNTIME_DIR": os.path.join(root, "run"),
        "ZEPH_MUX_SOCKET_DIR": os.path.join(root, "run", "zeph-mux"),  # a daemon of its own
        "TMPDIR": os.path.join(root, "tmp"),
        "SHELL": "/bin/sh",
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "PS1": "$ ",
    }
    path = os.path.join(root, "bench.txt")
    print(f"writing {args.size_mb} MB to {path} ...", flush=True)
    make_file(path, args.size_mb << 20)
    env["TMUX_TMPDIR"] = env["TMPDIR"]  # where -L puts its socket: private too
    tmux_cmd = [tmux, "-L", "zeph-bench", "-f", "/dev/null"]
    pid_file = os.path.join(env["HOME"], ".zephforge", "zeph-mux.pid")

    def zeph_daemon_pid():
        with open(pid_file) as f:
            return int(f.read().strip())

    dtach_socket = os.path.join(env["TMPDIR"], "dtach-bench")
    dtach_cmd = [dtach, "-n", dtach_socket, "-E", "-z", "-r", "winch", "/bin/sh"]

    def dtach_master_pid():
        # The master forks away from `dtach -n`; it keeps its command line.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[:-1] == [a.encode() for a in dtach_cmd]:
                        return int(entry)
            except OSError:
                continue
        return 0

    def tmux_server_pid():
        out = subprocess.run(tmux_cmd + ["display-message", "-p", "#{pid}"], env=env, capture_output=True, text=True)
        return int(out.stdout.strip())

    ways = [
        Way("direct", ["/bin/sh"], env, lambda: 0),
        Way("zeph-mux", [zeph, "attach", "bench"], env, zeph_daemon_pid),
        Way("dtach", [dtach, "-a", dtach_socket, "-E", "-z", "-r", "winch"], env, dtach_master_pid),
        Way("tmux", tmux_cmd + ["attach", "-t", "bench"], env, tmux_server_pid),
    ]
    try:
        subprocess.run([zeph, "new", "bench", "-d"], env=env, check=True, capture_output=True)
        subprocess.run(dtach_cmd, env=env, check=True)
        subprocess.run(tmux_cmd + ["new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS), ";",
                                   "set-option", "-g", "status", "off"], env=env, check=True)
        print(f"--- {', '.join(way.name for way in ways)}, taking turns", flush=True)
        loads = measure(ways, path, args.runs, args.keys)
        results = {way.name: way.result() for way in ways}
    finally:
        for way in ways:
            way.close()
        subprocess.run([zeph, "killall"], env=env, capture_output=True)
        try:
            os.kill(zeph_daemon_pid(), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        subprocess.run(tmux_cmd + ["kill-server"], env=env, capture_output=True)
        master = dtach_master_pid()
        if master:
            os.kill(master, signal.SIGTERM)
        shutil.rmtree(root, ignore_errors=True)

    direct = results["direct"]
    print()
    print(f"machine: {os.cpu_count()} CPUs, 1-minute load {min(loads):.2f} to {max(loads):.2f} during the runs; "
          f"{args.size_mb} MB, {ROWS}x{COLS}, median of {args.runs}, {args.keys} keys")
    print(f"{'':10} {'cat time':>10} {'ratio':>7} {'daemon CPU':>11} {'client CPU':>11} {'rtt p50':>10} {'ratio':>7} "
          f"{'rtt p99':>10} {'ratio':>7}  screen")
    for name, r in results.items():
        print(f"{name:10} {r['time']:9.3f}s {r['time'] / direct['time']:6.2f}x {r['cpu']:10.3f}s {r['client_cpu']:10.3f}s "
              f"{r['p50'] * 1e6:8.0f}us {r['p50'] / direct['p50']:6.2f}x {r['p99'] * 1e6:8.0f}us "
              f"{r['p99'] / direct['p99']:6.2f}x  {'ok' if r['screen_ok'] else 'MISMATCH'}")
    z, d, t = results["zeph-mux"], results["dtach"], results["tmux"]
    met = lambda ok: "met" if ok else "MISSED"
    print(f"targets: zeph-mux throughput <= 1.10x direct: {met(z['time'] <= 1.10 * direct['time'])}; "
          f"ahead of dtach and tmux: {met(z['time'] < d['time'] and z['time'] < t['time'])}; "
          f"rtt p50 <= dtach's: {met(z['p50'] <= d['p50'])}; rtt p99 <= tmux's: {met(z['p99'] <= t['p99'])}")


if __name__ == "__main__":
    main()
