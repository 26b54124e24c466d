#!/usr/bin/python3
"""The launcher's window native on two headless Wayland compositors: sway
(wlroots) with its output at the fractional scale 1.5, typed at through a
virtual keyboard (vkey), and GNOME's mutter, typed at through its
RemoteDesktop interface. On both, the road's keys (a bare Return held down
starts one build and its repeats press nothing, Escape cancels the build,
Return starts it again and then the game, which gets an activation token)
and no wake-up while idle. On sway also the app_id and shell, focus on
start, the title as crisp as text rasterised at 1.5, full-screen kept
across the game, and a second start handing its token to the first, which
comes to the front; on mutter, the title bar of libdecor's plugin, whose
close button cancels a build and leaves, and the maximised size kept across
the game (as SDL reports the compositor's sizes)."""
import os
import re
import subprocess
import sys
import tempfile
import time

import e2e

SCRIPT = e2e.Script()
check = SCRIPT.check
e2e.Launcher.program = os.path.abspath(sys.argv[1])
VKEY = os.path.abspath(sys.argv[2])
WORK = tempfile.mkdtemp()
APP_ID = "org.orvandel.launcher"
SCALE = 1.5
# The ready screen's title, "Orvandel" in DejaVu Sans Bold 36 px at (48, 48),
# and a canvas box around it.
TITLE, TITLE_PX, TITLE_BOX = "Orvandel", 36, (40, 40, 420, 64)
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# A first run: set-up screen. The first build runs until it is stopped; the
# second makes a game that notes its activation token and ends normally.
ROAD = e2e.standin(status='mkdir -p "$dest"; touch "$dest/asked"; [ -x "$dest/build/host/orvl" ] && echo "{\\"ready\\": true}" '
                          '|| echo "{\\"ready\\": false, \\"needs_disc\\": true}"',
                   download='''echo run >> "$dest/runs"
if [ "$(wc -l < "$dest/runs")" = 1 ]; then
  trap 'echo stopped > "$dest/stopped"; exit 1' TERM
  echo "@step 1 1 Building"; while :; do sleep 0.1; done
fi
mkdir -p "$dest/build/host"
printf '#!/bin/sh\\necho "$XDG_ACTIVATION_TOKEN" > "%s/token"\\n' "$dest" > "$dest/build/host/orvl"
chmod +x "$dest/build/host/orvl"
echo "@done"''')
READY = e2e.standin(status='mkdir -p "$dest"; touch "$dest/asked"; echo "{\\"ready\\": true}"')


def launcher(comp, installer, home=None, **env):
    return e2e.Launcher(SCRIPT, None, installer, home=home, ORVL_DESKTOP="0", DBUS_SESSION_BUS_ADDRESS="disabled:",
                        **comp.env, **env)


def lines(path):
    return e2e.read(path).splitlines()


def asked(run):
    """Waits until the status query was answered and the screen it leads to is up."""
    ok = e2e.wait_until(lambda: os.path.exists(os.path.join(run.home, "asked")), 30)
    time.sleep(1)
    return ok


def idle(run):
    """Context switches a second of all the launcher's threads, over 3 s once settled."""
    time.sleep(2)
    before = e2e.switches(run.proc.pid)
    time.sleep(3)
    return (e2e.switches(run.proc.pid) - before) / 3


def road(comp):
    run = launcher(comp, ROAD)
    home = run.home
    if not asked(run):
        check(False, f"{comp.name}: the status query was asked")
        return
    comp.key("Return", 1500)
    time.sleep(1)
    check(lines(os.path.join(home, "runs")) == ["run"] and not os.path.exists(os.path.join(home, "stopped")),
          f"{comp.name}: a bare Return held 1.5 s starts one build, and its repeats press nothing "
          f"(runs {lines(os.path.join(home, 'runs'))})")
    comp.key("Escape")
    check(e2e.wait_until(lambda: os.path.exists(os.path.join(home, "stopped")), 10),
          f"{comp.name}: Escape cancels the build")
    time.sleep(1)
    comp.key("Return")
    built = e2e.wait_until(lambda: os.path.exists(os.path.join(home, "build", "host", "orvl")), 20)
    check(built and run.proc.poll() is None, f"{comp.name}: Return on the set-up screen again builds the game")
    time.sleep(1)
    rate = idle(run)
    check(rate < 1, f"{comp.name}: idle on the ready screen after the road, {rate:.1f} wake-ups a second")
    comp.key("Return")
    check(run.ended(20) == 0, f"{comp.name}: Play starts the game, whose normal end ends the launcher")
    token = e2e.read(os.path.join(home, "token")).strip()
    check(token != "", f"{comp.name}: the game gets an activation token of its own ({token!r})")


def columns(rows):
    """Of the columns that hold ink, the share that repeat their left neighbour:
    a picture stretched to 1.5 times its width repeats every other one."""
    cols = list(zip(*rows))
    ink = [i for i in range(1, len(cols)) if max(cols[i]) > 160]
    return sum(cols[i] == cols[i - 1] for i in ink) / max(len(ink), 1)


def soft(rows):
    """Of the pixels the text lights, the share only partly lit: blurring raises it."""
    lit = []
    for row in rows:
        low, high = min(row), max(max(r) for r in rows)
        lit += [(p - low) * 255 / max(high - low, 1) for p in row if (p - low) * 255 / max(high - low, 1) > 40]
    return sum(v < 200 for v in lit) / max(len(lit), 1)


def crisp(comp, view):
    """The title in the window against the same text rasterised by ImageMagick at 1.5 times its size."""
    x, y, w, h = TITLE_BOX
    rect = view["rect"]
    shown = comp.grey((w * SCALE, h * SCALE, (rect["x"] + x) * SCALE, (rect["y"] + y) * SCALE))
    made = e2e.pgm("-background", "black", "-fill", "white", "-font", BOLD, "-pointsize", str(TITLE_PX * SCALE),
                   "label:" + TITLE)
    ours, theirs = (columns(shown), soft(shown)), (columns(made), soft(made))
    check(ours[0] < 0.2 and ours[1] <= theirs[1] + 0.05,
          f"sway: the title at 1.5 is as crisp as text rasterised at that size: columns repeated "
          f"{ours[0]:.0%} (rasterised {theirs[0]:.0%}), edge pixels {ours[1]:.0%} ({theirs[1]:.0%})")


def game(home):
    """A game in home that notes its activation token and stops unexpectedly after half a second."""
    os.makedirs(os.path.join(home, "build", "host"))
    path = os.path.join(home, "build", "host", "orvl")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\necho "$XDG_ACTIVATION_TOKEN" > "{home}/token"\nsleep 0.5\nexit 3\n')
    os.chmod(path, 0o755)


def sway():
    comp = e2e.Wayland(SCRIPT, "sway", vkey=VKEY)
    home = os.path.join(WORK, "first")
    game(home)
    first = launcher(comp, READY, home, WAYLAND_DEBUG="client")
    view = comp.view(first.proc.pid)
    if not view or not asked(first):
        raise SystemExit("FAIL: no window on sway")
    view = comp.views()[first.proc.pid]
    check((view["shell"], view["app_id"], view["focused"]) == ("xdg_shell", APP_ID, True),
          f"sway: the window is native, its app_id {APP_ID}, focused on start "
          f"({view['shell']}, {view['app_id']}, focused {view['focused']})")
    crisp(comp, view)
    rate = idle(first)
    check(rate < 1, f"sway: idle on the ready screen, {rate:.1f} wake-ups a second")

    comp.sway(f"[pid={first.proc.pid}] fullscreen enable")
    full = lambda v: v["fullscreen_mode"] == 1 and v["visible"]
    comp.view(first.proc.pid, 5, full)
    comp.key("Return")
    played = e2e.wait_until(lambda: os.path.exists(os.path.join(home, "token")), 10)
    time.sleep(1)
    back = played and comp.view(first.proc.pid, 10, full)
    check(bool(back) and back["focused"], "sway: full-screen, then the game stops unexpectedly: the window comes back "
                                          "full-screen and focused")
    comp.sway(f"[pid={first.proc.pid}] fullscreen disable")

    # Another window takes the focus; a second start on the first's data
    # folder, given a token as a dock gives one, hands it to the first.
    other = launcher(comp, READY, os.path.join(WORK, "other"))
    comp.view(other.proc.pid, 20, lambda v: v["focused"])
    token = comp.token()
    second = launcher(comp, READY, home, XDG_ACTIVATION_TOKEN=token)
    check(second.ended(20) == 0, "sway: a second start on the same data folder leaves")
    front = comp.view(first.proc.pid, 5, lambda v: v["focused"])
    handed = f'.activate("{token}"' in first.err()
    check(token and handed and front is not None, f"sway: the first window activates itself with the second start's "
                                                  f"token and comes to the front ({token!r}, handed {handed})")
    first.kill()
    other.kill()
    road(comp)


def mutter():
    bus = e2e.Bus(SCRIPT)
    comp = e2e.Wayland(SCRIPT, "mutter", bus)
    run = launcher(comp, READY)
    decorated = e2e.wait_until(lambda: "libdecor-cairo" in e2e.read(f"/proc/{run.proc.pid}/maps"), 30)
    check(decorated, "mutter: the window draws its title bar and close button with libdecor's plugin")
    run.kill()

    # The close button of libdecor's title bar (24 px high, its buttons 32
    # px wide, close the rightmost), found from where SDL says the pointer
    # is when at the monitor's middle.
    run = launcher(comp, ROAD, SDL_EVENT_LOGGING="2")
    asked(run)
    comp.key("Return")
    e2e.wait_until(lambda: os.path.exists(os.path.join(run.home, "runs")), 10)
    comp.click(640, 400)
    time.sleep(0.5)
    at = re.findall(r"SDL_MOUSEMOTION .*? x=(\d+) y=(\d+)", run.err())
    left, top = (640 - int(at[-1][0]), 400 - int(at[-1][1])) if at else (0, 0)
    comp.click(left + 960 - 16, top - 12)
    check(run.ended(10) == 0 and os.path.exists(os.path.join(run.home, "stopped")),
          f"mutter: the title bar's close button cancels the build and leaves (window at {left}, {top})")

    home = os.path.join(WORK, "maximised")
    game(home)
    run = launcher(comp, READY, home, SDL_EVENT_LOGGING="1")
    asked(run)
    sizes = lambda: re.findall(r"SIZE_CHANGED data1=(\d+) data2=(\d+)", run.err())
    comp.key("Super+Up")                    # mutter's own key for maximising
    e2e.wait_until(lambda: sizes() and sizes()[-1] != ("960", "600"), 5)
    wide = sizes()[-1] if sizes() else None
    comp.key("Return")
    e2e.wait_until(lambda: os.path.exists(os.path.join(home, "token")), 10)
    time.sleep(2)
    check(wide not in (None, ("960", "600")) and sizes()[-1] == wide,
          f"mutter: maximised ({wide}), then the game stops unexpectedly: the window comes back at that size "
          f"({sizes()[-1:]})")
    run.kill()
    road(comp)


def main():
    sway()
    mutter()


SCRIPT.run(main, WORK)
