#!/usr/bin/env python3
"""Scripted web service for the text request wrapper's tests (builds on stub_server.py).

Routes (any method; every request is in the request log, see stub_server.py):
  /echo                      200 "ok" (text/plain; charset=utf-8); the log keeps headers and body
  /status/<code>             that status with a short body
  /body?hex=H[&ct=T]         200 with the bytes H (hex) and Content-Type T (none when ct is absent)
  /size?bytes=N              200 with N bytes "a", text/plain; charset=utf-8
  /redirect?code=C[&to=U]    status C (default 302) with "Location: U" (no Location when to is absent)
  /stall                     200 head with Content-Length 10, then silence until the server stops

READY line:  READY port=<n> log=<request log path>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stub_server as stub  # noqa: E402

STALL_SECONDS = 3600
CHUNK = 1 << 20
NO_BODY = (204, 304)


def first(req, name, default=None):
    values = req.query.get(name)
    return values[0] if values else default


def build():
    server = stub.StubServer()

    @server.route("/echo")
    def echo(req):
        req.send(200, b"ok", {"Content-Type": "text/plain; charset=utf-8"})

    @server.route("/status/", prefix=True)
    def status(req):
        code = int(req.path.rsplit("/", 1)[-1])
        req.send(code, b"" if code in NO_BODY else b"status", {"Content-Type": "text/plain"})

    @server.route("/body")
    def body(req):
        headers = {}
        content_type = first(req, "ct")
        if content_type is not None:
            headers["Content-Type"] = content_type
        req.send(200, bytes.fromhex(first(req, "hex", "")), headers)

    @server.route("/size")
    def size(req):
        remaining = int(first(req, "bytes", "0"))
        req.send_head(200, {"Content-Type": "text/plain; charset=utf-8", "Content-Length": str(remaining)})
        while remaining > 0:
            piece = min(remaining, CHUNK)
            req.write(b"a" * piece)
            remaining -= piece

    @server.route("/redirect")
    def redirect(req):
        headers = {"Content-Type": "text/plain"}
        target = first(req, "to")
        if target is not None:
            headers["Location"] = target
        req.send(int(first(req, "code", "302")), b"moved", headers)

    @server.route("/stall")
    def stall(req):
        req.send_head(200, {"Content-Type": "text/plain", "Content-Length": "10"})
        req.stall(STALL_SECONDS)
        req.drop()

    return server


if __name__ == "__main__":
    build().main()
