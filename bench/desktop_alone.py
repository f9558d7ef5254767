"""The desktop program alone for a benchmark: a private home, a cached ffmpeg that plays ffmpeg's
testsrc2 at 1280x720 and 15 frames a second, no multiplexer daemon beside it, and the companion
server's port and token once it has written them."""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time

WRAPPER = """#!/bin/sh
exec /usr/bin/ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc2=size=1280x720:rate=15 \\
  -f mjpeg -q:v 5 -an pipe:1
"""


@contextlib.contextmanager
def desktop(program, prefix):
    """Yields (process, port, token); the program ends and its home goes afterwards."""
    root = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        os.makedirs(os.path.join(root, sub), mode=0o700)
        env[name] = os.path.join(root, sub)
    env["ZEPH_MUX_SOCKET_DIR"] = os.path.join(root, "run", "zeph-mux")
    cache = os.path.join(root, "home", ".zephforge", "bin")
    os.makedirs(cache)
    wrapper = os.path.join(cache, "ffmpeg-linux-x64")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, 0o755)
    # A copy alone in its folder: no multiplexer daemon is started beside it.
    os.makedirs(os.path.join(root, "app"))
    copy = shutil.copy(program, os.path.join(root, "app", "zephforge-desktop"))
    log = open(os.path.join(root, "program.log"), "w")
    proc = subprocess.Popen([copy], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        runtime = os.path.join(root, "home", ".pellu-webcam", "runtime.json")
        for _ in range(400):
            if os.path.exists(runtime):
                break
            time.sleep(0.05)
        with open(runtime) as f:
            info = json.load(f)
        yield proc, info["port"], info["token"]
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()
        shutil.rmtree(root, ignore_errors=True)
