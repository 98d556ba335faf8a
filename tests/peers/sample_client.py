#!/usr/bin/env python3
"""The client's side of a sample run (sample_run.py): starting and stopping the client, what the
library and the publisher saw, the page switch through the client's script object on the bus,
and screenshots of the whole screen (xwd, turned into PNG here). Standard library only; the page
switch runs the system's python3 for its dbus module.
"""

import ctypes
import ctypes.util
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness_common  # noqa: E402
import sample_run  # noqa: E402

FILED_TIMEOUT_S = 900.0
PAGE_SETTLE_S = 3.0
SPEED_SHOWN_S = 5.0  # the downloader's first speed comes after its 4 s measuring window
PROMPT_TIMEOUT_S = 60
SCREENSHOT_TRIES = 5
SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-dbus belongs to
CLIENT_STOP_TIMEOUT_S = 40.0
BUS_NAME = "com.norvale.ZQNClient"
MODULES = ((1, "library"), (2, "downloads"), (3, "settings"))
PARTIAL_SUFFIX = ".~fx"  # a download's file until it is complete


def filed_issues(run):
    """(paper ID, date) of every issue that the library index lists."""
    try:
        root = ET.parse(os.path.join(run, sample_run.LIBRARY_INDEX)).getroot()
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

    with open(png_path, "wb") as f:
        f.write(sample_run.png_from_rows(width, height, bytes(raw)))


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
    """The message prompt, the download list while tasks run, then the library and the settings once every
    issue is filed."""
    folder = os.path.join(run, sample_run.SCREENSHOTS)
    os.makedirs(folder, exist_ok=True)
    shots = []

    def shoot(module, name):
        shown, error = select_module(env, module)
        if not shown:
            sample_run.say("The %s page could not be selected (%s)." % (name, " ".join(error) or "no answer"))
        time.sleep(PAGE_SETTLE_S)
        path = os.path.join(folder, "%d-%s.png" % (module, name))
        if screenshot(path):
            shots.append(path)
        else:
            sample_run.say("The screen could not be read for the %s page." % name)

    # The message prompt slides in once the feed's message is in the history, and holds 30 s.
    if wait_message(run, client, stopping):
        time.sleep(PAGE_SETTLE_S)
        path = os.path.join(folder, "0-prompt.png")
        if screenshot(path):
            shots.append(path)
    downloads = next(entry for entry in MODULES if entry[1] == "downloads")
    running = wait_downloading(run, issues, client, True, stopping=stopping)
    if running:
        time.sleep(SPEED_SHOWN_S)
        shoot(*downloads)
    filed = wait_filed(run, issues, client, stopping=stopping)
    if client.poll() is not None or stopping:
        return
    sample_run.say("Every sample issue is filed." if filed else "Not every sample issue was filed in time.")
    for entry in MODULES:
        if entry != downloads or not running:
            shoot(*entry)
    shots.sort()
    sample_run.say("Screenshots of the main window's pages:")
    for path in shots:
        sample_run.say("  " + path)


def start_client(program, run, env):
    """The client in the run's environment, in a session of its own; its output in logs/."""
    log = open(os.path.join(run, sample_run.LOGS, "client.out"), "ab")
    try:
        return subprocess.Popen([program], env=dict(os.environ, **env), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True, preexec_fn=harness_common.die_with_parent)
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


def xembed_tray():
    """True when the display has an XEmbed notification area (an owner of its tray selection)."""
    try:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    except OSError:
        return False
    x11.XOpenDisplay.argtypes, x11.XOpenDisplay.restype = [ctypes.c_char_p], ctypes.c_void_p
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.argtypes, x11.XInternAtom.restype = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int], ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes, x11.XGetSelectionOwner.restype = [ctypes.c_void_p, ctypes.c_ulong], ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    try:
        atom = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S%d" % x11.XDefaultScreen(display), 0)
        return x11.XGetSelectionOwner(display, atom) != 0
    finally:
        x11.XCloseDisplay(display)


def notification_area(env):
    """True when the client gets a notification area: a status-notifier host on the run's bus, or an
    XEmbed one on the display."""
    env = dict(os.environ, **env)
    watcher = None
    # Without a bus the client gets one of its own, where no host runs (and a query would start one).
    if env.get("DBUS_SESSION_BUS_ADDRESS") or os.path.exists(os.path.join(env.get("XDG_RUNTIME_DIR", "/nonexistent"), "bus")):
        query = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"]
        try:
            watcher = subprocess.run(query, env=env, capture_output=True, text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            watcher = None
    return (watcher is not None and "boolean true" in watcher.stdout) or xembed_tray()


def way_out(env):
    """How the user ends the client on this desktop, besides Ctrl-C."""
    return "退出 in the tray menu" if notification_area(env) else "the close box of the main window (no notification area here)"


def all_filed(run, issues):
    return {(paper_id, date) for paper_id, date, _ in issues} <= filed_issues(run)


def downloading(run):
    """True while a download of the run has a partial file in the cache folder."""
    for _folder, _dirs, files in os.walk(os.path.join(run, sample_run.CACHE_FOLDER)):
        if any(name.endswith(PARTIAL_SUFFIX) for name in files):
            return True
    return False


def wait_downloading(run, issues, client, screenshots, timeout=FILED_TIMEOUT_S, stopping=()):
    """True once downloads run (and say where to watch them); False when the client ended, every
    issue was filed first, time ran out or stopping holds anything."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and client.poll() is None and not stopping:
        if downloading(run):
            sample_run.say("The downloads run now, for about half a minute: the 下载管理 page of the main window "
                           "shows their progress and speed; their partial files are in %s."
                           % os.path.join(run, sample_run.CACHE_FOLDER))
            if screenshots:
                sample_run.say("  (The client runs on the Xvfb display %s; a screenshot of that page follows.)"
                               % os.environ.get("DISPLAY", "?"))
            return True
        if all_filed(run, issues):
            return False
        time.sleep(0.2)
    return False


def wait_message(run, client, stopping, timeout=PROMPT_TIMEOUT_S):
    """True once the message centre has kept a message of the feed."""
    history = os.path.join(run, sample_run.USER_DATA, "MsgHistory")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and client.poll() is None and not stopping:
        if os.path.isdir(history) and os.listdir(history):
            return True
        time.sleep(0.2)
    return False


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
    sample_run.say("Started ZQNClient (pid %d) against the sample publisher at %s" % (client.pid, servers["capability"]))
    sample_run.say("  run folder:   %s" % run)
    sample_run.say("  account:      %s / %s (saved login, logs in by itself)" % (sample_run.USER, sample_run.PASSWORD))
    sample_run.say("  papers:       %d issues served at %s" % (len(issues), servers["files"]))
    sample_run.say("  library:      %s" % os.path.join(run, sample_run.PAPER_FOLDER))
    sample_run.say("  trace log:    %s" % os.path.join(run, sample_run.USER_DATA, ".lg0"))
    sample_run.say("The first download list comes %d s after the login." % args.download_period)
    sample_run.say("To stop: Ctrl-C here, or %s; either ends everything." % way_out(env))

    stopping = []
    signal.signal(signal.SIGINT, lambda signum, _frame: stopping.append(signum))
    signal.signal(signal.SIGTERM, lambda signum, _frame: stopping.append(signum))
    if screenshots:
        take_screenshots(run, dict(os.environ, **env), issues, client, stopping)
    else:
        wait_downloading(run, issues, client, False, stopping=stopping)
    while client.poll() is None and not stopping:
        time.sleep(0.2)
    if client.poll() is None:
        sample_run.say("Stopping ZQNClient ...")
        stop_client(client)
    sample_run.say("ZQNClient ended (exit status %s)." % client.returncode)
    return 0
