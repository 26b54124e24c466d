#!/usr/bin/python3
"""The launcher on the real accessibility stack under Xvfb, read through
pyatspi as a screen reader reads it: the road from off the bus through each
screen's tree, focus, keys, actions, the bar and the announcements; Orca
beside the launcher's own voice; buses that stop answering or die.
access_test.py LAUNCHER"""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import dbus

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")
WORK = tempfile.mkdtemp()

# Sweeps, fills in tenths, prints a line, then ends as the file "go" says.
INSTALLER = r'''
import os, sys, time
go = os.path.join(sys.argv[sys.argv.index("--dest") + 1], "go")
print("@step 1 2 Downloading", flush=True)
time.sleep(2)
for i in range(1, 11):
    print(f"@progress {i / 10}", flush=True)
    time.sleep(0.3)
print("compiling parks", flush=True)
while not os.path.exists(go):
    time.sleep(0.05)
plan = open(go).read()
os.unlink(go)
if plan:
    sys.exit(print(plan, flush=True) or 1)
os.makedirs(os.path.join(os.path.dirname(go), "build", "host"), exist_ok=True)
'''
SETUP = ("The game is built on this computer, once, before its first run. It downloads the game's disc image "
         "(337 MB), then builds the game from it.\n\nThat takes 10 to 20 minutes and about 4 GB of space.")
QUIT, BUILD = ("push button", "Quit"), ("push button", "Download and Build")


def screens(home):
    """The frame's showing objects, in order, as each screen shows them."""
    return {"set-up": [("heading", "Set up Orvandel"), ("label", SETUP), QUIT, BUILD],
            "working, sweeping": [("heading", "Set up Orvandel"), ("label", "Step 1 of 2: Downloading"),
                                  ("progress bar", ""), ("label", "You can leave it running; it needs no help."),
                                  ("push button", "Cancel")],
            "failed": [("heading", "Set up Orvandel"), ("notification", "", [
                ("label", "Disk full."), ("label", f"The logs are in {home}/logs")]), QUIT,
                ("push button", "Try Again")],
            "ready": [("heading", "Orvandel"), ("notification", "", [("label", "Ready to play. Version 1.0.1.")]), QUIT,
                      ("push button", "Play")]}


pyatspi = GLib = None       # imported once the accessibility bus is known


def pump(seconds, until=lambda: False):
    """Answers the buses (events, keystroke listeners) for seconds, or until until() holds; whether it did."""
    def answered():
        while GLib.MainContext.default().iteration(False):
            pass
        try:
            return until()
        except Exception:
            return False                # the tree changed under the question
    return e2e.wait_until(answered, seconds, 0.02)


def app(pid):
    return next((a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == pid), None)


def has(o, state):
    return o.getState().contains(getattr(pyatspi, "STATE_" + state.upper()))


def shape(o):
    """(role, name) of o's showing children, with the shape of their own if they have some."""
    out = []
    for c in (c for c in o if has(c, "showing")):
        kids = shape(c)
        out.append((c.getRoleName(), c.name) + ((kids,) if kids else ()))
    return out


def find(frame, role=None, name=None, state="showing"):
    return pyatspi.findDescendant(frame, lambda o: role in (None, o.getRoleName()) and name in (None, o.name)
                                  and has(o, state))


def focused(frame):
    o = find(frame, state="focused")
    return o and o.name


def clients(bus):
    """Process ids of the accessibility bus's connections."""
    conn = dbus.bus.BusConnection(bus.address_a11y)
    d = dbus.Interface(conn.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    return {int(d.GetConnectionUnixProcessID(n)) for n in d.ListNames() if n.startswith(":")}


def keys(run, *names):
    """Real key presses, this process answering the registry while they travel."""
    run.x.focus(run.win)
    p = subprocess.Popen(["xdotool", "key", *names], env=dict(os.environ, DISPLAY=run.x.display))
    pump(10, lambda: p.poll() is not None)


def launcher(test, bus, name, **env):
    # The accessibility bus is the bus launcher's to name, not this process's.
    run = e2e.Launcher(test, test.x, e2e.standin(python=INSTALLER), os.path.join(WORK, name),
                       DBUS_SESSION_BUS_ADDRESS=bus.address, XDG_RUNTIME_DIR=bus.env["XDG_RUNTIME_DIR"],
                       AT_SPI_BUS_ADDRESS=None, **env)
    test.assertTrue(run.wait_screen("setup"), f"{name}: the set-up screen never came")
    test.x.focus(run.win)
    return run


def road(test, bus):
    x, check = test.x, test.assertTrue
    run = launcher(test, bus, "road")
    pump(2)
    check(not app(run.proc.pid) and run.proc.pid not in clients(bus), "accessibility off: not on the bus")
    bus.status(IsEnabled=True)
    check(pump(10, lambda: app(run.proc.pid)), "turned on: the launcher's application comes")
    a = app(run.proc.pid)
    frame = a[0]
    got = (a.getRoleName(), a.toolkitName, frame.getRoleName(), frame.name, has(frame, "active"), has(frame, "showing"))
    check(got == ("application", "SDL", "frame", "Orvandel", True, True), f"the frame as the window: {got}")
    events, listened = [], ("object:state-changed:showing", "object:state-changed:focused")
    heard = lambda e: e.detail1 and events.append((e.type.split(":")[-1], e.source.getRoleName(), e.source.name))
    pyatspi.Registry.registerEventListener(heard, *listened)

    def screen(name):
        check(pump(20, lambda: shape(frame) == screens(run.home)[name]), f"{name} screen: its tree {shape(frame)}")

    screen("set-up")
    build, quit_ = find(frame, *BUILD), find(frame, *QUIT)
    e = build.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    check((e.x + e.width, e.y, e.height) == (912, 488, 64), f"the button where it is drawn: {e}")
    for k, want in [(None, "Download and Build"), ("Left", "Quit"), ("Right", "Download and Build"), ("Left", "Quit"),
                    ("Tab", "Download and Build"), ("pointer", "Quit"), ("Right", "Download and Build")]:
        if k == "pointer":              # on the tree's Quit
            q = quit_.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            x.run("xdotool", "mousemove", "--window", *map(str, (run.win.id, q.x + q.width // 2, q.y + q.height // 2)))
        elif k:
            keys(run, k)
        check(pump(5, lambda: focused(frame) == want), f"{k or 'at first'}: the focus on {want} ({focused(frame)})")
    consume = lambda event: event.event_string == "Return"
    pyatspi.Registry.registerKeystrokeListener(consume, kind=(pyatspi.KEY_PRESSED_EVENT,))
    keys(run, "Return")
    pump(1.5)
    check(run.log() == "" and shape(frame) == screens(run.home)["set-up"], "a key the screen reader consumes: no build")
    pyatspi.Registry.deregisterKeystrokeListener(consume, kind=(pyatspi.KEY_PRESSED_EVENT,))

    action = build.queryAction()
    check([action.getName(i) for i in range(action.nActions)] == ["click"], "a button's one action: click")
    action.doAction(0)
    check(pump(10, lambda: "@step" in run.log()), "its action pressed Download and Build: the build runs")
    screen("working, sweeping")
    bar = find(frame, "progress bar")
    check(has(bar, "indeterminate") and bar.queryValue().currentValue == 0, "the sweeping bar: indeterminate")
    values = []
    pump(10, lambda: values.append(bar.queryValue().currentValue) or values[-1] >= 1)
    v = bar.queryValue()
    check(len(set(values)) >= 5 and values == sorted(values) and values[-1] == 1 and not has(bar, "indeterminate")
          and (v.minimumValue, v.maximumValue) == (0, 1), f"the bar grows from 0 to 1: {sorted(set(values))}")
    check(pump(5, lambda: find(frame, "label", "compiling parks")), "the detail line as a label")

    for plan, name, default in [("@error Disk full.", "failed", "Try Again"), ("", "ready", "Play")]:
        del events[:]
        e2e.write(os.path.join(run.home, "go"), plan)
        screen(name)
        note = ("showing", "notification", "")
        check(pump(5, lambda: ("focused", "push button", default) in events[events.index(note):]),
              f"{name}: the notification shows, then the focus on {default}: {events}")
        if plan:
            keys(run, "Return")
            check(pump(10, lambda: find(frame, "push button", "Cancel")), "Try Again by its key: a new build")
    pyatspi.Registry.deregisterEventListener(heard, *listened)
    keys(run, "Escape")
    check(run.ended(10) == 0 and run.err() == "", f"the launcher ends cleanly: {run.err()!r}")


def with_orca(test, bus):
    """Before Orca the launcher's own voice; with it Orca's alone, on keys,
    the whole screen, its own keys and its review of the screen."""
    x, check = test.x, test.assertTrue
    bus.status(ScreenReaderEnabled=True)
    said = {who: os.path.join(WORK, who + ".said") for who in ("own", "orca")}
    for who, spoken in said.items():
        e2e.speech_server(test, os.path.join(WORK, who), os.path.join(WORK, who + ".sock"), spoken)
    # Kept for the stuck bus, whatever Orca says.
    run = test.joined = launcher(test, bus, "orca", SPEECHD_ADDRESS="unix_socket:" + os.path.join(WORK, "own.sock"))
    check(pump(10, lambda: "Download and Build, button, 2 of 2" in e2e.texts(said["own"])),
          "no screen reader on the bus: the launcher's own voice speaks")
    env = dict(bus.env, HOME=WORK, SPEECHD_ADDRESS="unix_socket:" + os.path.join(WORK, "orca.sock"))
    e2e.helper(test, ["orca", "--replace"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def orca_says(text, since=0):
        return any(text in t for t in e2e.texts(said["orca"])[since:])
    if not e2e.wait_until(lambda: orca_says("Download and Build push button"), 30):
        test.skipTest("Orca did not start here")      # the launcher's own voice and the stuck bus still tested
    mark = len(e2e.texts(said["own"]))
    # KP_Enter is Orca's "where am I"; then flat review: the line, the one above, its next word.
    for k, want in [("Left", "Quit push button"), ("Tab", "Download and Build push button"),
                    ("F5", "notification Set up Orvandel. The game is built on this computer"),
                    ("KP_Enter", "Download and Build push button"), ("KP_Up", "Quit Download and Build"),
                    ("KP_Home", "The game is built on this computer"), ("KP_Right", "game")]:
        heard = len(e2e.texts(said["orca"]))
        x.key(run.win, k)
        check(e2e.wait_until(lambda: orca_says(want, heard), 10), f"{k}: Orca says {want!r}")
    check(run.log() == "", "KP_Enter, Orca's own key: no build")
    check(e2e.texts(said["own"])[mark:] == [], "the launcher's own voice quiet meanwhile")


def stuck(test, bus):
    """Keys and the exit go on when the bus stops answering, then dies, under
    a launcher on it before and one started meanwhile."""
    x, check = test.x, test.assertTrue
    os.kill(bus.daemon, signal.SIGSTOP)
    both = [("started before", test.joined), ("started meanwhile", launcher(test, bus, "late"))]
    for bus_is, key, where in [("stopped", "Left", 470), ("dead", "Right", 740)]:
        if bus_is == "dead":
            bus.end()
        for name, run in both:
            x.run("xdotool", "windowraise", str(run.win.id))    # its pixels, not the other's over it
            x.key(run.win, key)
            check(e2e.wait_until(lambda: e2e.pixels(run.win, where, 492)[0] == e2e.CREAM, 5),
                  f"{bus_is} bus, {name}: {key} moves the focus")
    for name, run in both:
        x.key(run.win, "Escape")
        check(run.ended(10) == 0, f"dead bus, {name}: Escape ends the launcher")


class Access(e2e.XTest):
    SIZE = "960x600"

    def test_on_the_accessibility_bus(self):
        global pyatspi, GLib
        self.addCleanup(shutil.rmtree, WORK, True)
        bus = e2e.A11yBus(self, self.x.display, on=False)
        os.environ.update(DISPLAY=self.x.display, DBUS_SESSION_BUS_ADDRESS=bus.address,
                          AT_SPI_BUS_ADDRESS=bus.address_a11y)
        import pyatspi
        from gi.repository import GLib
        for what, part in [("the road", road), ("Orca", with_orca), ("a bus that stops answering, then dies", stuck)]:
            with self.subTest(what):
                part(self, bus)


if __name__ == "__main__":
    unittest.main(verbosity=2)
