#!/usr/bin/env python3
"""nginx on 127.0.0.1 for download tests.

Usage:
  nginx_harness.py --root DIR [--limit-rate BYTES_PER_S] [--no-ranges]
                   [--extra 'nginx directives'] ...

Serves DIR at http://127.0.0.1:<port>/ with HEAD and byte ranges (nginx's own).
--limit-rate N   limit_rate N (bytes/s per connection)
--no-ranges      max_ranges 0 (a ranged GET is answered 200 with the whole file)
--extra TEXT     directives placed inside "location / { ... }" (may repeat), e.g.
                 --extra 'location = /old { return 302 /new.bin; }'
                 --extra 'add_header X-Test 1;'

Prints one line on stdout once nginx accepts connections:
  READY port=<n> log=<access log> errlog=<error log> dir=<temporary folder>
The access log has one tab-separated line per request, written unbuffered:
  $connection  $request_method  $uri  $http_range  $status  $bytes_sent
Stops nginx and removes its temporary folder when stdin closes or on SIGTERM/SIGINT.
"""

import argparse
import os
import subprocess
import sys

from harness_common import die_with_parent, free_port, run_harness, wait_accepting

NGINX = "/usr/sbin/nginx"
# A hang guard only: on two busy cores the server can take many seconds to listen; the tests
# give a peer a minute to be ready.
READY_TIMEOUT_S = 45.0
PORT_ATTEMPTS = 5

LOG_FORMAT = "$connection\\t$request_method\\t$uri\\t$http_range\\t$status\\t$bytes_sent"

CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log info;
{user}
events {{ worker_connections 256; }}

http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    log_format zqn "{log_format}";
    access_log {tmp}/access.log zqn;
    sendfile on;
    keepalive_requests 100000;
    keepalive_timeout 60s;
    server_tokens off;

    server {{
        listen 127.0.0.1:{port};
        server_name localhost;
        root {root};
        location / {{
{location}
        }}
    }}
}}
"""


def location_block(args):
    lines = []
    if args.limit_rate is not None:
        lines.append("limit_rate %d;" % args.limit_rate)
    if args.no_ranges:
        lines.append("max_ranges 0;")
    lines.extend(args.extra)
    return "\n".join("            " + line for line in lines)


def start_nginx(args, tmp):
    """Returns (process, port) once nginx accepts connections, or exits with a message."""
    for _ in range(PORT_ATTEMPTS):
        port = free_port()
        config = CONFIG.format(
            tmp=tmp, root=args.root, port=port, log_format=LOG_FORMAT,
            user="user root;" if os.geteuid() == 0 else "",
            location=location_block(args))
        with open(os.path.join(tmp, "nginx.conf"), "w") as f:
            f.write(config)
        proc = subprocess.Popen(
            [NGINX, "-p", tmp, "-c", os.path.join(tmp, "nginx.conf"), "-e", os.path.join(tmp, "error.log")],
            stdin=subprocess.DEVNULL, stdout=sys.stderr, preexec_fn=die_with_parent)
        if wait_accepting(proc, port, READY_TIMEOUT_S, "nginx_harness: nginx"):
            return proc, port
        with open(os.path.join(tmp, "error.log"), errors="replace") as f:
            errors = f.read()
        if "Address already in use" not in errors:
            sys.exit("nginx_harness: nginx exited with %d:\n%s" % (proc.returncode, errors))
    sys.exit("nginx_harness: no free port after %d attempts" % PORT_ATTEMPTS)


def main():
    parser = argparse.ArgumentParser(description="nginx on 127.0.0.1 for tests")
    parser.add_argument("--root", required=True, help="document root")
    parser.add_argument("--limit-rate", type=int, help="bytes per second per connection")
    parser.add_argument("--no-ranges", action="store_true", help="max_ranges 0")
    parser.add_argument("--extra", action="append", default=[], help="directives inside location /")
    args = parser.parse_args()

    if not os.access(NGINX, os.X_OK):
        sys.exit("nginx_harness: %s not found (Debian package nginx-light)" % NGINX)
    args.root = os.path.abspath(args.root)
    if not os.path.isdir(args.root):
        sys.exit("nginx_harness: --root %s is not a folder" % args.root)

    run_harness("zqn-nginx.", lambda tmp: start_nginx(args, tmp),
                lambda port, tmp: "READY port=%d log=%s errlog=%s dir=%s" % (
            port, os.path.join(tmp, "access.log"), os.path.join(tmp, "error.log"), tmp))


if __name__ == "__main__":
    main()
