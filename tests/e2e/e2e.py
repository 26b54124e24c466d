"""What the end-to-end tests share, each part under its heading below; run
with Debian's /usr/bin/python3 (python3-xlib). The C++ tests ask two helpers
from the command line:

    e2e.py group PGID       how many living processes the group holds
    e2e.py priority PID     a process's niceness and I/O priority
"""

import collections
import contextlib
import itertools
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbus
import Xlib.error
from Xlib import X, display as xdisplay
from Xlib.protocol import event as xevent

# SDL takes a focus change in 200 ms after the X server's event.
FOCUS_SETTLE = 0.4


# ---- waiting, files, and what a test starts ----

def wait_until(pred, seconds=20, step=0.05):
    """Polls pred until it holds or seconds have passed; what it gave last."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if held := pred():
            return held
        time.sleep(step)
    return pred()


def read(path):
    """A file's text; empty while it is not there."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def write(path, text, mode=0o644):
    """Puts a new file at path, its folders made as needed; whole, so that
    a reader never finds it empty or half written."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path + ".new", mode)
    os.replace(path + ".new", path)


def game(home, body):
    """The game of data folder home: a shell script of body."""
    write(os.path.join(home, "build", "host", "orvl"), "#!/bin/sh\n" + body, 0o755)


def started(pred, what, seconds=20):
    """Waits until pred holds, as a service that started does; else raises."""
    if not wait_until(pred, seconds):
        raise RuntimeError(f"{what} did not start")


def later(owner, fn, *args):
    """fn(*args) called when owner cleans up: a unittest.TestCase, or its
    class (at the end of the class's tests)."""
    (owner.addClassCleanup if isinstance(owner, type) else owner.addCleanup)(fn, *args)


def helper(owner, argv, **kw):
    """A process (Popen's keywords) that a test starts, killed when owner cleans up."""
    p = subprocess.Popen(argv, **kw)

    def end():
        if p.poll() is None:
            p.kill()
        p.wait()
        # Not read to their end: a process it started may still hold them.
        for pipe in filter(None, (p.stdin, p.stdout, p.stderr)):
            with contextlib.suppress(OSError):
                pipe.close()
    later(owner, end)
    return p


def argument(default):
    """The script's next own argument (the launcher comes first), as an
    absolute path, taken out of sys.argv before unittest reads it; default
    when the script runs without."""
    return os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else default)


def listening(owner, path):
    """A Unix socket that takes connections at path, closed when owner cleans up."""
    server = socket.socket(socket.AF_UNIX)
    later(owner, server.close)
    server.bind(path)
    server.listen(8)
    return server


def relay(owner, path, target, before=lambda n: None, spoil=lambda data: data):
    """Joins each client that connects at path to the socket target (its
    address as connect() takes it), until owner cleans up; before(n) runs as
    the n-th client (from 0) comes, spoil() changes what clients send."""
    server = listening(owner, path)

    def pipe(a, b, change):
        with contextlib.suppress(OSError):      # either end gone
            while data := a.recv(65536):
                b.sendall(change(data))
            b.shutdown(socket.SHUT_WR)

    def serve():
        for n in itertools.count():
            try:
                near = server.accept()[0]
            except OSError:
                return                          # closed as the test ends
            before(n)
            far = socket.socket(socket.AF_UNIX)
            far.connect(target)
            threading.Thread(target=pipe, args=(near, far, spoil), daemon=True).start()
            threading.Thread(target=pipe, args=(far, near, lambda data: data), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()


# ---- the process table ----

Process = collections.namedtuple("Process", "state parent group nice name")


def processes(only=None):
    """{pid: Process} of every process, or of those pids, that /proc shows."""
    table = {}
    for pid in only or [int(p) for p in os.listdir("/proc") if p.isdigit()]:
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, rest = f.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue                    # it ended meanwhile
        # The name in parentheses may hold spaces and parentheses itself.
        fields = rest.split()
        table[pid] = Process(fields[0], int(fields[1]), int(fields[2]), int(fields[16]), head.split("(", 1)[1])
    return table


def priority(pid):
    """(niceness, I/O priority as ionice says it) of a process, or None when it is gone."""
    p = processes([pid]).get(pid)
    return p and (p.nice, subprocess.run(["ionice", "-p", str(pid)], capture_output=True, text=True).stdout.strip())


def strings(pid, name):
    """A process's "cmdline" (its arguments) or "environ" (b"NAME=value"
    entries) as bytes, or None when it is gone or not ours to read."""
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return None


# ---- an X server and its windows ----

class Xvfb:
    """Xvfb on a display no other server holds (display, as DISPLAY takes
    it), with a screen of the given size, and a connection to it (dpy, for
    python3-xlib), until owner cleans up."""

    def __init__(self, owner, size="960x600"):
        # The server picks the display and says which once it accepts
        # clients: no race with servers other tests are starting.
        r, w = os.pipe()
        # -noreset: without it the server resets when its last client leaves,
        # and a program starting in that moment cannot connect.
        self.proc = helper(owner, ["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp",
                                   "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as named:
            number = named.readline().strip() if select.select([named], [], [], 30)[0] else ""
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.dpy = xdisplay.Display(self.display)
        later(owner, self.stop)     # before helper's kill: a server ended so removes its lock and socket

    def stop(self):
        try:
            self.dpy.close()
        except Xlib.error.ConnectionClosedError:
            pass                        # the server went first
        self.proc.terminate()
        self.proc.wait()

    def run(self, *cmd):
        """An X client's standard output; empty when it fails or takes too long."""
        try:
            return subprocess.run(cmd, env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                                  timeout=10).stdout
        except subprocess.TimeoutExpired:
            return b""

    def _titled(self, title):
        """Top-level windows, topmost first, of that title (any when None)."""
        found = []
        root = self.dpy.screen().root
        # A window manager puts each window in a frame of its own, and tells
        # the order of the windows it manages.
        managed = root.get_full_property(self.dpy.intern_atom("_NET_CLIENT_LIST_STACKING"), X.AnyPropertyType)
        tops = [self.dpy.create_resource_object("window", i) for i in managed.value] if managed else \
            root.query_tree().children
        for w in reversed(tops):
            try:
                if title is None or w.get_wm_name() == title:
                    found.append(w)
            except Xlib.error.XError:
                pass                    # a window that went away meanwhile
        return found

    def window(self, title, pid, seconds=20, shown=None):
        """The shown top-level window of that title that process pid made
        (its _NET_WM_PID), once shown(window) holds too if given, waiting
        for it; None if none came. The window of a process that just ended
        may linger: the id tells them apart. SDL replaces its first window
        by another when its renderer starts: wait for what the window shows
        through shown rather than keep a window found before."""
        pid_atom = self.dpy.intern_atom("_NET_WM_PID")

        def look():
            for w in self._titled(title):
                try:
                    prop = w.get_full_property(pid_atom, X.AnyPropertyType)
                    if (prop and prop.value[0] == pid and w.get_attributes().map_state == X.IsViewable
                            and (shown is None or shown(w))):
                        return w
                except Xlib.error.XError:
                    pass                # it went away meanwhile
        return wait_until(look, seconds)

    def stacking(self, title=None):
        """Ids of the top-level windows of that title (any when None), topmost first."""
        return [w.id for w in self._titled(title)]

    def focus(self, win):
        """Gives the window the keyboard focus, unless it has it, and lets SDL take it in."""
        if self.dpy.get_input_focus().focus != win:
            self.run("xdotool", "windowfocus", "--sync", str(win.id))
            time.sleep(FOCUS_SETTLE)

    def unfocus(self):
        """Takes the keyboard focus from every window, as switching to another program does."""
        self.dpy.set_input_focus(self.dpy.screen().root, X.RevertToPointerRoot, X.CurrentTime)
        self.dpy.sync()
        time.sleep(FOCUS_SETTLE)

    def key(self, win, *keys):
        """Presses keys (xdotool's names) in the window through XTEST, as a
        keyboard does; a bare Xvfb has no window manager to activate it."""
        self.focus(win)
        self.run("xdotool", "key", *keys)


def window_manager(owner, x, name, bus):
    """Starts a window manager on x's display until owner cleans up: "openbox",
    or "mutter" (GNOME's, compositing) on the session bus at address bus;
    waits until it manages the screen."""
    argv = {"openbox": ["openbox"], "mutter": ["mutter", "--x11", "--replace", "--sm-disable"]}[name]
    helper(owner, argv, env=dict(os.environ, DISPLAY=x.display, DBUS_SESSION_BUS_ADDRESS=bus),
           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check = x.dpy.intern_atom("_NET_SUPPORTING_WM_CHECK")
    started(lambda: x.dpy.screen().root.get_full_property(check, X.AnyPropertyType), name, 30)


class XTest(unittest.TestCase):
    """Tests that share one X server (x) with a screen of SIZE."""
    SIZE = "1920x1080"

    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb(cls, cls.SIZE)


# ---- the launcher and what its window shows ----

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin")


def standin(download="", status=None, python=None):
    """The environment that makes tests/standin the launcher's installer:
    the shell code it runs for a build, and for a status query (a first
    run's answer when None); or the Python code a build runs, its arguments
    in sys.argv."""
    env = dict(ORVL_PYTHON=STANDIN, STANDIN_DOWNLOAD=download, STANDIN_STATUS=status)
    if python:
        env.update(STANDIN_DOWNLOAD='exec /usr/bin/python3 -c "$STANDIN_PYTHON" "$@"', STANDIN_PYTHON=python)
    return env


def pixels(win, x, y, w=1, h=1):
    """The (r, g, b) of a box of a window, row by row."""
    data = win.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
    return [(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)]


CREAM, TRACK, AMBER = (250, 248, 240), (14, 34, 22), (245, 178, 42)


def screen(win):
    """Which screen the launcher's window shows, told from a few pixels:
    "working" (the track at its right end), "setup" (the focused face where
    "Download and Build" stands), "ready" or "failed" (where "Play" or "Try
    Again" stands; a failure's title is longer), else "other"; None while
    the window cannot be read."""
    try:
        if pixels(win, 905, 166)[0] in (TRACK, AMBER):
            return "working"
        if pixels(win, 620, 492)[0] == CREAM:
            return "setup"
        if pixels(win, 740, 492)[0] == CREAM:
            return "failed" if any(min(p) > 200 for p in pixels(win, 240, 55, 100, 30)) else "ready"
        return "other"
    except Xlib.error.XError:
        return None


def scratch(owner):
    """A scratch folder, removed when owner cleans up."""
    work = tempfile.mkdtemp(prefix="e2e-")
    later(owner, shutil.rmtree, work, True)
    return work


class Launcher:
    """The launcher (Launcher.program) on x's display (none: env says where) with installer, the
    environment of standin(), and env (None removes a variable; the caller's
    own ORVL_ variables are left out), its data folder home (by default in
    work, its scratch folder, which holds its standard error too); killed
    when owner cleans up."""
    program = "build/launcher"
    pid = None                      # its window's process where that is not the program's own

    def __init__(self, owner, x, installer, home=None, work=None, args=(), preexec_fn=None, **env):
        self.x, self.win = x, None
        self.work = work or scratch(owner)
        self.home = home or os.path.join(self.work, "home")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("ORVL_")}
        self.env.update(DISPLAY=x and x.display, ORVL_HOME=self.home, ORVL_SHARE=self.work, **installer)
        self.env = {k: v for k, v in {**self.env, **env}.items() if v is not None}
        self.stderr = os.path.join(self.work, "stderr")
        with open(self.stderr, "w") as err:
            self.proc = subprocess.Popen([self.program, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=err,
                                         preexec_fn=preexec_fn)
        later(owner, self.kill)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def ended(self, seconds):
        """The launcher's exit status, once it ends within seconds; else None."""
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def window(self, seconds=30, shown=None):
        """The launcher's window (win), once shown(window) holds if given; None if it did not come."""
        win = self.x.window("Orvandel", self.pid or self.proc.pid, seconds, shown)
        self.win = win or self.win
        return win

    def wait_screen(self, name, seconds=30):
        """Whether the window comes to show that screen (see screen())."""
        return self.window(seconds, lambda w: screen(w) == name) is not None

    def outcome(self, seconds=20):
        """(exit status, standard error) once the launcher ends within seconds; the status None if it runs on."""
        return self.ended(seconds), self.err()

    def key(self, *keys):
        self.x.key(self.win, *keys)

    def close_window(self):
        """Presses the window's close button: WM_DELETE_WINDOW, as a window manager sends it."""
        dpy = self.x.dpy
        self.win.send_event(xevent.ClientMessage(window=self.win, client_type=dpy.intern_atom("WM_PROTOCOLS"), data=(
            32, [dpy.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0])))
        dpy.sync()

    def log(self):
        return read(os.path.join(self.home, "logs", "install.log"))

    def err(self):
        return read(self.stderr)


# ---- a Wayland compositor of its own ----

WAYLAND_USER = "orvl-wayland"       # sway refuses to run as root
KEYS = {"Escape": 1, "Tab": 15, "Return": 28, "Up": 103, "Super": 125}    # evdev's codes


class Wayland:
    """A headless Wayland compositor until owner cleans up: "sway" (one
    1920x1200 output at scale 1.5, windows floating at their own size
    without borders, run as a user of its own; keys through the program
    vkey) or "mutter" (a 1280x800 monitor, on bus; keys and pointer through
    its RemoteDesktop interface). env: what a client needs to reach it, and
    no X server."""

    def __init__(self, owner, name, bus=None, vkey=None):
        self.keyboard, self.session = None, None
        self.dir = scratch(owner)
        if name == "sway":
            if subprocess.run(["id", WAYLAND_USER], capture_output=True).returncode:
                subprocess.run(["useradd", "--system", "--no-create-home", "--user-group", WAYLAND_USER], check=True)
            ids = [subprocess.run(["id", f, WAYLAND_USER], capture_output=True, text=True).stdout.strip()
                   for f in ("-u", "-g")]
            os.chown(self.dir, int(ids[0]), int(ids[1]))
            write(os.path.join(self.dir, "config"), "output HEADLESS-1 resolution 1920x1200 scale 1.5\n"
                  "xwayland disable\ndefault_border none\ndefault_floating_border none\n"
                  "for_window [app_id=.*] floating enable\nfocus_on_window_activation focus\n")
            env = dict(PATH=os.environ["PATH"], HOME=self.dir, XDG_RUNTIME_DIR=self.dir, WLR_BACKENDS="headless",
                       WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
            argv = ["setpriv", f"--reuid={ids[0]}", f"--regid={ids[1]}", "--clear-groups", "sway", "-c", "config"]
        else:
            env = dict(os.environ, XDG_RUNTIME_DIR=self.dir, DBUS_SESSION_BUS_ADDRESS=bus.address)
            argv = ["mutter", "--wayland", "--headless", "--no-x11", "--virtual-monitor", "1280x800",
                    "--wayland-display", "wayland-1"]
        helper(owner, argv, env=env, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        named = lambda prefix: [os.path.join(self.dir, n) for n in os.listdir(self.dir)
                                if n.startswith(prefix) and not n.endswith(".lock")]
        started(lambda: named("wayland-") and (name != "sway" or named("sway-ipc.")), name, 30)
        self.ipc = name == "sway" and named("sway-ipc.")[0]
        self.env = dict(WAYLAND_DISPLAY=os.path.basename(named("wayland-")[0]), XDG_RUNTIME_DIR=self.dir, DISPLAY=None)
        self.client = {k: v for k, v in {**os.environ, **self.env}.items() if v is not None}
        if vkey:
            self.keyboard = helper(owner, [vkey], env=self.client, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
            self.keyboard.stdout.readline()     # "ready": the keymap is in
        elif name == "mutter":
            remote = "org.gnome.Mutter.RemoteDesktop"
            started(lambda: bus.conn.name_has_owner(remote), "mutter's RemoteDesktop", 30)
            self.session = bus.obj(remote, bus.obj(remote, "/org/gnome/Mutter/RemoteDesktop", remote).CreateSession(),
                                   remote + ".Session")
            self.session.Start()
            # The first key of its keyboard brings the seat only the keymap:
            # one is pressed before any window is there to take it.
            time.sleep(1)
            self.key("Tab")

    def ask(self, line):
        """vkey's answer to a line (see vkey.c): to "token", an activation token from sway."""
        self.keyboard.stdin.write(line + "\n")
        self.keyboard.stdin.flush()
        return self.keyboard.stdout.readline().strip()

    def key(self, name, hold_ms=50):
        """Presses a key of KEYS, or on mutter a chord ("Super+Up"), held that long."""
        if self.keyboard:
            return self.ask(f"key {KEYS[name]} {hold_ms}")
        codes = [KEYS[k] for k in name.split("+")]
        for down, order in ((True, codes), (False, codes[::-1])):
            for code in order:
                self.session.NotifyKeyboardKeycode(dbus.UInt32(code), down)
                time.sleep(0.05)
            time.sleep(hold_ms / 1000 if down else 0)

    def click(self, x, y):
        """Clicks at (x, y) of mutter's monitor."""
        self.session.NotifyPointerMotionRelative(-5000.0, -5000.0)     # to the corner, where it stops
        self.session.NotifyPointerMotionRelative(float(x), float(y))
        time.sleep(0.3)
        for down in (True, False):
            self.session.NotifyPointerButton(0x110, down)               # BTN_LEFT
            time.sleep(0.1)

    def sway(self, *args):
        out = subprocess.run(["swaymsg", "-s", self.ipc, "-r", *args], capture_output=True, text=True, timeout=10)
        return json.loads(out.stdout or "{}")

    def view(self, pid, seconds=20, shown=lambda v: True):
        """sway's node (shell, app_id, rect, focused, fullscreen_mode...) for
        the window of process pid, once shown(node) holds; None if it did not come."""
        def find(node):
            if node.get("pid") == pid:
                return node
            return next(filter(None, map(find, node.get("nodes", []) + node.get("floating_nodes", []))), None)
        return wait_until(lambda: (v := find(self.sway("-t", "get_tree"))) and shown(v) and v, seconds) or None

    def grey(self, box):
        """Rows of grey levels of an output box (w, h, x, y) in sway's own pixels."""
        path = os.path.join(self.dir, "shot.png")
        subprocess.run(["grim", path], env=self.client, check=True, timeout=20)
        return pgm(path, "-crop", "%dx%d+%d+%d" % box)


def pgm(*convert):
    """Rows of grey levels (bytes) of what ImageMagick's convert makes of its arguments."""
    out = subprocess.run(["convert", *convert, "+repage", "-colorspace", "gray", "-depth", "8", "pgm:-"],
                         capture_output=True, check=True, timeout=20).stdout
    _, w, h, _, data = out.split(maxsplit=4)
    w, h = int(w), int(h)
    return [data[len(data) - w * h + r * w:][:w] for r in range(h)]


def wakeups(pid, settle):
    """How often a process's threads woke (context switches, voluntary and
    not) in the 3 s after settle seconds."""
    def switches():
        return sum(int(line.split()[1]) for task in os.listdir(f"/proc/{pid}/task")
                   for line in read(f"/proc/{pid}/task/{task}/status").splitlines()
                   if line.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")))
    time.sleep(settle)
    before = switches()
    time.sleep(3)
    return switches() - before


# ---- a private D-Bus with mock services (python3-dbusmock) ----

class Bus:
    """A private dbus-daemon, serving as session and system bus, with the
    mock services a test puts on it; they end when owner cleans up."""

    def __init__(self, owner, config="--session"):
        self.owner = owner
        self.daemon = helper(owner, ["dbus-daemon", config, "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.conn = dbus.bus.BusConnection(self.address)

    def mock(self, name, *args):
        """A mock service (python3-dbusmock's args), once it holds name on the bus."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        service = helper(self.owner, ["/usr/bin/python3", "-m", "dbusmock", *args], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started(lambda: self.conn.name_has_owner(name), name)
        return service

    def obj(self, name, path, iface="org.freedesktop.DBus.Mock"):
        return dbus.Interface(self.conn.get_object(name, path), iface)

    def calls(self, name, path, method):
        """The arguments of each call a mock service took of that method."""
        try:
            return [c[1] for c in self.obj(name, path).GetMethodCalls(method)]
        except dbus.DBusException:
            return []

    def stop(self):
        self.daemon.kill()
        self.daemon.wait()


class A11yBus(Bus):
    """A private session bus with at-spi2's bus launcher on it, assistive
    technologies and the screen reader said to be on or off: it starts the
    accessibility bus (address), whose registry that bus starts when first
    asked. env is the environment of a program on them; the accessibility
    bus's daemon, the bus launcher's child, ends when owner cleans up."""

    def __init__(self, owner, display, on):
        # A session bus that starts no service on demand: a client that loses
        # the accessibility bus must not start another that outlives the test.
        config = os.path.join(scratch(owner), "session.conf")
        write(config, read("/usr/share/dbus-1/session.conf").replace("<standard_session_servicedirs />", ""))
        super().__init__(owner, "--config-file=" + config)
        self.env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=self.address,
                        XDG_RUNTIME_DIR=scratch(owner))
        flag = "1" if on else "0"
        launcher = helper(owner, ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=" + flag,
                                  "--screen-reader=" + flag], env=self.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        started(lambda: self.conn.name_has_owner("org.a11y.Bus"), "the accessibility bus launcher")
        self.address_a11y = str(self.obj("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus").GetAddress())
        self.daemon = next((p for p, s in processes().items() if s.parent == launcher.pid), None)
        later(owner, self.end)

    def end(self):
        if self.daemon in processes([self.daemon] if self.daemon else []):
            os.kill(self.daemon, 9)

    def status(self, **flags):
        """Sets org.a11y.Status's properties (IsEnabled, ScreenReaderEnabled)."""
        status = self.obj("org.a11y.Bus", "/org/a11y/bus", dbus.PROPERTIES_IFACE)
        for k, v in flags.items():
            status.Set("org.a11y.Status", k, dbus.Boolean(v))


# ---- speech-dispatcher writing what it is given into a file ----

SPEECHD = '''AddModule "textfile" "sd_generic" "textfile.conf"
DefaultModule textfile
AudioOutputMethod "alsa"
AudioALSADevice "null"
'''
# Each text begins a line with ">"; a text may hold line breaks of its own.
TEXTFILE = '''GenericExecuteSynth "printf '>%%s\\\\n' \\'$DATA\\' >> %s"
GenericDelimiters "~"
GenericMaxChunkLength 10000
AddVoice "en" "MALE1" "default"
'''


def speech_server(owner, folder, sock, spoken):
    """The real daemon, its configuration in folder, listening at sock and
    writing what it is told to say into spoken, until owner cleans up."""
    write(os.path.join(folder, "speechd.conf"), SPEECHD)
    write(os.path.join(folder, "modules", "textfile.conf"), TEXTFILE % spoken)
    server = helper(owner, ["speech-dispatcher", "-s", "-C", folder, "-c", "unix_socket", "-S", sock, "-t", "0",
                            "-l", "1", "-P", os.path.join(folder, "pid"), "-L", folder],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started(lambda: os.path.exists(sock), "speech-dispatcher")
    return server


def texts(spoken):
    """What the file of a speech server holds, text by text."""
    return [t.strip() for t in ("\n" + read(spoken)).split("\n>")[1:]]


if __name__ == "__main__":
    what, number = sys.argv[1], int(sys.argv[2], 0)
    if what == "group":                 # a zombie has ended
        print(sum(1 for s in processes().values() if s.group == number and s.state != "Z"))
    elif what == "priority":
        print("%d %s" % priority(number))
