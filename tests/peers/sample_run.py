#!/usr/bin/env python3
"""A run of the client against the sample publisher, in a run folder of its own (standard library
only; see README-sample-publisher.md for the folder's layout and the sample account; the client's
side is sample_client.py).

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
ends everything when the client ends, on Ctrl-C or on SIGTERM; it says when the downloads start.
Without a display it starts an Xvfb with a window manager, says so, and leaves screenshots of the
screen (by xwd) in DIR/screenshots: the message prompt of the sample feed, the download list while
the downloads run, the other pages once every sample issue is filed.
"""

import argparse
import datetime
import os
import signal
import struct
import subprocess
import sys
import time
import zlib
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness_common  # noqa: E402
import rate_relay  # noqa: E402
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
# The masthead colour of each paper's previews (others: grey).
MASTHEADS = {"morning": (176, 32, 32), "weekly": (32, 96, 176), "science": (32, 128, 64)}
PREVIEW_SIZE = (120, 160)
LOGO_SIZE = 48
MIN_DOWNLOAD_PERIOD = 60  # the shortest DownloadPeriod the client takes, seconds
# Bytes/s per connection: the 40 MiB issue takes about half a minute over its three connections
# (three tasks at a time), the whole sample about as long.
SAMPLE_RATE = 448 << 10

# Folders and files of the run folder.
WWW = "www"                 # nginx's root
PAPERS = "www/papers"       # the publisher's papers: <paper ID>/<date>.zqn and name.txt
FEED = "www/requestMessage.aspx"
LOGO = "www/logo.png"       # the feed's image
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


def png_bytes(width, height, pixel):
    """An RGB picture as PNG bytes; pixel(x, y) gives (r, g, b)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    return png_from_rows(width, height, bytes(raw))


def png_from_rows(width, height, raw):
    """PNG bytes of RGB rows, each led by its filter byte."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def preview_png(masthead):
    """A front page in small: the masthead band, a picture and two columns of text lines."""
    width, height = PREVIEW_SIZE
    white, grey, light = (255, 255, 255), (150, 150, 150), (205, 205, 205)

    def pixel(x, y):
        if x in (0, width - 1) or y in (0, height - 1):
            return light
        if 8 <= y < 30 and 8 <= x < width - 8:
            return masthead
        if 38 <= y < 80 and 8 <= x < width - 8:
            return tuple(c // 2 + 100 for c in masthead)
        column = 8 <= x < width // 2 - 4 or width // 2 + 4 <= x < width - 8
        if 88 <= y < height - 8 and column and (y - 88) % 7 < 3:
            return grey
        return white
    return png_bytes(width, height, pixel)


def logo_png():
    """The publisher's mark: a folded paper on blue."""
    size = LOGO_SIZE

    def pixel(x, y):
        if 10 <= x < size - 10 and 8 <= y < size - 8:
            return (40, 70, 140) if (y - 14) % 6 < 2 and x < size - 14 and y > 12 else (255, 255, 255)
        return (40, 90, 170)
    return png_bytes(size, size, pixel)


def make_papers(run, papers):
    """papers: (paper ID, name, sizes in MiB). Returns [(paper ID, date, size in bytes)]."""
    issues = []
    for paper_id, name, sizes in papers:
        folder = os.path.join(run, PAPERS, paper_id)
        os.makedirs(folder)
        with open(os.path.join(folder, "name.txt"), "w", encoding="utf-8") as f:
            f.write(name + "\n")
        preview = preview_png(MASTHEADS.get(paper_id, (96, 96, 96)))
        for date, mib in zip(issue_dates(len(sizes)), sizes):
            size = int(mib * MIB)
            write_random(os.path.join(folder, date + ".zqn"), size)
            with open(os.path.join(folder, date + ".png"), "wb") as f:
                f.write(preview)
            issues.append((paper_id, date, size))
    return issues


def write_feed(run, web):
    """The feed and its image; web: the base URL nginx serves the run's www folder at."""
    with open(os.path.join(run, LOGO), "wb") as f:
        f.write(logo_png())
    stamp = datetime.datetime.now()
    guid = "sample-%s" % stamp.strftime("%Y%m%d%H%M%S")
    text = ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel>'
            "<title>示例报业：今日新刊已上线</title>"
            "<description>晨报、城市周刊和科技导报的新一期已经可以下载。</description>"
            "<link>%s/</link><language>zh-cn</language><copyright>Norvale</copyright>"
            "<pubDate>%s</pubDate><guid>%s</guid>"
            "<image><url>%s/logo.png</url><title>示例报业</title><link>%s/</link></image>"
            "</channel></rss>\n" % (escape(web), stamp.strftime("%Y-%m-%d %H:%M:%S"), guid, escape(web), escape(web)))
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
    nginx = children.start("nginx", nginx_argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    web = ready_fields(nginx, "nginx")
    files_port = web["port"]
    if rate:
        # The papers through a relay that holds every connection to the rate.
        files_port = rate_relay.RateRelay(int(web["port"]), rate).port
    files = "http://127.0.0.1:%s/papers/" % files_port
    publisher = children.start("sample publisher", [
        sys.executable, os.path.join(HERE, "sample_publisher.py"), "--papers", os.path.join(run, PAPERS),
        "--files-url", files, "--user", USER, "--password", PASSWORD, "--publisher-id", PUBLISHER_ID,
        "--publisher-name", PUBLISHER_NAME], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    pub = ready_fields(publisher, "sample publisher")
    return {"files": files, "web": "http://127.0.0.1:%s" % web["port"],
            "feed": "http://127.0.0.1:%s/requestMessage.aspx?version=" % web["port"],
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
        for setting in args.issue:
            paper_id, _, mib = setting.partition(":")
            papers.append((paper_id, paper_id, (float(mib or 1),)))
    issues = make_papers(run, papers)
    bus = start_bus(children, run)
    start_keyring(children, run, bus)
    store_password(run, bus)
    servers = start_servers(children, run, args.rate)
    write_feed(run, servers["web"])
    profile = []
    for setting in getattr(args, "profile", None) or []:
        name, _, value = setting.partition("=")
        profile.append((name, int(value)))
    write_settings(run, servers["capability"], servers["feed"], args.download_period, profile)
    env = client_env(run, bus)
    with open(os.path.join(run, CLIENT_ENV), "w", encoding="utf-8") as f:
        f.writelines("%s=%s\n" % item for item in env.items())
    return run, bus, servers, env, issues


def main():
    parser = argparse.ArgumentParser(description="the client against the sample publisher")
    parser.add_argument("--run", required=True, help="the run folder (new or empty)")
    parser.add_argument("--issue", action="append", default=[], help="PAPER_ID:MIB, one issue of its own paper")
    parser.add_argument("--rate", type=int, default=None, help="bytes/s per connection of the papers (0: no limit)")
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
            import sample_client
            return sample_client.run_client(args, run, servers, env, issues, screenshots)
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
