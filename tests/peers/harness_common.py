"""What the harnesses that wrap a real server (nginx, tinyproxy) share.

run_harness(prefix, start, ready) makes a temporary folder, calls start(tmp) -> (proc, port),
prints the READY line that ready(port, tmp) gives, and stops the server and removes the folder
when stdin closes or SIGTERM arrives.
"""

import ctypes
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

STOP_TIMEOUT_S = 5.0
PR_SET_PDEATHSIG = 1


def die_with_parent():
    # The server must not outlive its harness even when the harness is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_accepting(proc, port, timeout, name):
    """True once the server accepts on port, False when it exited first; exits the harness
    (stopping the server) when it neither accepts nor exits within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if accepts(port):
            return True
        time.sleep(0.02)
    if proc.poll() is None:
        stop(proc)
        sys.exit("%s did not accept connections within %.0f s" % (name, timeout))
    return False


def stop(proc, timeout=STOP_TIMEOUT_S):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_harness(prefix, start, ready):
    tmp = tempfile.mkdtemp(prefix=prefix)
    proc = None
    try:
        # SIGTERM takes the same way out as a closed stdin.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        proc, port = start(tmp)
        print(ready(port, tmp), flush=True)
        while sys.stdin.buffer.read(4096):
            pass
    except KeyboardInterrupt:
        pass
    finally:
        if proc is not None:
            stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)
