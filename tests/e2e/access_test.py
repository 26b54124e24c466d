#!/usr/bin/python3
"""The launcher on the real accessibility stack under Xvfb: at-spi2's bus
launcher and registry on a private session bus, read through pyatspi (Orca's
own client library) as a screen reader reads it. One launcher walks the
road: off the bus while assistive technologies are off, on it once they are
turned on; each screen's tree; the focus after real keys and the pointer; a
key the screen reader consumes; a button pressed through its action; the
bar's value while it sweeps and while it fills; a failure and a finished
build announced. Then Orca itself, its voice and the launcher's; and buses
that stop answering or die under a launcher.  access_test.py LAUNCHER"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus

import e2e

SCRIPT = e2e.Script()
check = SCRIPT.check
e2e.Launcher.program = os.path.abspath(sys.argv[1])
WORK = tempfile.mkdtemp()

# Sweeps a while, fills in tenths, prints a line, then waits for the test's
# word in "go": an @error line, or nothing for a build that succeeds.
INSTALLER = r'''
import os, sys, time
dest = sys.argv[sys.argv.index("--dest") + 1]
print("@step 1 2 Downloading", flush=True)
time.sleep(2)
for i in range(1, 11):
    print(f"@progress {i / 10}", flush=True)
    time.sleep(0.3)
print("compiling parks", flush=True)
go = os.path.join(dest, "go")
while not os.path.exists(go):
    time.sleep(0.05)
plan = open(go).read()
os.unlink(go)
if plan:
    sys.exit(print(plan, flush=True) or 1)
os.makedirs(os.path.join(dest, "build", "host"), exist_ok=True)
with open(os.path.join(dest, "build", "host", "orvl"), "w") as f:
    f.write("#!/bin/sh\necho played\n")
os.chmod(f.name, 0o755)
'''
SETUP = ("The game is built on this computer, once, before its first run. It downloads the game's disc image "
         "(337 MB), then builds the game from it.\n\nThat takes 10 to 20 minutes and about 4 GB of space.")
QUIT, BUILD, CANCEL = ("push button", "Quit"), ("push button", "Download and Build"), ("push button", "Cancel")


def screens(home):
    """What a screen reader is shown of each screen: the frame's showing objects, in order."""
    return {
        "set-up": [("heading", "Set up Orvandel"), ("label", SETUP), QUIT, BUILD],
        "working, the bar sweeping": [("heading", "Set up Orvandel"), ("label", "Step 1 of 2: Downloading"),
                                      ("progress bar", ""), ("label", "You can leave it running; it needs no help."),
                                      CANCEL],
        "failed": [("heading", "Set up Orvandel"),
                   ("notification", "", [("label", "Disk full."), ("label", f"The logs are in {home}/logs")]),
                   QUIT, ("push button", "Try Again")],
        "ready": [("heading", "Orvandel"), ("notification", "", [("label", "Ready to play. Version 1.0.1.")]), QUIT,
                  ("push button", "Play")],
    }


pyatspi = GLib = None       # imported once the accessibility bus is known


def pump(seconds, until=lambda: False):
    """This process answers the buses (events, keystroke listeners) for
    seconds, or until until() holds; whether it did."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while GLib.MainContext.default().iteration(False):
            pass
        try:
            if until():
                return True
        except Exception:
            pass                        # the tree changed under the question
        time.sleep(0.02)
    return False


def app(pid):
    """The launcher's application on the desktop, or None."""
    for a in pyatspi.Registry.getDesktop(0):
        try:
            if a and a.get_process_id() == pid:
                return a
        except Exception:
            pass
    return None


def states(o):
    return {pyatspi.stateToString(s) for s in o.getState().getStates()}


def shape(o):
    """(role, name) of o's showing children, in order; one with showing
    children of its own also has their shape."""
    out = []
    for c in o:
        if "showing" in states(c):
            kids = shape(c)
            out.append((c.getRoleName(), c.name) + ((kids,) if kids else ()))
    return out


def find(frame, role, name=None):
    """The first showing object of that role (and name) under frame."""
    return pyatspi.findDescendant(frame, lambda o: o.getRoleName() == role and (name is None or o.name == name)
                                  and "showing" in states(o))


def focused(frame):
    o = pyatspi.findDescendant(frame, lambda o: "focused" in states(o))
    return o.name if o else None


def clients(bus):
    """Process ids of the accessibility bus's connections."""
    conn = dbus.bus.BusConnection(bus.address_a11y)
    d = dbus.Interface(conn.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    return {int(d.GetConnectionUnixProcessID(n)) for n in d.ListNames() if n.startswith(":")}


def keys(x, run, *names):
    """Real key presses, answering the registry while they travel."""
    x.focus(run.win)
    p = subprocess.Popen(["xdotool", "key", *names], env=dict(os.environ, DISPLAY=x.display))
    pump(10, lambda: p.poll() is not None)
    pump(0.5)


def launcher(x, bus, name, **env):
    home = os.path.join(WORK, name)
    # The bus is the bus launcher's to name: this process's own address stays here.
    run = e2e.Launcher(SCRIPT, x, e2e.standin(python=INSTALLER), home, DBUS_SESSION_BUS_ADDRESS=bus.address,
                       XDG_RUNTIME_DIR=bus.env["XDG_RUNTIME_DIR"], AT_SPI_BUS_ADDRESS=None, **env)
    if not run.wait_screen("setup"):
        raise SystemExit(f"FAIL: {name}: the set-up screen never came")
    x.focus(run.win)
    return run


def face(run, x):
    """Whether the focused button's cream face stands at x on the row."""
    return e2e.pixels(run.win, x, 492)[0] == e2e.CREAM


def road(x, bus):
    run = launcher(x, bus, "road")
    pump(2)
    check(app(run.proc.pid) is None and run.proc.pid not in clients(bus),
          "assistive technologies off: the launcher is not on the accessibility bus")
    bus.status(IsEnabled=True)
    check(pump(10, lambda: app(run.proc.pid)), "turned on: the launcher's application comes")
    a = app(run.proc.pid)
    frame = a[0]
    check((a.getRoleName(), frame.getRoleName(), frame.name) == ("application", "frame", "Orvandel")
          and {"active", "showing"} <= states(frame), f"the frame as the window: {frame.name} {states(frame)}")
    check(a.toolkitName == "SDL", f"the toolkit's name: {a.toolkitName}")

    events = []

    def heard(e):
        events.append((e.type, e.source.getRoleName(), e.source.name, e.detail1))
    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing", "object:state-changed:focused")

    def screen(name):
        want = screens(run.home)[name]
        check(pump(20, lambda: shape(frame) == want), f"{name} screen: its tree {shape(frame)}")

    screen("set-up")
    check(focused(frame) == "Download and Build", "set-up: the default button has the focus")
    build, quit_ = find(frame, *BUILD), find(frame, *QUIT)
    e = build.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    check((e.x + e.width, e.y, e.height) == (912, 488, 64), f"the button where it is drawn: {e}")
    for k, want in [("Left", "Quit"), ("Right", "Download and Build"), ("Left", "Quit"), ("Tab", "Download and Build")]:
        keys(x, run, k)
        check(pump(5, lambda: focused(frame) == want), f"{k}: the focus on {want} ({focused(frame)})")
    q = quit_.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    x.run("xdotool", "mousemove", "--window", str(run.win.id), str(q.x + q.width // 2), str(q.y + q.height // 2))
    check(pump(5, lambda: focused(frame) == "Quit"), "the pointer on the tree's Quit: the focus on it")
    keys(x, run, "Right")

    def consume(event):
        return event.event_string == "Return"
    pyatspi.Registry.registerKeystrokeListener(consume, kind=(pyatspi.KEY_PRESSED_EVENT,))
    keys(x, run, "Return")
    pump(1.5)
    check(run.log() == "" and shape(frame) == screens(run.home)["set-up"], "a key the screen reader consumes: no build")
    pyatspi.Registry.deregisterKeystrokeListener(consume, kind=(pyatspi.KEY_PRESSED_EVENT,))

    action = build.queryAction()
    check([action.getName(i) for i in range(action.nActions)] == ["click"], "a button's one action: click")
    action.doAction(0)
    check(pump(10, lambda: "@step" in run.log()), "its action pressed Download and Build: the build runs")
    screen("working, the bar sweeping")
    bar = find(frame, "progress bar")
    check("indeterminate" in states(bar) and bar.queryValue().currentValue == 0, "the sweeping bar: indeterminate")
    values = []
    pump(10, lambda: values.append(bar.queryValue().currentValue) or values[-1] >= 1)
    shown = [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]
    check(len(shown) >= 5 and shown == sorted(shown) and shown[-1] == 1 and "indeterminate" not in states(bar),
          f"the bar's value grows to 1 as it fills: {shown}")
    v = bar.queryValue()
    check((v.minimumValue, v.maximumValue) == (0, 1), "the bar's range: 0 to 1")
    check(pump(5, lambda: find(frame, "label", "compiling parks")), "the detail line as a label")

    for plan, name, default in [("@error Disk full.", "failed", "Try Again"), ("", "ready", "Play")]:
        del events[:]
        with open(os.path.join(run.home, "go"), "w") as f:
            f.write(plan)
        screen(name)
        pump(1)
        told = [(t.split(":")[-1], role, n) for t, role, n, on in events if on]
        note = ("showing", "notification", "")
        check(note in told and ("focused", "push button", default) in told[told.index(note):],
              f"{name}: the notification shows, then the focus on {default}: {told}")
        if plan:
            keys(x, run, "Return")
            check(pump(10, lambda: find(frame, *CANCEL)), "Try Again by its key: a new build")
    pyatspi.Registry.deregisterEventListener(heard, "object:state-changed:showing", "object:state-changed:focused")
    keys(x, run, "Escape")
    check(run.ended(10) == 0 and run.err() == "", f"the launcher ends cleanly: {run.err()!r}")


def with_orca(x, bus):
    """Orca on the bus: before it, the launcher's own voice; with it, Orca's
    alone, which says the focused button and its role after a key and the
    whole screen at the repeat key, consumes its own keys, and reviews the
    screen line by line and word by word."""
    bus.status(ScreenReaderEnabled=True)
    own, orca_sock = os.path.join(WORK, "own.sock"), os.path.join(WORK, "orca.sock")
    said, orca_said = os.path.join(WORK, "own.said"), os.path.join(WORK, "orca.said")
    for sock, spoken in [(own, said), (orca_sock, orca_said)]:
        e2e.speech_server(SCRIPT, sock + ".d", sock, spoken)
    run = launcher(x, bus, "orca", SPEECHD_ADDRESS="unix_socket:" + own)
    check(pump(10, lambda: "Download and Build, button, 2 of 2" in e2e.texts(said)),
          "no screen reader on the bus: the launcher's own voice speaks")
    env = dict(bus.env, HOME=os.path.join(WORK, "orca-home"), SPEECHD_ADDRESS="unix_socket:" + orca_sock)
    SCRIPT.helper(["orca", "--replace"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def orca_says(text, since=0):
        return any(text in t for t in e2e.texts(orca_said)[since:])
    if not e2e.wait_until(lambda: orca_says("Download and Build push button"), 30):
        print("skip: Orca did not start here")
        return run
    mark = len(e2e.texts(said))

    def says(k, want):
        heard = len(e2e.texts(orca_said))
        x.key(run.win, k)
        check(e2e.wait_until(lambda: orca_says(want, heard), 10), f"{k}: Orca says {want!r}")
    says("Left", "Quit push button")
    says("Tab", "Download and Build push button")
    says("F5", "notification Set up Orvandel. The game is built on this computer")
    x.key(run.win, "KP_Enter")         # Orca's "where am I"
    time.sleep(1.5)
    check(run.log() == "", "KP_Enter, Orca's own key: no build")
    # Flat review: the current line, the one above, its next word.
    for k, want in [("KP_Up", "Quit Download and Build"), ("KP_Home", "The game is built on this computer"),
                    ("KP_Right", "game")]:
        says(k, want)
    check(e2e.texts(said)[mark:] == [], f"the launcher's own voice quiet meanwhile: {e2e.texts(said)[mark:]}")
    return run


def stuck(x, bus, joined):
    """The accessibility bus stops answering, then dies: under a launcher
    that joined it before, to which a screen reader listens, and under one
    that starts meanwhile, keys and the exit go on as without it."""
    os.kill(bus.daemon, signal.SIGSTOP)
    late = launcher(x, bus, "late")
    for name, run in [("stopped bus, started before", joined), ("stopped bus, started meanwhile", late)]:
        x.run("xdotool", "windowraise", str(run.win.id))    # its pixels, not the other's over it
        x.key(run.win, "Left")
        check(e2e.wait_until(lambda: face(run, 470), 5), f"{name}: Left moves the focus")
    bus.end()
    for name, run in [("dead bus, started before", joined), ("dead bus, started meanwhile", late)]:
        x.run("xdotool", "windowraise", str(run.win.id))
        x.key(run.win, "Right")
        check(e2e.wait_until(lambda: face(run, 740), 5), f"{name}: Right moves the focus")
        x.key(run.win, "Escape")
        check(run.ended(10) == 0, f"{name}: Escape ends the launcher")


def main():
    global pyatspi, GLib
    x = e2e.Xvfb("960x600")
    SCRIPT.helpers.insert(0, x)
    bus = e2e.A11yBus(SCRIPT, x.display, on=False)
    os.environ.update(DISPLAY=x.display, DBUS_SESSION_BUS_ADDRESS=bus.address, AT_SPI_BUS_ADDRESS=bus.address_a11y)
    import pyatspi
    from gi.repository import GLib
    road(x, bus)
    stuck(x, bus, with_orca(x, bus))


SCRIPT.run(main, WORK)
