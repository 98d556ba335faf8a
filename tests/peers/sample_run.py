#!/usr/bin/env python3
"""A run of the client against the sample publisher, in a run folder of its own (standard library
only; see README-sample-publisher.md for the folder's layout and the sample account).

  sample_run.py --run DIR [--issue PAPER_ID:MIB ...] [--rate BYTES_PER_S] [--download-period S]
                [--profile NAME=NUMBER ...] [--client PROGRAM]

Makes DIR (it must not exist yet or be empty), writes the sample papers, starts a private session
bus with an unlocked keyring, nginx serving the papers and the message-centre feed, and the sample
publisher; writes the server list, the configuration, the profile with a saved login of the sample
account (its password in the keyring) and "client.env", the environment the client runs in.

Without --client it is a test peer: it prints
  READY dir=<DIR> env=<client.env> bus=<bus address> capability=<capability address>
        files=<base URL of the papers> publisher_log=<request log> access_log=<nginx access log>
and serves until its stdin closes or SIGTERM.

With --client it starts PROGRAM in that environment, says what it started and how to stop it, and
ends everything when the client ends, on Ctrl-C or on SIGTERM. Without a display it starts an Xvfb
with a window manager, says so, waits until every sample issue is filed and leaves a screenshot
of each page of the main window (the whole screen, by xwd) in DIR/screenshots.
"""

import argparse
import datetime
import json
import os
import signal
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
import zlib
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness_common  # noqa: E402
from harness_common import die_with_parent  # noqa: E402

MIB = 1 << 20
CHUNK = MIB

# The sample account and publisher.
USER = "demo"
PASSWORD = "demo"
PUBLISHER_ID = "SamplePublisher"
PUBLISHER_NAME = "示例报业"
KEYRING_PASSWORD = "sample"

# Papers of the sample set: (paper ID, paper name, sizes of its issues in MiB, newest first).
SAMPLE_PAPERS = (
    ("morning", "晨报", (40, 24)),
    ("weekly", "城市周刊", (32,)),
    ("science", "科技导报", (6, 2)),
)
MIN_DOWNLOAD_PERIOD = 60  # the shortest DownloadPeriod the client takes, seconds
SAMPLE_RATE = 1 << 20  # nginx limit_rate per connection: a 40 MiB issue takes seconds

# Folders and files of the run folder.
WWW = "www"                 # nginx's root
PAPERS = "www/papers"       # the publisher's papers: <paper ID>/<date>.zqn and name.txt
FEED = "www/requestMessage.aspx"
SERVER_LIST = "server.xml"
CONFIG_HOME = "config"      # XDG_CONFIG_HOME: Norvale/Lumapost Client.ini, Norvale/Lumapost Shared.ini
DATA_HOME = "data"          # XDG_DATA_HOME: Norvale/Lumapost Client/1.0/ (trace log, zqnclient.conf), keyrings/
CACHE_HOME = "cache"        # XDG_CACHE_HOME
RUNTIME = "runtime"         # XDG_RUNTIME_DIR
PAPER_FOLDER = "MyPapers"   # SavePath: the library
CACHE_FOLDER = "DnloadCache"  # CachePath: downloads and TaskInfo.xml
LOGS = "logs"
SCREENSHOTS = "screenshots"
CLIENT_ENV = "client.env"
USER_DATA = "data/Norvale/Lumapost Client/1.0"
LIBRARY_INDEX = "MyPapers/MyPapers.xml"

READY_TIMEOUT_S = 30.0
STOP_TIMEOUT_S = 10.0
CLIENT_STOP_TIMEOUT_S = 40.0
FILED_TIMEOUT_S = 900.0
PAGE_SETTLE_S = 3.0
SCREENSHOT_TRIES = 5
SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-dbus belongs to
BUS_NAME = "com.norvale.ZQNClient"
MODULES = ((1, "library"), (2, "downloads"), (3, "settings"))


def say(text):
    print(text, flush=True)


# ---------------------------------------------------------------- the run folder

def issue_dates(count):
    today = datetime.date.today()
    return [(today - datetime.timedelta(days=i)).isoformat() for i in range(count)]


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(CHUNK, left)
            f.write(os.urandom(n))
            left -= n


def make_papers(run, papers):
    """papers: (paper ID, name, sizes in MiB). Returns [(paper ID, date, size in bytes)]."""
    issues = []
    for paper_id, name, sizes in papers:
        folder = os.path.join(run, PAPERS, paper_id)
        os.makedirs(folder)
        with open(os.path.join(folder, "name.txt"), "w", encoding="utf-8") as f:
            f.write(name + "\n")
        for date, mib in zip(issue_dates(len(sizes)), sizes):
            size = int(mib * MIB)
            write_random(os.path.join(folder, date + ".zqn"), size)
            issues.append((paper_id, date, size))
    return issues


def write_feed(run):
    stamp = datetime.datetime.now()
    guid = "sample-%s" % stamp.strftime("%Y%m%d%H%M%S")
    text = ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel>'
            "<title>示例报业：今日新刊已上线</title>"
            "<description>晨报、城市周刊和科技导报的新一期已经可以下载。</description>"
            "<link>http://127.0.0.1/</link><language>zh-cn</language><copyright>Norvale</copyright>"
            "<pubDate>%s</pubDate><guid>%s</guid>"
            "<image><url>http://127.0.0.1/logo.png</url><title>示例报业</title><link>http://127.0.0.1/</link></image>"
            "</channel></rss>\n" % (stamp.strftime("%Y-%m-%d %H:%M:%S"), guid))
    with open(os.path.join(run, FEED), "w", encoding="utf-8") as f:
        f.write(text)


def ini_text(value):
    """A string value as the profile files hold it (quoted, so that "," or ";" stay text)."""
    if isinstance(value, int):
        return str(value)
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def write_ini(path, sections):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = []
    for section, values in sections:
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % (key, ini_text(value)) for key, value in values)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o600)


def write_settings(run, capability, feed_url, download_period, profile=()):
    with open(os.path.join(run, SERVER_LIST), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<serverList><server><name>%s</name><ID>%s</ID>'
                "<UDDI>%s</UDDI><version>2008-5-1 8:0:0</version></server></serverList>\n"
                % (escape(PUBLISHER_ID), escape(PUBLISHER_NAME), escape(capability)))
    user_data = os.path.join(run, USER_DATA)
    os.makedirs(user_data, exist_ok=True)
    with open(os.path.join(user_data, "zqnclient.conf"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<root><config><PlatformXml>%s</PlatformXml>'
                "<ServerUrl>%s</ServerUrl></config></root>\n"
                % (escape(os.path.join(run, SERVER_LIST)), escape(feed_url)))
    norvale = os.path.join(run, CONFIG_HOME, "Norvale")
    write_ini(os.path.join(norvale, "Lumapost Shared.ini"), [
        ("Path", [("SavePath", os.path.join(run, PAPER_FOLDER)), ("CachePath", os.path.join(run, CACHE_FOLDER))])])
    login = "LoginInfo\\%s\\" % PUBLISHER_ID
    values = dict([("MaxTaskNo", 3), ("EnableAutoDownload", 1), ("DownloadPeriod", download_period),
                   ("EnableCleanup", 1), ("MsgEnable", 0)])
    values.update(profile)
    values.update([(login + "SaveUserInfo", 1), (login + "UserName", USER), (login + "SavePassword", 1),
                   (login + "AutoLogin", 1)])
    write_ini(os.path.join(norvale, "Lumapost Client.ini"), [("1.0", list(values.items()))])


def client_env(run, bus):
    env = {
        "XDG_CONFIG_HOME": os.path.join(run, CONFIG_HOME),
        "XDG_DATA_HOME": os.path.join(run, DATA_HOME),
        "XDG_CACHE_HOME": os.path.join(run, CACHE_HOME),
        "XDG_RUNTIME_DIR": os.path.join(run, RUNTIME),
        "DBUS_SESSION_BUS_ADDRESS": bus,
    }
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine's sandbox refuses root
    return env


# ---------------------------------------------------------------- processes

SCREEN = "1280x1024x24"


def own_display(children):
    """An Xvfb on a free display with openbox on it; DISPLAY names it from then on."""
    read_end, write_end = os.pipe()
    children.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("sample_run: Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu")
    children.start("openbox", ["openbox"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return os.environ["DISPLAY"]


class Children:
    """The processes of the run, stopped in reverse order of their start."""

    def __init__(self):
        self.procs = []

    def start(self, name, argv, env=None, **kw):
        # A session of its own: a Ctrl-C on the terminal reaches only this script, which stops
        # the client first and the servers after it.
        proc = subprocess.Popen(argv, env=env, preexec_fn=die_with_parent, start_new_session=True, **kw)
        self.procs.append((name, proc))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.procs):
            stop(proc)
        self.procs.clear()


def stop(proc, timeout=STOP_TIMEOUT_S):
    if proc.poll() is not None:
        return
    if proc.stdin:
        try:
            proc.stdin.close()
        except OSError:
            pass
    try:
        proc.wait(1.0)
    except subprocess.TimeoutExpired:
        harness_common.stop(proc, timeout)


def ready_fields(proc, what):
    """The key=value fields of a peer's READY line."""
    line = proc.stdout.readline().decode("utf-8", errors="replace")
    if not line.startswith("READY"):
        sys.exit("sample_run: %s did not start: %r" % (what, line))
    return dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)


def run_env(run):
    """What a service the bus starts on demand sees: the run's folders only."""
    return dict(os.environ, XDG_CONFIG_HOME=os.path.join(run, CONFIG_HOME), XDG_DATA_HOME=os.path.join(run, DATA_HOME),
                XDG_CACHE_HOME=os.path.join(run, CACHE_HOME), XDG_RUNTIME_DIR=os.path.join(run, RUNTIME))


def start_bus(children, run):
    proc = children.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          env=run_env(run), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    address = proc.stdout.readline().decode().strip()
    if not address:
        sys.exit("sample_run: dbus-daemon did not start")
    return address


def start_keyring(children, run, bus):
    """gnome-keyring on the run's bus, its keyrings in the run folder, unlocked."""
    env = dict(run_env(run), DBUS_SESSION_BUS_ADDRESS=bus)
    proc = children.start("gnome-keyring-daemon",
                          ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                          env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(KEYRING_PASSWORD.encode())
    proc.stdin.close()
    proc.stdin = None
    # Until it owns the name, a call would have the bus start another, locked one.
    query = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]
    deadline = time.monotonic() + READY_TIMEOUT_S
    while "boolean true" not in subprocess.run(query, env=env, capture_output=True, text=True).stdout:
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("sample_run: gnome-keyring did not start on the run's bus")
        time.sleep(0.1)


def store_password(run, bus):
    """The sample account's password where the client looks for a saved login's password."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus)
    argv = ["secret-tool", "store", "--label=Lumapost Client login of %s" % PUBLISHER_ID,
            "xdg:schema", "com.norvale.ZQNClient.Password", "key", "LoginPassword",
            "publisher", PUBLISHER_ID, "user", USER]
    deadline = time.monotonic() + READY_TIMEOUT_S
    while True:
        result = subprocess.run(argv, input=PASSWORD.encode(), env=env, capture_output=True, timeout=READY_TIMEOUT_S)
        if result.returncode == 0:
            return
        if time.monotonic() > deadline:
            sys.exit("sample_run: the keyring did not take the password: %s" % result.stderr.decode(errors="replace"))
        time.sleep(0.2)


def start_servers(children, run, rate):
    nginx_argv = [sys.executable, os.path.join(HERE, "nginx_harness.py"), "--root", os.path.join(run, WWW),
                  "--extra", 'location = /requestMessage.aspx { default_type "text/xml; charset=utf-8"; }']
    if rate:
        nginx_argv += ["--limit-rate", str(rate)]
    nginx = children.start("nginx", nginx_argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    web = ready_fields(nginx, "nginx")
    files = "http://127.0.0.1:%s/papers/" % web["port"]
    publisher = children.start("sample publisher", [
        sys.executable, os.path.join(HERE, "sample_publisher.py"), "--papers", os.path.join(run, PAPERS),
        "--files-url", files, "--user", USER, "--password", PASSWORD, "--publisher-id", PUBLISHER_ID,
        "--publisher-name", PUBLISHER_NAME], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    pub = ready_fields(publisher, "sample publisher")
    return {"files": files, "feed": "http://127.0.0.1:%s/requestMessage.aspx?version=" % web["port"],
            "capability": pub["capability"], "publisher_log": pub["log"], "access_log": web["log"]}


def prepare(args, children):
    run = os.path.abspath(args.run)
    if os.path.exists(run) and os.listdir(run):
        sys.exit("sample_run: %s is not empty" % run)
    for sub in (WWW, CONFIG_HOME, DATA_HOME, CACHE_HOME, RUNTIME, PAPER_FOLDER, CACHE_FOLDER, LOGS):
        os.makedirs(os.path.join(run, sub), exist_ok=True)
    os.chmod(os.path.join(run, RUNTIME), 0o700)
    papers = SAMPLE_PAPERS
    if args.issue:
        papers = []
        for spec in args.issue:
            paper_id, _, mib = spec.partition(":")
            papers.append((paper_id, paper_id, (float(mib or 1),)))
    issues = make_papers(run, papers)
    write_feed(run)
    bus = start_bus(children, run)
    start_keyring(children, run, bus)
    store_password(run, bus)
    servers = start_servers(children, run, args.rate)
    profile = []
    for setting in getattr(args, "profile", None) or []:
        name, _, value = setting.partition("=")
        profile.append((name, int(value)))
    write_settings(run, servers["capability"], servers["feed"], args.download_period, profile)
    env = client_env(run, bus)
    with open(os.path.join(run, CLIENT_ENV), "w", encoding="utf-8") as f:
        f.writelines("%s=%s\n" % item for item in env.items())
    return run, bus, servers, env, issues


# ---------------------------------------------------------------- client runs (scripts/run)

def filed_issues(run):
    """(paper ID, date) of every issue that the library index lists."""
    try:
        root = ET.parse(os.path.join(run, LIBRARY_INDEX)).getroot()
    except (OSError, ET.ParseError):
        return set()
    filed = set()
    for paper in root.iter("item"):
        paper_id = paper.findtext("paperID")
        for issue in paper.findall("fileList/item"):
            filed.add((paper_id, issue.findtext("date")))
    return filed


def publisher_commands(capability):
    """The commands the sample publisher was sent so far, in order (from its request log)."""
    base = capability.rsplit("/", 1)[0]
    with urllib.request.urlopen(base + "/__log", timeout=30) as reply:
        lines = reply.read().decode("utf-8", errors="replace").splitlines()
    commands = []
    for line in lines:
        body = json.loads(line).get("body", "")
        fields = dict(field.partition("=")[::2] for field in body.split("&") if field)
        if fields.get("command"):
            commands.append(urllib.parse.unquote(fields["command"]))
    return commands


def process_tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, queue = [], [pid]
    while queue:
        current = queue.pop()
        tree.append(current)
        queue.extend(children.get(current, []))
    return tree


def xwd_to_png(xwd_path, png_path):
    """A window dump of xwd (depth 24, 3 or 4 bytes a pixel) as a PNG."""
    with open(xwd_path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, byte_order, pixel, bytes_per_line = fields[0], fields[7], fields[11] // 8, fields[12]
    width, height, ncolors = fields[4], fields[5], fields[19]
    if fields[3] != 24 or pixel not in (3, 4) or bytes_per_line < width * pixel:
        raise ValueError("not a 24-bit picture")
    offset = header_size + ncolors * 12
    red, green, blue = (2, 1, 0) if byte_order == 0 else (pixel - 3, pixel - 2, pixel - 1)
    raw = bytearray()
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * pixel]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[red::pixel], row[green::pixel], row[blue::pixel]
        raw += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
    with open(png_path, "wb") as f:
        f.write(png)


def select_module(env, module):
    """Shows a page of the main window through the client's script object on the bus."""
    code = ("import dbus,sys\n"
            "b=dbus.SessionBus()\n"
            "f=b.get_object('%s','/LumapostActivex',introspect=False)\n"
            "p=f.CreateInstance(dbus_interface='com.norvale.ZQNClient.ClassFactory')\n"
            "o=b.get_object('%s',p,introspect=False)\n"
            "o.SelectModule(dbus.Int32(%d),dbus_interface='com.norvale.ZQNClient.ILumapostActivex')\n"
            % (BUS_NAME, BUS_NAME, module))
    python = SYSTEM_PYTHON if os.access(SYSTEM_PYTHON, os.X_OK) else sys.executable
    result = subprocess.run([python, "-c", code], env=env, capture_output=True, timeout=60)
    return result.returncode == 0, result.stderr.decode(errors="replace").strip().splitlines()[-1:]


def screenshot(path):
    """The whole screen as a PNG; False when xwd could not read it (a window in a moment of change)."""
    dump = path + ".xwd"
    try:
        for _ in range(SCREENSHOT_TRIES):
            with open(dump, "wb") as f:
                if subprocess.run(["xwd", "-root", "-silent"], stdout=f, stderr=subprocess.DEVNULL,
                                  timeout=60).returncode == 0:
                    xwd_to_png(dump, path)
                    return True
            time.sleep(1.0)
        return False
    finally:
        if os.path.exists(dump):
            os.remove(dump)


def take_screenshots(run, env, issues, client, stopping):
    filed = wait_filed(run, issues, client, stopping=stopping)
    if client.poll() is not None or stopping:
        return
    say("Every sample issue is filed." if filed else "Not every sample issue was filed in time.")
    folder = os.path.join(run, SCREENSHOTS)
    os.makedirs(folder, exist_ok=True)
    shots = []
    for module, name in MODULES:
        shown, error = select_module(env, module)
        if not shown:
            say("The %s page could not be selected (%s)." % (name, " ".join(error) or "no answer"))
        time.sleep(PAGE_SETTLE_S)
        path = os.path.join(folder, "%d-%s.png" % (module, name))
        if screenshot(path):
            shots.append(path)
        else:
            say("The screen could not be read for the %s page." % name)
    say("Screenshots of the main window's pages:")
    for path in shots:
        say("  " + path)


def start_client(program, run, env):
    """The client in the run's environment, in a session of its own; its output in logs/."""
    log = open(os.path.join(run, LOGS, "client.out"), "ab")
    try:
        return subprocess.Popen([program], env=dict(os.environ, **env), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True, preexec_fn=die_with_parent)
    finally:
        log.close()


def stop_client(client):
    """Ends the client and whatever it started that is still left (the web engine's processes)."""
    if client.poll() is not None:
        return
    left = process_tree(client.pid)
    harness_common.stop(client, CLIENT_STOP_TIMEOUT_S)
    for pid in left:
        if pid != client.pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass


def all_filed(run, issues):
    return {(paper_id, date) for paper_id, date, _ in issues} <= filed_issues(run)


def wait_filed(run, issues, client, timeout=FILED_TIMEOUT_S, stopping=()):
    """True once the library lists every issue; False when the client ended, time ran out or
    stopping holds anything."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and client.poll() is None and not stopping:
        if all_filed(run, issues):
            return True
        time.sleep(0.2)
    return False


def run_client(args, run, servers, env, issues, screenshots):
    client = start_client(args.client, run, env)
    say("Started ZQNClient (pid %d) against the sample publisher at %s" % (client.pid, servers["capability"]))
    say("  run folder:   %s" % run)
    say("  account:      %s / %s (saved login, logs in by itself)" % (USER, PASSWORD))
    say("  papers:       %d issues served at %s" % (len(issues), servers["files"]))
    say("  library:      %s" % os.path.join(run, PAPER_FOLDER))
    say("  trace log:    %s" % os.path.join(run, USER_DATA, ".lg0"))
    say("The first download list comes %d s after the login." % args.download_period)
    say("To stop: Ctrl-C here, or 退出 in the tray menu; either ends everything.")

    stopping = []
    signal.signal(signal.SIGINT, lambda signum, _frame: stopping.append(signum))
    signal.signal(signal.SIGTERM, lambda signum, _frame: stopping.append(signum))
    if screenshots:
        take_screenshots(run, dict(os.environ, **env), issues, client, stopping)
    while client.poll() is None and not stopping:
        time.sleep(0.2)
    if client.poll() is None:
        say("Stopping ZQNClient ...")
        stop_client(client)
    say("ZQNClient ended (exit status %s)." % client.returncode)
    return 0


def main():
    parser = argparse.ArgumentParser(description="the client against the sample publisher")
    parser.add_argument("--run", required=True, help="the run folder (new or empty)")
    parser.add_argument("--issue", action="append", default=[], help="PAPER_ID:MIB, one issue of its own paper")
    parser.add_argument("--rate", type=int, default=None, help="limit_rate per connection, bytes/s (0: none)")
    parser.add_argument("--download-period", type=int, default=MIN_DOWNLOAD_PERIOD, help="DownloadPeriod of the profile, seconds")
    parser.add_argument("--profile", action="append", default=[], help="NAME=NUMBER, one more value of the profile")
    parser.add_argument("--client", help="start this ZQNClient program in the run's environment")
    args = parser.parse_args()
    if args.rate is None:
        args.rate = 0 if args.issue else SAMPLE_RATE

    children = Children()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        screenshots = False
        if args.client and not os.environ.get("DISPLAY"):
            say("No display: running under Xvfb on %s." % own_display(children))
            screenshots = True
        run, bus, servers, env, issues = prepare(args, children)
        if args.client:
            return run_client(args, run, servers, env, issues, screenshots)
        say("READY dir=%s env=%s bus=%s capability=%s files=%s publisher_log=%s access_log=%s" % (
            run, os.path.join(run, CLIENT_ENV), bus, servers["capability"], servers["files"],
            servers["publisher_log"], servers["access_log"]))
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except KeyboardInterrupt:
            pass
        return 0
    finally:
        children.stop_all()


if __name__ == "__main__":
    sys.exit(main())
