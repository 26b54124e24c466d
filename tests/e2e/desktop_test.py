#!/usr/bin/python3
"""The real window under Xvfb on a desktop of mock services, on private
buses: logind's sleep inhibitor, the notification daemon, the screensaver, a
Flatpak portal, the user's service manager, and a dbus-monitor capture of
the taskbar's progress. A quick stand-in installer builds until the test lets
it end: one launcher through a cancel, a failure and a success, then one
build in each other setting, down to no bus at all, where the game is played
with the launcher's arguments.

    desktop_test.py LAUNCHER
"""
import os
import re
import signal
import threading
import unittest

import dbus
from Xlib import X, Xutil

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")
APP = "org.orvandel.launcher"
REASON = ("sleep", "Orvandel", "Building Orvandel", "block")
NOWHERE = "unix:path=/nonexistent/bus"
ARGS = ("one", "two words", "--run")

INSTALLER = r'''
import os, signal, sys, time
dest = sys.argv[sys.argv.index("--dest") + 1]
os.setpgid(0, 0)
def stopped(*_):
    # On its way out a cancelled build may still say why: the failed state.
    print("@error Stopped.", flush=True)
    time.sleep(0.3)
    sys.exit(1)
signal.signal(signal.SIGTERM, stopped)
print("@step 1 1 Building", flush=True)
go, i = os.path.join(dest, "go"), 0
while not os.path.exists(go):
    i += 1
    print(f"@progress {min(i, 99) / 100}", flush=True)
    time.sleep(0.02)
os.unlink(go)
failure = open(os.path.join(dest, "plan"), encoding="utf-8").read()
if failure:
    print("@error " + failure, flush=True)
    sys.exit(1)
os.makedirs(os.path.join(dest, "build", "host"), exist_ok=True)
game = os.path.join(dest, "build", "host", "orvl")
with open(game, "w") as f:
    f.write("#!/bin/sh\ncut -d' ' -f19 /proc/$$/stat > \"$0.nice\"\nfor a; do echo \"$a\"; done > \"$0.args\"\n"
            "echo played\nexit 1\n")
os.chmod(game, 0o755)
print("@done", flush=True)
'''


class Launcher(e2e.Launcher):
    """The launcher with the stand-in above, on the session and system buses
    at those addresses, started at niceness nice."""

    def __init__(self, test, session, system, nice=0, **extra):
        env = {"FLATPAK_ID": None, "DBUS_SESSION_BUS_ADDRESS": session, "DBUS_SYSTEM_BUS_ADDRESS": system, **extra}
        super().__init__(test, test.x, e2e.standin(python=INSTALLER), args=ARGS,
                         preexec_fn=lambda: os.nice(nice), **env)
        self.plan("")
        # A key pressed before the first frame after the status query meets
        # the checking screen's empty row.
        test.assertTrue(self.wait_screen("setup"), "the set-up screen never came")

    def installers(self, mode):
        """Ids of this launcher's installer processes in that mode."""
        return [pid for pid in e2e.processes()
                if self.home.encode() in (argv := e2e.strings(pid, "cmdline") or []) and mode.encode() in argv]

    def plan(self, failure):
        e2e.write(os.path.join(self.home, "plan"), failure)

    def build(self):
        """Return, once, on the default button: a build child runs; its id."""
        self.key("Return")
        if not e2e.wait_until(lambda: self.installers("--download"), 20):
            raise AssertionError("no build started")
        return self.installers("--download")[0]

    def finish(self):
        open(os.path.join(self.home, "go"), "w").close()

    def built(self):
        return os.path.exists(os.path.join(self.home, "build", "host", "orvl"))

    def progress_lines(self):
        return self.log().count("@progress")

    def urgent(self):
        hints = self.win.get_wm_hints()
        return bool(hints and hints.flags & Xutil.UrgencyHint)


def gated(test, address):
    """An address of its own for the bus at address, through which the first
    client (the video library's, at the window's start) reaches the bus at
    once and the others only once the returned event is set."""
    kind, rest = address.split(":", 1)[1].split("=", 1)
    path, gate = os.path.join(e2e.scratch(test), "bus"), threading.Event()
    e2e.relay(test, path, ("\0" if kind == "abstract" else "") + rest.split(",")[0], lambda n: n and gate.wait())
    return "unix:path=" + path, gate


def entry_updates(path):
    """The LauncherEntry signals dbus-monitor saw: (time, uri, visible, progress)."""
    updates = []
    for block in e2e.read(path).split("signal time=")[1:]:
        if "interface=com.canonical.Unity.LauncherEntry; member=Update" not in block:
            continue                    # the monitor's own name signals
        t = float(re.match(r"[\d.]+", block).group(0))
        uri = re.search(r'string "([^"]*)"', block).group(1)
        visible = re.search(r'"progress-visible"\s+variant\s+boolean (\w+)', block)
        progress = re.search(r'"progress"\s+variant\s+double ([\d.e+-]+)', block)
        updates.append((t, uri, visible and visible.group(1) == "true",
                        float(progress.group(1)) if progress else None))
    return updates


# name, environment, session bus ("mocks"; "late": the mocks, reached only
# once the build runs; "hung": its service manager never answers; "dies": it
# goes away mid-build; None: no bus at all), the
# launcher's niceness, what holds off sleep during the build, how it ends
# ("unfocused": the build ends behind another program, then the window is
# closed; "quit": the window closed mid-build; keys once the build ended;
# "SIGKILL" to the launcher)
SETTINGS = [
    ("in a Flatpak sandbox", {"FLATPAK_ID": APP}, "mocks", 0, "portal", "unfocused"),
    ("turned off", {"ORVL_DESKTOP": "0"}, "mocks", 0, None, "unfocused"),
    ("told not to yield, quit mid-build", {"ORVL_BUILD_NICE": "0"}, "mocks", 0, "logind", "quit"),
    ("a service manager that never answers", {}, "hung", 0, "logind", "Escape"),
    ("a session bus that answers once the build runs", {}, "late", 0, "logind", "Escape"),
    ("the session bus gone mid-build", {}, "dies", 0, "logind", "SIGKILL"),
    # Play, after the focus went round the row and back
    ("no bus, the launcher niced: the game at its niceness", {}, None, 12, None, "Tab Left Right Return"),
]


class Desktop(e2e.XTest):
    SIZE = "960x600"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.system, cls.session = e2e.Bus(cls), e2e.Bus(cls)
        cls.system.mock("org.freedesktop.login1", "--template", "logind", "--system")
        session = cls.session
        session.mock("org.freedesktop.Notifications", "--template", "notification_daemon")
        session.mock("org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                     "org.freedesktop.ScreenSaver")
        session.mock("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Desktop",
                     "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit")
        session.mock("org.freedesktop.systemd1", "--template", "systemd", "--session")
        saver = session.obj("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver")
        for method, sig, out, code in (("Inhibit", "ss", "u", "ret = 1"), ("UnInhibit", "u", "", ""),
                                       ("SimulateUserActivity", "", "", "")):
            saver.AddMethod("org.freedesktop.ScreenSaver", method, sig, out, code)
        portal = session.obj("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
        portal.AddMethod("org.freedesktop.portal.Inhibit", "Inhibit", "sua{sv}", "o",
                         'path = "/org/freedesktop/portal/desktop/request/1_1/t%d" % len(objects)\n'
                         'self.AddObject(path, "org.freedesktop.portal.Request", {}, [("Close", "", "", "")])\n'
                         'ret = dbus.ObjectPath(path)')
        portal.AddMethod("org.freedesktop.portal.Notification", "AddNotification", "sa{sv}", "", "")
        cls.logind = cls.system.obj("org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager")
        cls.capture = os.path.join(e2e.scratch(cls), "monitor")
        with open(cls.capture, "w") as out:
            e2e.helper(cls, ["dbus-monitor", "--address", session.address,
                             "type='signal',interface='com.canonical.Unity.LauncherEntry'"], stdout=out)
        e2e.wait_until(lambda: "NameAcquired" in e2e.read(cls.capture), 5)     # the monitor is listening

    def inhibitors(self):
        return [tuple(map(str, i[:4])) for i in self.logind.ListInhibitors()]

    def released(self):
        return e2e.wait_until(lambda: not self.inhibitors())

    def notes(self):
        return self.session.calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify")

    def scopes(self):
        return self.session.calls("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "StartTransientUnit")

    def portal(self, method):
        return self.session.calls("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", method)

    def updates(self):
        return entry_updates(self.capture)

    def test_a_cancel_a_failure_and_a_success_under_logind(self):
        notes, scopes, start = len(self.notes()), len(self.scopes()), len(self.updates())
        one = Launcher(self, self.session.address, self.system.address)
        self.assertEqual(one.win.get_wm_class(), (APP, APP), "the window's class is the desktop entry's id")
        pid = one.build()
        self.assertEqual(e2e.wait_until(self.inhibitors), [REASON], "one sleep inhibitor during the build")
        asked = [[str(n), str(m), {str(k): v for k, v in p}, list(a)]
                 for n, m, p, a in e2e.wait_until(lambda: self.scopes()[scopes:])]
        self.assertTrue(len(asked) == 1 and asked[0][0].endswith(".scope"), asked)
        self.assertEqual(asked[0][1:], ["fail", {"PIDs": [pid], "CPUWeight": 10, "IOWeight": 10,
                                                 "Description": "Building Orvandel"}, []], "a scope of the build child")
        e2e.wait_until(lambda: sum(1 for u in self.updates()[start:] if u[2]) >= 3)
        one.key("Escape")
        self.x.unfocus()
        self.assertTrue(self.released(), "no inhibitor after the cancel")
        failure = "<b>Disk</b> full & more:" + "\u00e9" * 300      # cut at 511 bytes inside a character
        one.plan(failure)
        one.build()
        self.assertEqual(e2e.wait_until(self.inhibitors), [REASON], "one sleep inhibitor during the second build")
        self.x.unfocus()
        one.finish()
        self.assertTrue(self.released(), "no inhibitor after the failure")
        sent = e2e.wait_until(lambda: self.notes()[notes:])
        self.assertEqual(len(sent), 1, "one notification after the unfocused failure, none for the cancel")
        app, _, icon, summary, body, actions, hints, _ = sent[0]
        self.assertEqual((app, icon, summary), ("Orvandel", APP, "Orvandel"))
        self.assertEqual(body, "&lt;b&gt;Disk&lt;/b&gt; full &amp; more:" + "\u00e9" * 243,
                         "the failure sentence, escaped and cut whole")
        self.assertIn("default", actions[::2])
        self.assertEqual(hints.get("desktop-entry"), APP)
        self.assertTrue(one.urgent(), "the window asks for attention")

        dpy = self.x.dpy
        cover = dpy.screen().root.create_window(0, 0, 960, 600, 0, X.CopyFromParent, override_redirect=True)
        cover.map()
        dpy.sync()
        on_top = lambda: self.x.stacking().index(one.win.id) < self.x.stacking().index(cover.id)
        daemon = self.session.obj("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        for note, raises in ((len(self.notes()) + 7, False), (len(self.notes()), True)):
            daemon.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(note), "default"])
            # Another program's notification does not raise the window; activating ours does.
            self.assertEqual(e2e.wait_until(on_top, 10 if raises else 0.6), raises)
        cover.destroy()
        dpy.sync()

        one.plan("")
        one.build()  # Try Again, with the focus kept
        self.assertEqual(e2e.wait_until(self.inhibitors), [REASON], "one sleep inhibitor during the third build")
        one.finish()
        self.assertTrue(self.released() and e2e.wait_until(one.built), "no inhibitor after the success")
        one.key("Escape")
        self.assertEqual(one.outcome(), (0, ""))
        self.assertEqual(len(self.notes()[notes:]), 1, "no notification for a build that ends in front of the user")
        self.assertEqual([m for m in ("Inhibit", "SimulateUserActivity")
                          if self.session.calls("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", m)], [],
                         "the screensaver is left alone")

        updates = self.updates()[start:]
        first = [u[3] for u in updates[:next((i for i, u in enumerate(updates) if not u[2]), len(updates))]]
        self.assertTrue(len(first) >= 3 and all(a < b for a, b in zip(first, first[1:])),
                        f"the taskbar's progress rises during the first build {first}")
        self.assertEqual({u[1] for u in updates}, {"application://org.orvandel.launcher.desktop"})
        gaps = [b[0] - a[0] for a, b in zip(updates, updates[1:]) if a[2] and b[2]]
        self.assertGreater(min(gaps or [0]), 0.15, "a few updates a second at most")
        self.assertTrue(len(updates) > 3 and not updates[-1][2], "the progress is cleared at the end")

    def test_a_build_in_each_setting(self):
        for name, env, kind, nice, holder, ending in SETTINGS:
            with self.subTest(name):
                bus = self.session if kind in ("mocks", "late") else e2e.Bus(self) if kind else None
                if kind == "hung":
                    manager = bus.mock("org.freedesktop.systemd1", "--template", "systemd", "--session")
                    manager.send_signal(signal.SIGSTOP)
                on = env.get("ORVL_DESKTOP") != "0"
                portal = holder == "portal"
                notes, scopes, updates = len(self.notes()), len(self.scopes()), len(self.updates())
                session, system = (bus.address, self.system.address) if bus else (NOWHERE, NOWHERE)
                if kind == "late":
                    session, gate = gated(self, session)
                run = Launcher(self, session, system, nice, **env)
                pid = run.build()
                if kind == "late":
                    gate.set()
                    asked = e2e.wait_until(lambda: self.scopes()[scopes:], 10) or []
                    self.assertEqual([dict(a[2])["PIDs"] for a in asked], [[pid]], "the build's scope, once asked")
                if portal:
                    asked = e2e.wait_until(lambda: self.portal("Inhibit"))
                    self.assertEqual([tuple(c[:2]) + (dict(c[2]),) for c in asked],
                                     [("", 12, {"reason": "Building Orvandel"})], "asked to inhibit suspend and idle")
                e2e.wait_until(lambda: self.inhibitors() if holder == "logind" else run.progress_lines() >= 30)
                self.assertEqual(self.inhibitors(), [REASON] if holder == "logind" else [], "logind's inhibitor")
                own = e2e.priority(run.proc.pid)
                self.assertEqual(e2e.priority(pid), own if "ORVL_BUILD_NICE" in env else
                                 (min(own[0] + 10, 19), "best-effort: prio 7"), "the build's priority")

                if ending == "SIGKILL":
                    bus.stop()
                seen, builds = run.progress_lines(), run.installers("--download")
                self.assertTrue(ending == "quit" or e2e.wait_until(lambda: run.progress_lines() > seen + 20)
                                and run.proc.poll() is None, "the build goes on")
                if ending == "SIGKILL":
                    run.proc.kill()
                    run.proc.wait()
                    self.assertTrue(self.released(), "no inhibitor after SIGKILL of the launcher")
                    for pid in builds:
                        os.killpg(pid, signal.SIGKILL)  # the orphaned build's group
                    continue
                if ending == "quit":
                    e2e.wait_until(lambda: len(self.updates()) > updates)
                    run.close_window()
                else:
                    if ending == "unfocused":
                        self.x.unfocus()
                    run.finish()
                    self.assertTrue(e2e.wait_until(run.built), "the build ends")
                    if ending == "unfocused":
                        self.assertEqual(e2e.wait_until(run.urgent, 3), on, "a request for attention")
                        run.close_window()
                    else:
                        # Reaped (gone from /proc) in the same pass that lays out the ready row.
                        e2e.wait_until(lambda: not any(os.path.exists(f"/proc/{p}") for p in builds))
                        self.assertTrue(run.log().startswith("@step 1 1 Building\n") and run.log().endswith("@done\n"),
                                        "the build's output, whole, in its log")
                        run.key(*ending.split())

                self.assertEqual(run.outcome(), (0, ""))
                self.assertTrue(self.released(), "no inhibitor after the build")
                if portal:
                    closed = lambda: self.session.calls("org.freedesktop.portal.Desktop",
                                                        "/org/freedesktop/portal/desktop/request/1_1/t1", "Close")
                    self.assertTrue(e2e.wait_until(closed), "the portal's request is closed at the end of the build")
                    sent = [(str(i), {str(k): v for k, v in n.items()})
                            for i, n in e2e.wait_until(lambda: self.portal("AddNotification"))]
                    self.assertTrue(len(sent) == 1 and sent[0][1]["body"] == "Orvandel is ready to play" and
                                    sent[0][1]["default-action"] == "show" and
                                    tuple(sent[0][1]["icon"]) == ("themed", [APP]),
                                    f"one notification through the portal, its action showing the window {sent}")
                if kind == "mocks":
                    said = ["Orvandel is ready to play"] if on and ending == "unfocused" and not portal else []
                    e2e.wait_until(lambda: [n[4] for n in self.notes()[notes:]] == said, 5)
                    self.assertEqual([n[4] for n in self.notes()[notes:]], said, "a notification when unfocused")
                    cleared = lambda: (self.updates()[updates:] or [(0, "", True)])[-1][2] is False
                    self.assertTrue(e2e.wait_until(cleared, 5) if on else self.updates()[updates:] == [],
                                    "the taskbar's progress cleared at the end (none when turned off)")
                    if not on or portal or "ORVL_BUILD_NICE" in env:
                        self.assertEqual(len(self.scopes()), scopes, "no scope asked for")
                if ending.endswith("Return"):
                    game = os.path.join(run.home, "build", "host", "orvl")
                    self.assertEqual(e2e.read(os.path.join(run.home, "logs", "orvl.log")), "played\n")
                    self.assertEqual(e2e.read(game + ".nice"), f"{nice}\n")
                    self.assertEqual(e2e.read(game + ".args").splitlines(),
                                     ["--game", run.home + "/game", "--run", *ARGS], "the game's arguments, then ours")


if __name__ == "__main__":
    unittest.main(verbosity=2)
