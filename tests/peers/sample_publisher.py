#!/usr/bin/env python3
"""The sample publisher: a publisher platform on 127.0.0.1 that speaks the client's protocol
(builds on stub_server.py; standard library only). See README-sample-publisher.md.

  sample_publisher.py [--port N] [--papers DIR] [--files-url URL] [--user NAME] [--password PW]
                      [--publisher-id ID] [--publisher-name NAME] [--namespace URI]

READY line:  READY port=<n> log=<request log path> capability=<capability address>
"""

import argparse
import datetime
import json
import os
import re
import sys
import threading
import urllib.parse
import uuid
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stub_server as stub  # noqa: E402

SCRIPT_PATH = "/__script"
RELEASE_PATH = "/__release"
CAPABILITY_PATH = "/capability"
MOVED_PATH = "/moved"
PAPERS_PATH = "/papers/"
SERVICES = ("loginService", "downloadService", "registerService")
SERVICE_NAMES = {"loginService": "LoginService", "downloadService": "DownloadService",
                 "registerService": "RegisterService"}
CODE_OK = 0
CODE_LOGIN_FAILED = 3
CODE_SESSION_EXPIRED = -103
CODE_UNKNOWN_COMMAND = 9
DOCUMENT_TIME = "2008-5-1 8:0:0"
STALL_SECONDS = 3600
HOLD_SECONDS = 120
CHUNK = 1 << 16


def parse_form(body):
    """Form fields as (name, value): names as sent, values percent-decoded from code page 936."""
    fields = []
    for field in body.split(b"&"):
        if not field:
            continue
        name, _, value = field.partition(b"=")
        raw = urllib.parse.unquote_to_bytes(value.decode("latin-1"))
        fields.append((name.decode("latin-1"), raw.decode("gbk", errors="replace")))
    return fields


def envelope(command, authenticcode, code, description, body="<body/>"):
    text = ('<?xml version="1.0" encoding="gb2312"?>\n<root><head><requestURL></requestURL>'
            "<command>%s</command><authenticcode>%s</authenticcode></head>%s"
            "<result><code>%d</code><description>%s</description></result></root>"
            % (escape(command), escape(authenticcode), body, code, escape(description)))
    return text.encode("gbk", errors="replace")


class Publisher:
    """Accounts, sessions, papers and the scripted replies of one test."""

    def __init__(self, args, server):
        self.args = args
        self.server = server
        self.lock = threading.Lock()
        self.sessions = set()
        self.scripts = {}  # service -> list of scripted replies, used first in first out
        self.released = threading.Condition(self.lock)
        self.releases = 0  # releases posted and not yet taken by a held request

    def base(self, req):
        return "http://127.0.0.1:%d" % req.connection.getsockname()[1]

    # Capability documents.
    def capability(self, req):
        services = "".join("<%s><URL>%s/%s</URL><Name>%s</Name></%s>"
                           % (s, self.base(req), s, SERVICE_NAMES[s], s) for s in SERVICES)
        return ("<capability><publisherName>%s</publisherName><dateTime>%s</dateTime>%s</capability>"
                % (escape(self.args.publisher_name), DOCUMENT_TIME, services))

    def wrap_string(self, document):
        ns = ' xmlns="%s"' % escape(self.args.namespace, {'"': "&quot;"}) if self.args.namespace else ""
        text = '<?xml version="1.0" encoding="utf-8"?>\n<string%s>%s</string>' % (ns, escape(document))
        return text.encode("utf-8")

    def serve_capability(self, req):
        reply = self.take_script(CAPABILITY_PATH.strip("/"))
        if reply and self.scripted(req, reply, b""):
            return
        document = reply.get("document") if reply else None
        if document is None:
            document = self.capability(req)
        req.send(200, self.wrap_string(document), {"Content-Type": "text/xml; charset=utf-8"})

    def serve_moved(self, req):
        document = "<newAddress><URL>%s%s</URL><updateTime>%s</updateTime></newAddress>" % (
            self.base(req), CAPABILITY_PATH, DOCUMENT_TIME)
        req.send(200, self.wrap_string(document), {"Content-Type": "text/xml; charset=utf-8"})

    # Scripts.
    def set_script(self, req):
        script = json.loads(req.body.decode("utf-8") or "{}")
        with self.lock:
            self.scripts[script["service"]] = list(script.get("replies", []))
        req.send(200, b"ok")

    def release(self, req):
        with self.released:
            self.releases += 1
            self.released.notify_all()
        req.send(200, b"ok")

    def hold(self, reply):
        """Takes one /__release (waiting for it, bounded); the reply without "hold" is then answered."""
        with self.released:
            if self.released.wait_for(lambda: self.releases > 0, HOLD_SECONDS):
                self.releases -= 1
        rest = {k: v for k, v in reply.items() if k != "hold"}
        return rest or None

    def take_script(self, service):
        with self.lock:
            queue = self.scripts.get(service)
            return queue.pop(0) if queue else None

    def scripted(self, req, reply, fallback_body):
        """Answers a scripted reply that is not a plain result code; False when it is one."""
        if "stall" in reply:
            req.stall(float(reply["stall"]) or STALL_SECONDS)
            req.drop()
            return True
        if "status" in reply:
            req.send(int(reply["status"]), fallback_body, {"Content-Type": "text/plain"})
            return True
        if "raw" in reply:
            req.send(200, reply["raw"].encode("gbk", errors="replace"), {"Content-Type": "text/xml; charset=gb2312"})
            return True
        if "drop" in reply:
            req.drop()
            return True
        return False

    # Services.
    def serve_service(self, req):
        service = req.path.strip("/")
        fields = parse_form(req.body)
        values = dict(fields)
        command = values.get("command", "")
        code = values.get("authenticcode", "")
        reply = self.take_script(service)
        if reply and reply.get("hold"):
            reply = self.hold(reply)
        echo = not reply or reply.pop("echo", True)
        reply = reply or None
        if reply and self.scripted(req, reply, b"scripted"):
            return
        if reply and "code" in reply:
            body = reply.get("body", "<body/>")
            answer = envelope(command, reply.get("authenticcode", code), int(reply["code"]),
                              reply.get("description", "scripted"), body)
        elif service == "loginService":
            answer = self.login_service(command, values, code)
        elif service == "downloadService":
            answer = self.download_service(req, command, values, code)
        else:
            answer = envelope(command, code, CODE_UNKNOWN_COMMAND, "unknown service")
        if not echo:
            answer = re.sub(rb"<command>.*?</command>", b"", answer, count=1)
        req.send(200, answer, {"Content-Type": "text/xml; charset=gb2312"})

    def login_service(self, command, values, code):
        if command == "login":
            if values.get("username") == self.args.user and values.get("password", "") == self.args.password:
                session = "%s_%s" % (self.args.user_id, uuid.uuid4().hex)
                with self.lock:
                    self.sessions.add(session)
                body = "<body><username>%s</username><nickname>%s</nickname></body>" % (
                    escape(self.args.user), escape(self.args.user))
                return envelope(command, session, CODE_OK, "登录成功", body)
            return envelope(command, "", CODE_LOGIN_FAILED, "用户名或密码错误")
        if command in ("logout", "check"):
            with self.lock:
                known = code in self.sessions
                if command == "logout":
                    self.sessions.discard(code)
            if not known:
                return envelope(command, code, CODE_SESSION_EXPIRED, "会话已过期")
            return envelope(command, code, CODE_OK, "ok")
        return envelope(command, code, CODE_UNKNOWN_COMMAND, "unknown command")

    def download_service(self, req, command, values, code):
        if command != "downloadList":
            return envelope(command, code, CODE_UNKNOWN_COMMAND, "unknown command")
        with self.lock:
            known = code in self.sessions
        if not known:
            return envelope(command, code, CODE_SESSION_EXPIRED, "会话已过期")
        return envelope(command, code, CODE_OK, "ok", self.paper_list(req, values))

    def paper_list(self, req, values):
        papers = []
        root = self.args.papers
        wanted = values.get("paperID", "")
        for paper_id in sorted(os.listdir(root)) if root and os.path.isdir(root) else []:
            folder = os.path.join(root, paper_id)
            if not os.path.isdir(folder) or (wanted and wanted != paper_id):
                continue
            name_file = os.path.join(folder, "name.txt")
            name = open(name_file, encoding="utf-8").read().strip() if os.path.exists(name_file) else paper_id
            files = []
            for issue in sorted(os.listdir(folder)):
                if not issue.endswith(".zqn"):
                    continue
                date = os.path.splitext(issue)[0]
                if not self.in_range(date, values.get("fromDate", ""), values.get("toDate", "")):
                    continue
                base = "%s%s/" % (self.files_url(req), urllib.parse.quote(paper_id))
                url = base + urllib.parse.quote(issue)
                # An issue's preview: a picture <date>.png beside it.
                preview = date + ".png"
                preview_url = base + urllib.parse.quote(preview) if os.path.isfile(os.path.join(folder, preview)) else ""
                files.append("<file><URL>%s</URL><date>%s</date><previewImg>%s</previewImg></file>"
                             % (escape(url), escape(date), escape(preview_url)))
            papers.append("<paper><publisherName>%s</publisherName><publisherID>%s</publisherID>"
                          "<paperName>%s</paperName><paperID>%s</paperID><fileList>%s</fileList></paper>"
                          % (escape(self.args.publisher_name), escape(self.args.publisher_id), escape(name),
                             escape(paper_id), "".join(files)))
        return "<body><paperList>%s</paperList></body>" % "".join(papers)

    def files_url(self, req):
        """Where the issue files are served: --files-url, else this server's own /papers/."""
        if self.args.files_url:
            return self.args.files_url if self.args.files_url.endswith("/") else self.args.files_url + "/"
        return self.base(req) + PAPERS_PATH

    @staticmethod
    def in_range(date, first, last):
        return (not first or date >= first) and (not last or date <= last)

    # Issue files, with single ranges.
    def serve_paper(self, req):
        relative = urllib.parse.unquote(req.path[len(PAPERS_PATH):])
        root = os.path.realpath(self.args.papers or "")
        path = os.path.realpath(os.path.join(root, relative))
        if not self.args.papers or not path.startswith(root + os.sep) or not os.path.isfile(path):
            req.send(404, b"not found", {"Content-Type": "text/plain"})
            return
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, 200
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", req.headers.get("Range", "").replace(" ", ""))
        if match and (match.group(1) or match.group(2)):
            if match.group(1):
                first = int(match.group(1))
                last = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
            else:
                first = max(size - int(match.group(2)), 0)
            if first > last or first >= size:
                req.send(416, b"", {"Content-Range": "bytes */%d" % size})
                return
            status = 206
        headers = {"Content-Type": "application/octet-stream", "Content-Length": str(last - first + 1),
                   "Accept-Ranges": "bytes"}
        if status == 206:
            headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, size)
        req.send_head(status, headers)
        if req.method == "HEAD":
            return
        with open(path, "rb") as f:
            f.seek(first)
            remaining = last - first + 1
            while remaining > 0:
                data = f.read(min(CHUNK, remaining))
                if not data:
                    break
                req.write(data)
                remaining -= len(data)


def build(argv=None):
    parser = argparse.ArgumentParser(description="sample publisher")
    parser.add_argument("--papers", default="", help="folder of sample papers: <paperID>/<date>.zqn [, <date>.png]")
    parser.add_argument("--files-url", default="", help="base URL of the papers folder in download lists")
    parser.add_argument("--user", default="demo")
    parser.add_argument("--password", default="demo")
    parser.add_argument("--user-id", default="1001")
    parser.add_argument("--publisher-id", default="SamplePublisher")
    parser.add_argument("--publisher-name", default="Sample Publisher")
    parser.add_argument("--namespace", default="", help="default namespace of the capability's string element")
    args, _ = parser.parse_known_args(argv)

    server = stub.StubServer()
    publisher = Publisher(args, server)
    server.add_route(SCRIPT_PATH, publisher.set_script, methods=("POST",))
    server.add_route(RELEASE_PATH, publisher.release, methods=("POST",))
    server.add_route(CAPABILITY_PATH, publisher.serve_capability, methods=("GET",))
    server.add_route(MOVED_PATH, publisher.serve_moved, methods=("GET",))
    server.add_route(PAPERS_PATH, publisher.serve_paper, prefix=True, methods=("GET", "HEAD"))
    for service in SERVICES:
        server.add_route("/" + service, publisher.serve_service, methods=("POST",))
    return server


if __name__ == "__main__":
    build().main(ready_extra=lambda port: "capability=http://127.0.0.1:%d%s" % (port, CAPABILITY_PATH))
