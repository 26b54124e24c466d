"""The real launcher under Xvfb draws a frame only when its picture changes:
frames presented, counted by a preloaded shim, over an idle second and over
a silent build; a window uncovered or shown again is drawn again; the detail
line changes at a reader's pace; the screen after a build's last line is exact; the time-left line comes once counts
advance and goes with a new step and with the working screen; the renderer
chosen where OpenGL is Mesa's software rasteriser.

    frames_test.py LAUNCHER PRESENTS_SHIM
"""

import os
import subprocess
import time
import unittest

import Xlib.error
from Xlib import X

import e2e

e2e.Launcher.program = LAUNCHER = e2e.argument("build/launcher")
SHIM = e2e.argument("build/tests/libpresents.so")


class Launcher(e2e.Launcher):
    """The launcher with a stand-in installer, its frames counted by the shim."""

    def __init__(self, test, ready="false", download="", **env):
        self.test, work = test, e2e.scratch(test)
        self.presents = os.path.join(work, "presents")
        installer = e2e.standin('touch "$dest/started"\n' + download,
                                "echo '{\"ready\": %s, \"needs_disc\": true}'" % ready)
        super().__init__(test, test.x, installer, work=work, PRESENTS=self.presents, LD_PRELOAD=SHIM,
                         ORVL_DESKTOP="0", DBUS_SESSION_BUS_ADDRESS="disabled:", SDL_VIDEODRIVER=None,
                         ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0", **env)
        test.assertTrue(e2e.wait_until(lambda: len(self.frames()) >= 2, 30), "no first screen")
        test.assertIsNotNone(self.window(), "no window")
        self.wid = str(self.win.id)

    def frames(self):
        """The frames presented: [time in ns, renderer, what the detail line shows]."""
        return [line.split() for line in e2e.read(self.presents).splitlines()]

    def settled(self, quiet=1.0):
        """The number of frames once none has come for quiet seconds."""
        n, since = len(self.frames()), time.monotonic()
        while time.monotonic() - since < quiet:
            time.sleep(0.05)
            if len(self.frames()) != n:
                n, since = len(self.frames()), time.monotonic()
        return n

    def build(self):
        self.key("Return")
        started = os.path.join(self.home, "started")
        self.test.assertTrue(e2e.wait_until(lambda: os.path.exists(started), 20), "no build started")


class Frames(e2e.XTest):
    SIZE = "1280x800"

    def test_waiting_draws_only_what_changes(self):
        # A second of waiting: (case, installer's download, most frames, fewest).
        cases = [
            ("idle on the ready screen", None, 0, 0),
            ("silent build: only the sweep moves", "exec sleep 1000", 1000 // 50 + 2, 5),
            ("silent build at a known fraction: only the clock", "echo '@progress 0.5'; exec sleep 1000", 2, 0),
        ]
        for name, download, most, fewest in cases:
            with self.subTest(name):
                run = Launcher(self, ready="true" if download is None else "false", download=download or "")
                if download:
                    run.build()
                    time.sleep(0.5)
                else:
                    run.settled()
                before = len(run.frames())
                time.sleep(1.0)
                drawn = len(run.frames()) - before
                run.kill()
                self.assertLessEqual(drawn, most)
                self.assertGreaterEqual(drawn, fewest)

    def test_window_drawn_again_when_it_shows_again(self):
        run = Launcher(self, ready="true")
        dpy = self.x.dpy
        root = dpy.screen().root

        def cover():
            w = root.create_window(0, 0, 1280, 800, 0, X.CopyFromParent, override_redirect=True)
            w.map()
            dpy.sync()
            time.sleep(0.3)
            w.destroy()
            dpy.sync()

        for name, hide in (("covered, then uncovered", cover),
                           ("hidden, then shown", lambda: (self.x.run("xdotool", "windowunmap", "--sync", run.wid),
                                                           self.x.run("xdotool", "windowmap", "--sync", run.wid)))):
            with self.subTest(name):
                n = run.settled()
                hide()
                self.assertTrue(e2e.wait_until(lambda: len(run.frames()) > n, 5), "not drawn again")

    def test_screen_after_the_last_line_is_exact(self):
        lines = "i=0; while [ $i -lt 300 ]; do i=$((i+1)); echo \"[$i/300] Building C object x$i.o\"; done"
        run = Launcher(self, download=lines)
        shot = os.path.join(run.work, "ready.bmp")
        subprocess.run([LAUNCHER], env=dict(run.env, ORVL_LAUNCHER_SHOT=shot, ORVL_LAUNCHER_STATE="ready"),
                       check=True, timeout=30)
        want = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True, timeout=30).stdout
        run.build()
        image = lambda: run.x.run("import", "-window", run.wid, "-depth", "8", "rgb:-")
        self.assertTrue(e2e.wait_until(lambda: image() == want, 20), "the ready screen differs from its image")

    def test_time_left_line_comes_and_goes(self):
        counts = "i=0; while [ $i -lt %d ]; do i=$((i+1)); echo \"[$i/%d] %s $i\"; sleep 0.5; done"
        run = Launcher(self, download="echo '@step 1 2 Compiling'; %s; echo '@step 2 2 Linking'; %s"
                       % (counts % (24, 24, "cc"), counts % (14, 14, "ld")))

        def line_shown():
            # Text under the detail line, at (48, 222): pixels far lighter than the background.
            try:
                return any(max(p) > 110 for p in e2e.pixels(run.win, 48, 224, 352, 14))
            except Xlib.error.XError:
                return None

        run.build()
        self.assertIs(line_shown(), False, "a time-left line in the build's first seconds")
        self.assertTrue(e2e.wait_until(line_shown, 15, 0.2), "no time-left line once counts advance")
        self.assertTrue(e2e.wait_until(lambda: line_shown() is False, 15, 0.2), "the line stays into a new step")
        # The build's end writes its record; the screen after it has no line.
        record = os.path.join(run.home, "build-times")
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(record), 20), "no record of the build")
        run.settled(0.5)
        self.assertIs(line_shown(), False, "a time-left line after the build")

    def test_detail_line_at_a_readers_pace(self):
        # A line every 20 ms for 2 s at a known fraction: the detail line
        # shows the newest about 4 times a second, never more than 5 (a new
        # second on the clock may bring one early).
        run = Launcher(self, download="echo '@progress 0.5'; sleep 1; perl -e '$| = 1; for (1..100) "
                       "{ print \"line $_\\n\"; select(undef, undef, undef, 0.02) }'; exec sleep 1000")
        run.build()
        time.sleep(0.5)
        start = time.monotonic_ns()
        self.assertTrue(e2e.wait_until(lambda: "line 100\n" in run.log(), 20), "not every line came")
        time.sleep(0.5)
        frames = [(int(f[0]), f[2]) for f in run.frames()]
        new = [t for (t, h), (_, before) in zip(frames[1:], frames) if t > start and h != before]
        self.assertTrue(new, "no detail line shown")
        self.assertGreaterEqual(sum(t < new[0] + 2e9 for t in new), 5, f"fewer than 5 lines in 2 s {new}")
        most = max(sum(s <= t < s + 1e9 for t in new) for s in new)
        self.assertLessEqual(most, 5, f"{most} new lines within a second")

    def test_renderer_where_opengl_is_software(self):
        # Xvfb's OpenGL is Mesa's llvmpipe.
        for driver, want in ((None, "software"), ("opengl", "opengl"), ("software", "software")):
            with self.subTest(driver=driver):
                run = Launcher(self, ready="true", SDL_RENDER_DRIVER=driver)
                run.kill()
                self.assertEqual({f[1] for f in run.frames()}, {want})


if __name__ == "__main__":
    unittest.main()
