#!/usr/bin/python3
"""The companion server under load: requests a second of GET /webcam/status from 64 keep-alive
clients, and each request's time (p50, p99), first with nothing else open, then while 8 /stream
viewers read a capture and 500 idle connections are attempted from one address (the server holds
its per-address share of them and closes the rest unread).

The desktop program runs in a private home under the X server this runs under (xvfb-run), with
a cached ffmpeg that is a wrapper playing ffmpeg's testsrc2 at 1280x720 and 15 frames a second,
as the MJPEG benchmark does. The clients run in several processes (so that Python's lock does
not set the pace), each client on a connection of its own from a loopback address of its own
group (all of 127/8 is this machine). The report gives both phases and checks the target:

- p99 with the viewers and idle connections open at most 2 x p99 with none (and at most 50 ms).
"""

import argparse
import multiprocessing
import os
import socket
import sys
import threading
import time

from desktop_alone import desktop

CLIENTS = 64
PROCESSES = 4
VIEWERS = 8
IDLE = 500
REQUEST = b"GET /webcam/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def read_reply(sock, buf):
    """One whole reply (Content-Length framed) off a keep-alive connection; the rest stays in buf."""
    while True:
        head_end = buf.find(b"\r\n\r\n")
        if head_end >= 0:
            head = buf[:head_end].decode("latin-1").lower()
            at = head.find("content-length:")
            length = int(head[at + 15:].split("\r\n", 1)[0]) if at >= 0 else 0
            end = head_end + 4 + length
            if len(buf) >= end:
                return buf[end:]
        data = sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        buf += data


def client_process(port, source, clients, seconds, out):
    """`clients` keep-alive clients from `source`, each asking as fast as it is answered."""
    latencies = []
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def one():
        mine = []
        sock = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = b""
        try:
            while time.monotonic() < deadline:
                t0 = time.perf_counter()
                sock.sendall(REQUEST)
                buf = read_reply(sock, buf)
                mine.append(time.perf_counter() - t0)
        finally:
            sock.close()
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put(latencies)


def load(port, seconds):
    """Requests a second and the latencies (s, sorted) of CLIENTS clients for `seconds`."""
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=client_process,
                                     args=(port, f"127.0.10.{i + 1}", CLIENTS // PROCESSES, seconds, out))
             for i in range(PROCESSES)]
    t0 = time.monotonic()
    for p in procs:
        p.start()
    latencies = []
    for _ in procs:
        latencies.extend(out.get())
    for p in procs:
        p.join()
    elapsed = time.monotonic() - t0
    latencies.sort()
    return len(latencies) / elapsed, latencies


def percentile(sorted_values, fraction):
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


class Viewer(threading.Thread):
    """Reads a /stream as fast as it comes until stopped."""

    def __init__(self, port, token, stop):
        super().__init__(daemon=True)
        self.port, self.token, self.stop = port, token, stop
        self.bytes = 0

    def run(self):
        sock = socket.create_connection(("127.0.0.1", self.port), source_address=("127.0.20.1", 0))
        sock.sendall(f"GET /stream?token={self.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        sock.settimeout(1)
        while not self.stop.is_set():
            try:
                data = sock.recv(1 << 16)
            except socket.timeout:
                continue
            if not data:
                break
            self.bytes += len(data)
        sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default="build/bin/zephforge-desktop")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("companion_bench: run it under an X server (xvfb-run)")

    idle = []
    try:
        with desktop(args.program, "zeph-companion-bench-") as (proc, port, token):

            load(port, 1)  # warm-up
            quiet_rate, quiet = load(port, args.seconds)

            stop = threading.Event()
            viewers = [Viewer(port, token, stop) for _ in range(VIEWERS)]
            for v in viewers:
                v.start()
            for _ in range(IDLE):
                try:
                    idle.append(socket.create_connection(("127.0.0.1", port), source_address=("127.0.30.1", 0)))
                except OSError:
                    break
            time.sleep(2)  # the capture is up and every viewer reads
            busy_rate, busy = load(port, args.seconds)
            stop.set()
            streamed = sum(v.bytes for v in viewers)

            q50, q99 = percentile(quiet, 0.5) * 1000, percentile(quiet, 0.99) * 1000
            b50, b99 = percentile(busy, 0.5) * 1000, percentile(busy, 0.99) * 1000
            print(f"GET /webcam/status, {CLIENTS} keep-alive clients:")
            print(f"  nothing else open:              {quiet_rate:8.0f} requests/s, p50 {q50:6.2f} ms, p99 {q99:6.2f} ms")
            print(f"  {VIEWERS} viewers + {len(idle)} idle attempted: {busy_rate:8.0f} requests/s, p50 {b50:6.2f} ms, "
                  f"p99 {b99:6.2f} ms ({streamed / 1e6:.0f} MB streamed meanwhile)")
            ok = b99 <= max(2 * q99, 1.0) and b99 <= 50
            print("targets met" if ok else "targets missed")
            return 0 if ok else 1
    finally:
        for sock in idle:
            sock.close()


if __name__ == "__main__":
    sys.exit(main())
