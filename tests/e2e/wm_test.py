#!/usr/bin/python3
"""The real window under openbox and under mutter on a 1920x1200 screen: its
own icon, its maximised and full-screen states across a game that stops
unexpectedly, no pixel of an earlier frame left beside what a frame draws
when maximised at a fractional scale, and a second start bringing it to the
front over another window that has the focus."""
import os
import subprocess
import unittest

from Xlib import X, Xatom
from Xlib.protocol import event as xevent

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")
MAXIMISED = ["_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT"]
FULL = ["_NET_WM_STATE_FULLSCREEN"]


def states(x, win):
    """The window's _NET_WM_STATE, sorted, each as often as it is listed."""
    prop = win.get_full_property(x.dpy.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
    return sorted(x.dpy.get_atom_name(a) for a in prop.value) if prop else []


def ask(x, win, names, add=1):
    """Asks the window manager to add (or remove) states, as its own menu or keys do."""
    atoms = [x.dpy.intern_atom(n) for n in names] + [0]
    ev = xevent.ClientMessage(window=win.id, client_type=x.dpy.intern_atom("_NET_WM_STATE"),
                              data=(32, [add, atoms[0], atoms[1], 1, 0]))
    x.dpy.screen().root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    x.dpy.flush()


def band(row):
    """The background's colour at a canvas row: from the top colour to the
    middle one and on to the bottom one in straight lines, truncated, each
    4-row band the colour of its first row."""
    t = (row - row % 4) / 600
    a, b, f = ((18, 44, 30), (56, 72, 38), 2 * t) if t < 0.5 else ((56, 72, 38), (14, 30, 18), 2 * (t - 0.5))
    return tuple(int(p + (q - p) * f) for p, q in zip(a, b))


def leftovers(win):
    """What of the window shows something other than what a frame draws: the
    letterbox beside the scaled 960x600 canvas must be the bottom band's
    colour, each canvas row its band's colour in both margins, where no
    screen draws, and a row through the focus rings above the buttons must
    cross one ring."""
    geo = win.get_geometry()
    w, h = geo.width, geo.height
    s = min(w / 960, h / 600)
    cw, ch = (int(960 * s), h) if w * 600 > h * 960 else (w, int(600 * s))
    left, top = (w - cw) // 2, (h - ch) // 2
    data = win.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data
    at = lambda c, r: (data[(r * w + c) * 4 + 2], data[(r * w + c) * 4 + 1], data[(r * w + c) * 4])
    faults = []
    beside = [(c, r) for r in range(h) for c in [*range(left), *range(left + cw, w)]]
    beside += [(c, r) for r in [*range(top), *range(top + ch, h)] for c in range(left, left + cw)]
    if any(at(c, r) != band(599) for c, r in beside):
        faults.append("letterbox")
    margins = [*range(int(40 * s)), *range(int(924 * s), cw)]
    # an output row may cross the edge between two bands
    bands = [{band(int(r / s)), band(min(int((r + 1) / s), 599))} for r in range(ch)]
    rows = [r for r in range(ch) if any(at(left + c, top + r) not in bands[r] for c in margins)]
    if rows:
        faults.append(f"{len(rows)} canvas rows, the first at {rows[0] / s:.0f}")
    ring = [at(left + c, top + int(486 * s)) != band(484) for c in range(cw)]
    if sum(a and not b for a, b in zip(ring, [False] + ring)) != 1:
        faults.append("focus rings")
    return faults


def settled(win):
    """leftovers() once there are none, or those still there after 5 s: the
    launcher draws nothing more while nothing changes."""
    e2e.wait_until(lambda: not leftovers(win), 5, 0.1)
    return leftovers(win)


class WindowManagers(unittest.TestCase):
    def test_under_each(self):
        for wm in ("openbox", "mutter"):
            with self.subTest(wm):
                self.window_under(wm)

    def crashing(self, x, **env):
        """A start of the launcher on x whose game stops unexpectedly after
        half a second, and a press of Return until that game has started."""
        work = e2e.scratch(self)
        home = os.path.join(work, "home")
        e2e.game(home, "sleep 0.5\nexit 3\n")
        log = os.path.join(home, "logs", "orvl.log")

        # Return again until the game starts: a slow start may still show the checking screen.
        def play(press):
            if os.path.exists(log):
                os.unlink(log)

            def once():
                press("Return")
                return e2e.wait_until(lambda: os.path.exists(log), 1)
            return e2e.wait_until(once, 30)
        return lambda: e2e.Launcher(self, x, e2e.standin(status="echo '{\"ready\": true}'"), home, work,
                                    ORVL_DESKTOP="0", **env), play

    def test_states_listed_again_and_again(self):
        # With no window manager to tidy _NET_WM_STATE, another client lists
        # each kept state many times: the window comes back with each once.
        x = e2e.Xvfb(self, "960x600")
        start, play = self.crashing(x)
        run = start()
        listed = (FULL + MAXIMISED + ["_NET_WM_STATE_ABOVE"]) * 8
        run.window().change_property(x.dpy.intern_atom("_NET_WM_STATE"), Xatom.ATOM, 32,
                                     [x.dpy.intern_atom(n) for n in listed])
        x.dpy.sync()
        back = play(run.key) and run.window(20)
        self.assertEqual(back and states(x, back), sorted(FULL + MAXIMISED),
                         "the window comes back with each state it had, once")

    def window_under(self, wm):
        x = e2e.Xvfb(self, "1920x1200")
        bus = e2e.Bus(self)
        e2e.window_manager(self, x, wm, bus.address)
        start, play = self.crashing(x, DBUS_SESSION_BUS_ADDRESS=bus.address)
        run = start()
        win = run.window()
        self.assertIsNotNone(win, "no window")
        e2e.wait_until(lambda: x.dpy.get_input_focus().focus == win, 5)

        icon = win.get_full_property(x.dpy.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        self.assertTrue(icon is not None and list(icon.value[:2]) == [128, 128], "the window carries its 128x128 icon")

        for name, wanted in (("maximised", MAXIMISED), ("full-screen", FULL)):
            ask(x, win, wanted)
            e2e.wait_until(lambda: set(wanted) <= set(states(x, win)), 5)
            if name == "maximised":
                # Left, then Tab: the focus ring leaves Quit for Play.
                for key in ("Left", "Tab"):
                    x.run("xdotool", "key", key)
                    faults = settled(win)
                self.assertEqual(faults, [], "maximised, after a focus move only the frame is shown")
            back = play(lambda key: x.run("xdotool", "key", key)) and run.window(20)
            held = bool(back) and e2e.wait_until(lambda: set(wanted) <= set(states(x, back)), 5)
            self.assertTrue(held, f"{name}, then the game stops unexpectedly: the window comes back {name} "
                                  f"({states(x, back) if back else 'not at all'})")
            win = back
            if name == "maximised":
                self.assertEqual(settled(win), [], "maximised, after the game only the frame is shown")
            ask(x, win, wanted, 0)
            e2e.wait_until(lambda: not set(wanted) & set(states(x, win)), 5)

        # Another window takes the focus; a second start of the launcher brings
        # the first one back in front.
        e2e.helper(self, ["xmessage", "-name", "other", "other"], env=dict(os.environ, DISPLAY=x.display),
                   stderr=subprocess.DEVNULL)
        e2e.wait_until(lambda: x.stacking()[:1] and x.stacking()[0] != win.id, 10)
        start().ended(20)
        self.assertTrue(e2e.wait_until(lambda: x.stacking()[:1] == [win.id], 5),
                        "a second start raises the first window")


if __name__ == "__main__":
    unittest.main(verbosity=2)
