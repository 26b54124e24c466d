#!/usr/bin/python3
"""The window native on headless Wayland compositors: sway at scale 1.5, typed
at through vkey, and mutter, through its RemoteDesktop interface. On both the
road's keys and no wake-up while idle; on sway the app_id, focus on start, a
crisp title, full-screen across the game and a second start's token; on
mutter libdecor's close button and the maximised size across the game."""
import os
import re
import time
import unittest

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")
VKEY = e2e.argument("build/tests/vkey")
APP_ID, SCALE = "org.orvandel.launcher", 1.5
# The ready screen's title: "Orvandel", DejaVu Sans Bold 36 px at (48, 48), in a canvas box (x, y, w, h).
TITLE, TITLE_PX, TITLE_BOX = "Orvandel", 36, (40, 40, 420, 64)
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

ASKED = 'mkdir -p "$dest"; touch "$dest/asked"; '
READY = e2e.standin(status=ASKED + 'echo "{\\"ready\\": true}"')
# Set-up first; the first build runs until stopped, the second makes a game
# that notes its activation token and ends normally.
ROAD = e2e.standin(status=ASKED + '[ -x "$dest/build/host/orvl" ] && echo "{\\"ready\\": true}" '
                                  '|| echo "{\\"ready\\": false, \\"needs_disc\\": true}"',
                   download='''echo run >> "$dest/runs"
if [ "$(wc -l < "$dest/runs")" = 1 ]; then
  trap 'echo stopped > "$dest/stopped"; exit 1' TERM
  echo "@step 1 1 Building"; while :; do sleep 0.1; done
fi
mkdir -p "$dest/build/host"
printf '#!/bin/sh\\necho "$XDG_ACTIVATION_TOKEN" > "%s/token"\\n' "$dest" > "$dest/build/host/orvl"
chmod +x "$dest/build/host/orvl"; echo "@done"''')


def launcher(test, comp, installer, home=None, **env):
    """The launcher on comp, once the status query has answered and its screen is up."""
    run = e2e.Launcher(test, None, installer, home=home, ORVL_DESKTOP="0", DBUS_SESSION_BUS_ADDRESS="disabled:",
                       **comp.env, **env)
    test.assertTrue(e2e.wait_until(lambda: has(run, "asked"), 30), "the launcher never asked the installer")
    time.sleep(1)
    return run


def has(run, name):
    return os.path.exists(os.path.join(run.home, name))


def road(test, comp):
    run = launcher(test, comp, ROAD)
    comp.key("Return", 1500)
    time.sleep(1)
    test.assertEqual((e2e.read(os.path.join(run.home, "runs")).split(), has(run, "stopped")), (["run"], False),
                     "a bare Return held 1.5 s starts one build, its repeats press nothing")
    comp.key("Escape")
    test.assertTrue(e2e.wait_until(lambda: has(run, "stopped"), 10), "Escape cancels the build")
    time.sleep(1)
    comp.key("Return")
    test.assertTrue(e2e.wait_until(lambda: has(run, "build/host/orvl"), 20) and run.proc.poll() is None,
                    "Return on the set-up screen builds again")
    time.sleep(1)
    test.assertLessEqual(e2e.wakeups(run.proc.pid, 2), 2, "woke idle on the ready screen after the road")
    comp.key("Return")
    token = run.ended(20) == 0 and e2e.read(os.path.join(run.home, "token")).strip()
    test.assertTrue(token, "Play starts the game with an activation token of its own, and its normal end ends "
                           "the launcher")


def crisp(test, comp, view):
    """The title against the same text rasterised by ImageMagick at 1.5 times
    its size: the share of inked columns that repeat their left neighbour (a
    stretched picture does), and of lit pixels only partly lit (a blur's)."""
    def measure(rows):
        cols, top = list(zip(*rows)), max(map(max, rows))
        ink = [i for i in range(1, len(cols)) if max(cols[i]) > 160]
        lit = [(p - min(r)) * 255 / (top - min(r)) for r in rows for p in r]
        lit = [v for v in lit if v > 40]
        return sum(cols[i] == cols[i - 1] for i in ink) / len(ink), sum(v < 200 for v in lit) / len(lit)
    x, y, w, h = TITLE_BOX
    r = view["rect"]
    ours = measure(comp.grey((w * SCALE, h * SCALE, (r["x"] + x) * SCALE, (r["y"] + y) * SCALE)))
    made = measure(e2e.pgm("-background", "black", "-fill", "white", "-font", BOLD, "-pointsize",
                           str(TITLE_PX * SCALE), "label:" + TITLE))
    test.assertTrue(ours[0] < 0.2 and ours[1] <= made[1] + 0.05,
                    f"the title at 1.5 as crisp as text rasterised at that size: columns repeated {ours[0]:.0%} "
                    f"(rasterised {made[0]:.0%}), partly lit pixels {ours[1]:.0%} ({made[1]:.0%})")


def crashing(test, name):
    """A data folder whose game notes its activation token and stops unexpectedly after half a second."""
    home = os.path.join(e2e.scratch(test), name)
    e2e.game(home, f'echo "$XDG_ACTIVATION_TOKEN" > "{home}/token"\nsleep 0.5\nexit 3\n')
    return home


def sway(test):
    comp = e2e.Wayland(test, "sway", vkey=VKEY)
    home = crashing(test, "first")
    first = launcher(test, comp, READY, home, WAYLAND_DEBUG="client")
    pid = first.proc.pid
    view = comp.view(pid) or {}
    test.assertEqual((view.get("shell"), view.get("app_id"), view.get("focused")), ("xdg_shell", APP_ID, True),
                     "the window native, its app_id, focused on start")
    crisp(test, comp, view)
    test.assertLessEqual(e2e.wakeups(pid, 2), 2, "woke idle on the ready screen at start")

    comp.sway(f"[pid={pid}] fullscreen enable")
    full = lambda v: v["fullscreen_mode"] == 1 and v["visible"]
    comp.view(pid, 5, full)
    comp.key("Return")
    played = e2e.wait_until(lambda: has(first, "token"), 10)
    time.sleep(1)
    test.assertTrue(played and comp.view(pid, 10, lambda v: full(v) and v["focused"]) is not None,
                    "full-screen, then the game stops unexpectedly: the window comes back full-screen and focused")
    comp.sway(f"[pid={pid}] fullscreen disable")

    # Another window takes the focus; a second start on the first's data
    # folder, given a token as a dock gives one, hands it to the first.
    other = launcher(test, comp, READY)
    comp.view(other.proc.pid, 20, lambda v: v["focused"])
    token = comp.ask("token")
    left = launcher(test, comp, READY, home, XDG_ACTIVATION_TOKEN=token).ended(20) == 0
    front = comp.view(pid, 5, lambda v: v["focused"]) is not None
    handed = f'.activate("{token}"' in first.err()
    test.assertTrue(token and left and handed and front, f"a second start leaves, its token ({token!r}) activates "
                                                         f"the first window (handed {handed}), which comes to the "
                                                         f"front ({front})")
    first.kill()
    other.kill()
    road(test, comp)


def mutter(test):
    comp = e2e.Wayland(test, "mutter", e2e.Bus(test))
    # libdecor's title bar: 24 px high, its buttons 32 px wide, close the
    # rightmost; the window found from where SDL says the pointer is when at
    # the monitor's middle.
    run = launcher(test, comp, ROAD, SDL_EVENT_LOGGING="2")
    comp.key("Return")
    e2e.wait_until(lambda: has(run, "runs"), 10)
    comp.click(640, 400)
    time.sleep(0.5)
    at = re.findall(r"SDL_MOUSEMOTION .*? x=(\d+) y=(\d+)", run.err())[-1:] or [(0, 0)]
    left, top = 640 - int(at[0][0]), 400 - int(at[0][1])
    comp.click(left + 960 - 16, top - 12)
    test.assertTrue(run.ended(10) == 0 and has(run, "stopped"),
                    f"the title bar's close button cancels the build and leaves (window at {left}, {top})")

    run = launcher(test, comp, READY, crashing(test, "maximised"), SDL_EVENT_LOGGING="1")
    sizes = lambda: re.findall(r"SIZE_CHANGED data1=(\d+) data2=(\d+)", run.err())[-1:]
    comp.key("Super+Up")                    # mutter's own key for maximising
    e2e.wait_until(lambda: sizes() not in ([], [("960", "600")]), 5)
    wide = sizes()
    comp.key("Return")
    e2e.wait_until(lambda: has(run, "token"), 10)
    time.sleep(2)
    test.assertTrue(wide not in ([], [("960", "600")]) and sizes() == wide,
                    f"maximised {wide}, then the game stops unexpectedly: the window comes back so {sizes()}")
    run.kill()
    road(test, comp)


class Wayland(unittest.TestCase):
    def test_on_each_compositor(self):
        for name, on in (("sway", sway), ("mutter", mutter)):
            with self.subTest(name):
                on(self)


if __name__ == "__main__":
    unittest.main(verbosity=2)
