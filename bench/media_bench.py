#!/usr/bin/python3
"""One capture read through the companion server's /stream by 1, 4 and 8 viewers, then by 4
beside a stalled one (it asks and never reads).

The desktop program runs in a private home under the X server this runs under (xvfb-run),
with a cached ffmpeg that is a wrapper: whatever the camera arguments, it plays ffmpeg's
testsrc2 at 1280x720 and 15 frames a second as MJPEG (about 49 KB a frame). Each phase lasts
--seconds after a short warm-up; the report gives the frames a second of each reading viewer
and the CPU of the program plus its ffmpeg (from /proc), and checks the targets:

- CPU with 4 viewers at most 1.2 x that with 1;
- every reading viewer at least 0.95 x the 1-viewer rate, beside the stalled one too.
"""

import argparse
import http.client
import os
import socket
import sys
import threading
import time

from desktop_alone import desktop

CLK_TCK = os.sysconf("SC_CLK_TCK")
WARM_UP = 2.0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (OSError, IndexError):
        return 0.0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError):
            pass
    return found


class Viewer(threading.Thread):
    """Reads the stream as fast as it can and counts whole parts after `start_at`."""

    def __init__(self, port, token, stop):
        super().__init__(daemon=True)
        self.port, self.token, self.stop = port, token, stop
        self.parts = 0
        self.counting = False

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", f"/stream?token={self.token}")
        resp = conn.getresponse()
        if resp.status != 200:
            print(f"viewer got {resp.status}", file=sys.stderr)
            return
        buf = b""
        while not self.stop.is_set():
            data = resp.read1(1 << 16)
            if not data:
                break
            buf += data
            while True:
                head_end = buf.find(b"\r\n\r\n")
                if head_end < 0:
                    break
                head = buf[:head_end].decode("latin-1")
                length = int(head.rsplit("Content-Length: ", 1)[1])
                end = head_end + 4 + length + 2
                if len(buf) < end:
                    break
                buf = buf[end:]
                if self.counting:
                    self.parts += 1
        conn.close()


def stalled(port, token):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.sendall(f"GET /stream?token={token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    return sock


def phase(pids, port, token, viewers, seconds, with_stalled=False):
    stop = threading.Event()
    idle = stalled(port, token) if with_stalled else None
    readers = [Viewer(port, token, stop) for _ in range(viewers)]
    for r in readers:
        r.start()
    time.sleep(WARM_UP)
    cpu0 = sum(cpu_seconds(p) for p in pids())
    t0 = time.monotonic()
    for r in readers:
        r.counting = True
    time.sleep(seconds)
    for r in readers:
        r.counting = False
    elapsed = time.monotonic() - t0
    cpu = (sum(cpu_seconds(p) for p in pids()) - cpu0) / elapsed
    stop.set()
    for r in readers:
        r.join(timeout=5)
    if idle:
        idle.close()
    return [r.parts / elapsed for r in readers], cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default="build/bin/zephforge-desktop")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("media_bench: run it under an X server (xvfb-run)")

    with desktop(args.program, "zeph-media-bench-") as (proc, port, token):

        def pids():
            return [proc.pid] + children(proc.pid)

        results = {}
        for label, viewers, with_stalled in (("1", 1, False), ("4", 4, False), ("8", 8, False), ("4+stalled", 4, True)):
            rates, cpu = phase(pids, port, token, viewers, args.seconds, with_stalled)
            results[label] = (rates, cpu)
            time.sleep(1)  # the server lets a gone viewer's place go at its next frame
            print(f"{label:>10} viewers: {min(rates):5.2f}-{max(rates):5.2f} frames/s each, "
                  f"CPU {cpu * 100:5.1f} % of a core (program + ffmpeg)")
        base_rate = results["1"][0][0]
        cpu_ratio = results["4"][1] / results["1"][1]
        worst = min(min(results[k][0]) for k in ("4", "8", "4+stalled")) / base_rate
        stalled_worst = min(results["4+stalled"][0]) / base_rate
        print(f"CPU 4 / 1 viewers: {cpu_ratio:.2f} (target at most 1.2)")
        print(f"slowest reading viewer / 1-viewer rate: {worst:.3f}; beside the stalled one {stalled_worst:.3f} "
              f"(target at least 0.95)")
        ok = cpu_ratio <= 1.2 and worst >= 0.95
        print("targets met" if ok else "targets missed")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
