#!/usr/bin/env python3
"""A small scriptable HTTP/1.1 server on 127.0.0.1 for tests (standard library only).

Run as is:
  stub_server.py          routes: POST|PUT|GET /echo -> 200 with the request body
                          (Content-Type echoed), GET /status/<code> -> that status

Extend it from a test-specific script:
  import stub_server as stub

  server = stub.StubServer()

  @server.route("/hello")                       # exact path, any method
  def hello(req):
      req.send(200, b"hi", {"Content-Type": "text/plain"})

  @server.route("/files/", prefix=True, methods=("GET", "HEAD"))
  def files(req):
      req.send_head(200, {"Content-Length": "100"})     # status line and headers only
      req.write(b"x" * 50)                              # half the body ...
      req.drop()                                        # ... then close the connection

  server.main()     # parses --port, prints READY, serves until stdin closes / SIGTERM

The handler gets a Request: method, path (without query), query (dict of lists), target
(as sent), headers (email.message.Message), body (bytes), server, and for raw control
req.raw(bytes) (write bytes as they stand), req.stall(seconds), req.drop(), and req.wfile /
req.connection. A handler that sends nothing gets 500. Unknown paths get 404.

Request log: every request is recorded before its handler runs, as one JSON object a line
{"method", "path", "target", "headers": [[name, value], ...], "body" (UTF-8, invalid bytes
replaced), "body_b64"} in a file whose path the READY line gives, and is also returned by
GET /__log (JSON lines; not itself logged). POST /__reset empties the log.

READY line:  READY port=<n> log=<request log path>
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import sys
import tempfile
import threading
import time
import urllib.parse

LOG_PATH = "/__log"
RESET_PATH = "/__reset"


class Request:
    """One request as a handler sees it."""

    def __init__(self, handler, body):
        self._handler = handler
        split = urllib.parse.urlsplit(handler.path)
        self.method = handler.command
        self.target = handler.path
        self.path = split.path
        self.query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        self.headers = handler.headers
        self.body = body
        self.server = handler.server.stub
        self.wfile = handler.wfile
        self.connection = handler.connection
        self.answered = False

    def send(self, status, body=b"", headers=None):
        """A whole response with Content-Length; the connection stays open (keep-alive)."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        headers = dict(headers or {})
        headers.setdefault("Content-Length", str(len(body)))
        self.send_head(status, headers)
        if self.method != "HEAD":
            self.write(body)

    def send_head(self, status, headers=None):
        """Status line and headers only; the body follows with write()."""
        self._handler.send_response(status)
        for name, value in (headers or {}).items():
            self._handler.send_header(name, value)
        self._handler.end_headers()
        self.answered = True

    def write(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def raw(self, data):
        """Bytes as they stand: a hand-made status line, broken headers, anything."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.answered = True
        self.write(data)

    def stall(self, seconds):
        """Keep the connection open and silent (ends early when the server stops)."""
        self.server.stopping.wait(seconds)

    def drop(self):
        """Close the connection at once (RST-free close after what was written)."""
        self.answered = True
        self._handler.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZqnStub/1.0"
    sys_version = ""

    def log_message(self, format, *args):  # the request log replaces the stderr lines
        pass

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        stub = self.server.stub
        try:
            body = self._read_body()
        except ValueError:
            self.send_error(400, "bad body framing")
            return
        req = Request(self, body)
        if req.path == LOG_PATH and req.method == "GET":
            req.send(200, stub.log_text(), {"Content-Type": "application/x-ndjson"})
            return
        if req.path == RESET_PATH and req.method == "POST":
            stub.reset_log()
            req.send(200)
            return
        stub.record(req)
        handler = stub.find(req.method, req.path)
        if handler is None:
            req.send(404, b"not found", {"Content-Type": "text/plain"})
            return
        try:
            handler(req)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        except Exception as e:  # a broken handler is a test bug: say so, answer 500
            print("stub_server: handler for %s failed: %r" % (req.path, e), file=sys.stderr, flush=True)
            if not req.answered:
                req.send(500, b"handler failed")
            self.close_connection = True
            return
        if not req.answered:
            req.send(500, b"handler sent nothing")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = do_PATCH = _dispatch


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class StubServer:
    """Routes, request log and the serving loop."""

    def __init__(self):
        self._routes = []  # (path, prefix, methods or None, handler)
        self._lock = threading.Lock()
        self._dir = tempfile.mkdtemp(prefix="zqn-stub.")
        self.log_path = os.path.join(self._dir, "requests.jsonl")
        open(self.log_path, "w").close()
        self.stopping = threading.Event()
        self.state = {}  # free for handlers (counters, scripted replies), guard with .lock
        self.lock = threading.Lock()

    def route(self, path, prefix=False, methods=None):
        """Decorator: handler(req) for an exact path, or every path that starts with it."""
        def register(handler):
            self.add_route(path, handler, prefix, methods)
            return handler
        return register

    def add_route(self, path, handler, prefix=False, methods=None):
        self._routes.append((path, prefix, tuple(methods) if methods else None, handler))

    def find(self, method, path):
        for route_path, prefix, methods, handler in self._routes:
            if methods is not None and method not in methods:
                continue
            if path == route_path or (prefix and path.startswith(route_path)):
                return handler
        return None

    def record(self, req):
        entry = {
            "method": req.method,
            "path": req.path,
            "target": req.target,
            "headers": [[k, v] for k, v in req.headers.items()],
            "body": req.body.decode("utf-8", errors="replace"),
            "body_b64": base64.b64encode(req.body).decode("ascii"),
        }
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self._lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)

    def log_text(self):
        with self._lock:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()

    def reset_log(self):
        with self._lock:
            open(self.log_path, "w").close()

    def main(self, argv=None, ready_extra=None):
        """ready_extra(port) -> text: more key=value fields for the READY line."""
        parser = argparse.ArgumentParser(description="scriptable HTTP stub server")
        parser.add_argument("--port", type=int, default=0, help="0 = a free port")
        self.args, _ = parser.parse_known_args(argv)
        httpd = _ThreadingServer(("127.0.0.1", self.args.port), _Handler)
        httpd.stub = self
        serving = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        serving.start()
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:
            extra = " " + ready_extra(httpd.server_address[1]) if ready_extra else ""
            print("READY port=%d log=%s%s" % (httpd.server_address[1], self.log_path, extra), flush=True)
            while sys.stdin.buffer.read(4096):
                pass
        except KeyboardInterrupt:
            pass
        finally:
            self.stopping.set()
            httpd.shutdown()
            httpd.server_close()
            shutil.rmtree(self._dir, ignore_errors=True)


def default_server():
    server = StubServer()

    @server.route("/echo")
    def echo(req):
        headers = {"Content-Type": req.headers.get("Content-Type", "application/octet-stream")}
        req.send(200, req.body, headers)

    @server.route("/status/", prefix=True)
    def status(req):
        req.send(int(req.path.rsplit("/", 1)[-1]), b"status")

    return server


if __name__ == "__main__":
    default_server().main()
