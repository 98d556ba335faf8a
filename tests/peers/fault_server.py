#!/usr/bin/env python3
"""An HTTP file server with scripted faults, for downloader tests (standard library only).

Usage:
  fault_server.py --root DIR [--port N]

Serves the files of DIR at  http://127.0.0.1:<port>/<fault>/<file>[?once]
with HEAD and single byte ranges ("Range:bytes=a-b"). <fault> is one of:

  ok          a correct server
  nolastmod   a correct server whose HEAD reply has no Last-Modified
  slow        a correct server that waits --delay-ms (default 100) before each block reply
  drop        a block reply sends half its body, then closes the connection
  status503   a block request is answered 503
  short       a block reply is well formed but shorter than asked
  badstart    a block reply's Content-Range starts one block later than asked
  norange     every GET is answered 200 with the whole file and no Content-Range
  stall       a block reply sends its headers and part of the body, then stays silent
  stallget    any GET, ranged or not, is answered like a "stall" block reply (a stalled text request)
  longbody    a block reply carries the asked range and then as many bytes again
  huge        HEAD says Content-Length 3000000000
  nolength    HEAD has no Content-Length
  zerolength  HEAD says Content-Length 0
  notfound    HEAD is answered 404
  tail503     a block request other than the one at byte 0 is answered 503

A "block request" is a ranged GET other than the priming "bytes=0-0". With ?once the
fault hits only the first request of each distinct range; later ones are answered
correctly. --stall-seconds sets how long "stall" keeps silent (default 60). With
--fault-file PATH the faults hit only while PATH exists (the server is "back" once it is gone).

READY line (from stub_server):  READY port=<n> log=<request log path>
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stub_server as stub  # noqa: E402

HUGE_LENGTH = 3000000000
PRIMING_RANGE = (0, 0)
RANGE_RE = re.compile(r"^\s*bytes\s*=\s*(\d+)\s*-\s*(\d*)\s*$")
FAULTS = ("ok", "nolastmod", "slow", "drop", "status503", "short", "badstart", "norange", "stall", "stallget",
          "longbody", "huge", "nolength", "zerolength", "notfound", "tail503")

server = stub.StubServer()


def option(name, default):
    argv = sys.argv[1:]
    if name in argv:
        i = argv.index(name)
        if i + 1 < len(argv):
            return argv[i + 1]
    return default


ROOT = option("--root", ".")
STALL_SECONDS = float(option("--stall-seconds", "60"))
DELAY_SECONDS = float(option("--delay-ms", "100")) / 1000.0
FAULT_FILE = option("--fault-file", None)


def parse_range(text, size):
    m = RANGE_RE.match(text or "")
    if not m:
        return None
    first = int(m.group(1))
    last = int(m.group(2)) if m.group(2) else size - 1
    if first >= size:
        return None
    return first, min(last, size - 1)


def first_time(key):
    """True for the first request of key (counts per fault path and range)."""
    with server.lock:
        seen = server.state.setdefault("seen", set())
        if key in seen:
            return False
        seen.add(key)
        return True


@server.route("/", prefix=True, methods=("GET", "HEAD"))
def serve(req):
    parts = req.path.strip("/").split("/", 1)
    if len(parts) != 2 or parts[0] not in FAULTS or "/" in parts[1] or parts[1] in ("", ".", ".."):
        req.send(404, b"not found")
        return
    fault, name = parts
    if FAULT_FILE is not None and not os.path.exists(FAULT_FILE):
        fault = "ok"
    path = os.path.join(ROOT, name)
    if not os.path.isfile(path):
        req.send(404, b"not found")
        return
    size = os.path.getsize(path)

    if req.method == "HEAD":
        head_faults = {
            "huge": {"Content-Length": str(HUGE_LENGTH)},
            "nolength": {},
            "zerolength": {"Content-Length": "0"},
        }
        if fault == "notfound":
            req.send(404, b"not found")
        elif fault in head_faults:
            req.send_head(200, dict(head_faults[fault], **{"Accept-Ranges": "bytes"}))
        elif fault == "nolastmod":
            req.send_head(200, {"Content-Length": str(size), "Accept-Ranges": "bytes"})
        else:
            req.send_head(200, {"Content-Length": str(size), "Accept-Ranges": "bytes",
                                "Last-Modified": "Wed, 01 Nov 2006 08:00:00 GMT"})
        return

    with open(path, "rb") as f:
        data = f.read()

    if fault == "norange":
        req.send(200, data)
        return
    if fault == "stallget":
        req.send_head(200, {"Content-Length": str(len(data))})
        req.write(data[:len(data) // 4])
        req.stall(STALL_SECONDS)
        req.drop()
        return

    wanted = parse_range(req.headers.get("Range"), size)
    if wanted is None:
        req.send(200, data)
        return
    first, last = wanted
    body = data[first:last + 1]
    content_range = {"Content-Range": "bytes %d-%d/%d" % (first, last, size)}

    if fault == "slow" and (first, last) != PRIMING_RANGE:
        req.stall(DELAY_SECONDS)
    hit = (first, last) != PRIMING_RANGE and fault not in ("ok", "nolastmod", "slow")
    if hit and fault == "tail503" and first == 0:
        hit = False
    if hit and "once" in req.query:
        hit = first_time((fault, name, first, last))
    if not hit:
        req.send(206, body, content_range)
        return

    if fault == "drop":
        req.send_head(206, dict(content_range, **{"Content-Length": str(len(body))}))
        req.write(body[:len(body) // 2])
        req.drop()
    elif fault in ("status503", "tail503"):
        req.send(503, b"busy")
    elif fault == "short":
        cut = max(1, len(body) // 2)
        req.send(206, body[:cut], {"Content-Range": "bytes %d-%d/%d" % (first, first + cut - 1, size)})
    elif fault == "badstart":
        shifted = first + (last - first + 1)
        req.send(206, body, {"Content-Range": "bytes %d-%d/%d" % (shifted, shifted + len(body) - 1, size)})
    elif fault == "stall":
        req.send_head(206, dict(content_range, **{"Content-Length": str(len(body))}))
        req.write(body[:len(body) // 4])
        req.stall(STALL_SECONDS)
        req.drop()
    elif fault == "longbody":
        extra = bytes(len(body))
        req.send(206, body + extra, content_range)
    else:
        req.send(206, body, content_range)


if __name__ == "__main__":
    server.main()
