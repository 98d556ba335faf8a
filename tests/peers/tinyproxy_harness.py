#!/usr/bin/env python3
"""tinyproxy on 127.0.0.1 with basic authentication, for proxy tests.

Usage:
  tinyproxy_harness.py [--user U] [--password P]    (defaults: zqnuser / zqnpass)

Only 127.0.0.1 may connect; a request without the right Proxy-Authorization gets 407.
Prints one line on stdout once tinyproxy accepts connections:
  READY port=<n> log=<tinyproxy log> user=<U> password=<P>
Stops tinyproxy and removes its temporary folder when stdin closes or on SIGTERM/SIGINT.
"""

import argparse
import os
import subprocess
import sys

from harness_common import die_with_parent, free_port, run_harness, wait_accepting

TINYPROXY = "/usr/bin/tinyproxy"
# A hang guard only: on two busy cores the server can take many seconds to listen; the tests
# give a peer a minute to be ready.
READY_TIMEOUT_S = 45.0
PORT_ATTEMPTS = 5

CONFIG = """\
{user}
Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 50
Allow 127.0.0.1
BasicAuth {auth_user} {auth_password}
LogFile "{tmp}/tinyproxy.log"
LogLevel Info
PidFile "{tmp}/tinyproxy.pid"
ViaProxyName "zqn-test-proxy"
DisableViaHeader Yes
"""


def start_tinyproxy(args, tmp):
    # As root tinyproxy wants a user to drop to; it must still be able to write its log.
    user = ""
    if os.geteuid() == 0:
        user = "User root\nGroup root"
    for _ in range(PORT_ATTEMPTS):
        port = free_port()
        conf = os.path.join(tmp, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(user=user, port=port, tmp=tmp,
                                  auth_user=args.user, auth_password=args.password))
        proc = subprocess.Popen([TINYPROXY, "-d", "-c", conf], stdin=subprocess.DEVNULL,
                                stdout=sys.stderr, preexec_fn=die_with_parent)
        if wait_accepting(proc, port, READY_TIMEOUT_S, "tinyproxy_harness: tinyproxy"):
            return proc, port
        log = ""
        try:
            with open(os.path.join(tmp, "tinyproxy.log"), errors="replace") as f:
                log = f.read()
        except OSError:
            pass
        if "Address already in use" not in log:
            sys.exit("tinyproxy_harness: tinyproxy exited with %d:\n%s" % (proc.returncode, log))
    sys.exit("tinyproxy_harness: no free port after %d attempts" % PORT_ATTEMPTS)


def main():
    parser = argparse.ArgumentParser(description="tinyproxy with basic authentication for tests")
    parser.add_argument("--user", default="zqnuser")
    parser.add_argument("--password", default="zqnpass")
    args = parser.parse_args()
    if not os.access(TINYPROXY, os.X_OK):
        sys.exit("tinyproxy_harness: %s not found (Debian package tinyproxy)" % TINYPROXY)
    for value in (args.user, args.password):
        if not value or any(c.isspace() or c == '"' for c in value):
            sys.exit("tinyproxy_harness: user and password must be single words")

    run_harness("zqn-tinyproxy.", lambda tmp: start_tinyproxy(args, tmp),
                lambda port, tmp: "READY port=%d log=%s user=%s password=%s" % (
            port, os.path.join(tmp, "tinyproxy.log"), args.user, args.password))


if __name__ == "__main__":
    main()
