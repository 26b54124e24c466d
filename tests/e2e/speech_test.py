#!/usr/bin/python3
"""The launcher under Xvfb speaking through the real speech-dispatcher, whose
output module writes what it is given into a file, with a stand-in for the
accessibility bus on a private session bus. Each case walks one road: two
focus moves, a build of two steps, F5 during it, then Play (Escape after a
failure); the table says what is heard, in order.  speech_test.py LAUNCHER"""
import os
import re
import time
import unittest

import dbus

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")

INSTALLER = r'''
import os, sys, time
dest = sys.argv[sys.argv.index("--dest") + 1]
os.setpgid(0, 0)
for step, label in enumerate(os.environb.get(b"STEPS", b"Downloading|Building").split(b"|"), 1):
    sys.stdout.buffer.write(b"@step %d 2 %s\n" % (step, label))
    sys.stdout.flush()
    for i in range(1, 21):
        print(f"@progress {i / 20}", flush=True)
        time.sleep(0.03)
    time.sleep(0.5)
print("compiling parks", flush=True)
while not os.path.exists(os.path.join(dest, "go")):
    time.sleep(0.05)
plan = open(os.path.join(dest, "plan"), "rb").read()
if plan.startswith(b"@error"):
    sys.stdout.buffer.write(plan + b"\n")
    sys.exit(sys.stdout.flush() or 1)
os.makedirs(os.path.join(dest, "build", "host"))
with open(os.path.join(dest, "build", "host", "orvl"), "w") as f:
    f.write("#!/bin/sh\necho played\n" + ("exit 3\n" if plan == b"crash" else ""))
os.chmod(f.name, 0o755)
'''


def refusing(test, sock, real):
    """A socket in front of the real daemon's that spoils the first text of
    step 1 with a byte that is not UTF-8, which the daemon refuses; the
    times it did so."""
    spoiled = []

    def spoil(data):
        if spoiled or b"Step 1 of 2" not in data:
            return data
        spoiled.append(time.monotonic())
        return data.replace(b"Step 1 of 2", b"Step 1 of 2 \xff", 1)
    e2e.relay(test, sock, real, spoil=spoil)
    return spoiled


def speech_server(test, folder, kind):
    """The socket and the file of what is said; "mute" takes connections and
    never answers, "refuses" has the daemon refuse one text."""
    os.makedirs(folder)
    sock, spoken, server = os.path.join(folder, "sock"), os.path.join(folder, "spoken"), None
    own = sock + "-real" if kind == "refuses" else sock
    if kind == "mute":
        e2e.listening(test, sock)
    elif kind:
        server = e2e.speech_server(test, folder, own, spoken)
    if kind == "refuses":
        server.spoiled = refusing(test, sock, own)
    return sock, spoken, server


def session_bus(test, status):
    """A private session bus with the accessibility bus's stand-in on it."""
    bus = e2e.Bus(test)
    bus.mock("org.a11y.Bus", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status")
    bus.obj("org.a11y.Bus", "/org/a11y/bus").AddProperties("org.a11y.Status", dbus.Dictionary(status, signature="sv"))
    return bus.address, bus.obj("org.a11y.Bus", "/org/a11y/bus", dbus.PROPERTIES_IFACE)


def heard_in_order(said, expected):
    """The first pattern that no text said after the one before it matches, or None."""
    i = 0
    for want in expected:
        i = next((j + 1 for j in range(i, len(said)) if re.search(want, said[j])), None)
        if i is None:
            return want
    return None


SETUP = "Set up Orvandel. The game is built on this computer"
BUILD, QUIT, CANCEL = "Download and Build, button, 2 of 2", "Quit, button, 1 of 2", "Cancel, button, 1 of 1"
REPEAT = "Building. 100 percent. Time taken: 0 minutes [0-9]+ seconds. Latest line: compiling parks. You can"
READY, PLAY = "Orvandel. Ready to play. Version 1.0.1.", "Play, button, 2 of 2"
CRASHED, AGAIN = "The game stopped unexpectedly. The logs are in ", "Play Again, button, 2 of 2"
ROAD = [SETUP, BUILD, QUIT, BUILD, "Step 1 of 2: Downloading", "100 percent", "Step 2 of 2: Building",
        "100 percent", REPEAT, CANCEL]
ON, OFF = {"ScreenReaderEnabled": True}, {"ScreenReaderEnabled": False}
RUSSIAN = "Образ диска " * 27       # 594 bytes, kept at 511: cut inside a letter
# The file module writes what it hears in Latin-1: other letters come as "?".

# name, screen reader status (None: no session bus), speech server, environment, plan, heard in order
CASES = [
    ("set-up, a build of two steps, ready", ON, "real", {}, "", ROAD + [READY, PLAY]),
    ("a failure", ON, "real", {}, "@error Disk full.", ROAD + ["Disk full. The logs are in ", "Try Again, button"]),
    ("a crash, then another", ON, "real", {}, "crash", ROAD + [READY, PLAY, CRASHED, AGAIN, CRASHED, AGAIN]),
    ("IsEnabled where ScreenReaderEnabled is missing", {"IsEnabled": True}, "real", {}, "", [SETUP, BUILD]),
    ("screen reader off, then on at ready", OFF, "real", {}, "", [READY, PLAY]),
    ("ORVL_SPEECH=1 without a session bus", None, "real", {"ORVL_SPEECH": "1"}, "", ROAD + [READY, PLAY]),
    ("ORVL_SPEECH=0 with a screen reader", ON, "real", {"ORVL_SPEECH": "0"}, "", []),
    ("no speech server", ON, None, {}, "", []),
    ("a speech server that never answers", ON, "mute", {}, "", []),
    ("a speech server that dies", ON, "dies", {}, "", [SETUP, BUILD]),
    ("an @error with a byte that is not UTF-8", ON, "real", {}, "@error Disk \udcff full",
     ROAD + ["^Disk . full. The logs are in ", "Try Again, button"]),
    ("a long @error in Russian", ON, "real", {}, "@error " + RUSSIAN,
     ROAD + [r"^(\S{5} \S{5} ){23}\S\S\. The logs are in ", "Try Again, button"]),
    ("a step label with escape sequences", ON, "real", {"STEPS": "\x1b[1mDown\x1b[0mload\x07ing|\x1b]0;t\x07Building"},
     "", ROAD + [READY, PLAY]),
    ("a text refused", ON, "refuses", {}, "", ROAD + [READY, PLAY]),
]


def run_case(test, status, kind, extra, plan, expected):
    home = os.path.join(e2e.scratch(test), "home")
    os.makedirs(home)
    with open(os.path.join(home, "plan"), "wb") as f:
        f.write(plan.encode("utf-8", "surrogateescape"))
    address, a11y = session_bus(test, status) if status else ("unix:path=" + home + "/no-bus", None)
    sock, spoken, server = speech_server(test, os.path.join(home, "speechd"), kind)
    run = e2e.Launcher(test, test.x, e2e.standin(python=INSTALLER), home, DBUS_SESSION_BUS_ADDRESS=address,
                       DBUS_SYSTEM_BUS_ADDRESS=address, SPEECHD_ADDRESS="unix_socket:" + sock, **extra)
    follows = bool(expected) and status != OFF

    def press(k, text=None):
        """The key, then (while the case speaks) the text it brings."""
        mark = len(e2e.texts(spoken))
        test.x.key(run.window(), k)
        if text and follows:
            e2e.wait_until(lambda: not heard_in_order(e2e.texts(spoken)[mark:], [text]))

    if follows:                                 # the set-up screen's row is laid out
        e2e.wait_until(lambda: not heard_in_order(e2e.texts(spoken), [BUILD]))
    else:
        time.sleep(3)
    if kind == "dies":
        server.kill()
        follows = False
    press("Left", QUIT)
    press("Right", BUILD)
    press("Return")
    e2e.wait_until(lambda: "@step" in run.log())
    if kind == "refuses":
        e2e.wait_until(lambda: "@step 2" in run.log())
        test.assertTrue(e2e.wait_until(lambda: not heard_in_order(e2e.texts(spoken), ["Step 2 of 2"]), 1)
                        and server.spoiled, "the next step heard within a second of a text refused")
    e2e.wait_until(lambda: "compiling parks" in run.log())
    press("F5", REPEAT)
    if status == OFF:
        test.assertEqual(e2e.texts(spoken), [], "nothing said while the screen reader is off")
    open(os.path.join(home, "go"), "w").close()
    e2e.wait_until(lambda: "@error" in run.log() if plan.startswith("@") else os.path.exists(home + "/build/host/orvl"))
    time.sleep(1)
    if status == OFF:
        a11y.Set("org.a11y.Status", "ScreenReaderEnabled", dbus.Boolean(True))
        follows = True
        e2e.wait_until(lambda: not heard_in_order(e2e.texts(spoken), [PLAY]))
    for k in {"": ["Return"], "crash": ["Return", "Return", "Escape"]}.get(plan, ["Escape"]):
        press(k, AGAIN if k == "Return" and plan == "crash" else None)
    test.assertEqual(run.outcome(), (0, ""))
    if not plan:
        test.assertEqual(e2e.read(os.path.join(home, "logs", "orvl.log")), "played\n", "the game ran")
    if server:
        server.kill()
    heard = e2e.texts(spoken)
    test.assertIsNone(heard_in_order(heard, expected), f"heard in order, in {heard}")
    test.assertTrue(expected or not heard, f"nothing heard {heard}")
    test.assertTrue(all(a != b for a, b in zip(heard, heard[1:])), f"no text twice in a row {heard}")
    percents = [t for t in heard if t.endswith("percent")]
    test.assertLessEqual(set(percents), {"100 percent"}, "of a short build's progress only its ends")


class Speech(e2e.XTest):
    SIZE = "960x600"

    def test_what_is_heard(self):
        for name, *case in CASES:
            with self.subTest(name):
                run_case(self, *case)


if __name__ == "__main__":
    unittest.main(verbosity=2)
