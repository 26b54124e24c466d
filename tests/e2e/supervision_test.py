"""The real launcher under Xvfb against stand-in installers that misbehave as
real ones do: a tool that leaves the process group and holds the output, an
installer that ignores SIGTERM or stops itself, one that reads a terminal, one
that exits while a leftover holds its output. After Cancel, Quit, Try Again
and signals to the launcher: the screen or exit that follows, no process left
of the installer's, no zombie of the launcher's, the log whole. Then two
launchers on one data folder.

    supervision_test.py LAUNCHER
"""

import os
import pty
import signal
import time
import unittest
import uuid

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")

# What every stand-in does for --download is perl.
GROUP = "setpgrp(0, 0); "     # as the launcher asks with ORVL_PGROUP=1
ESCAPE = 'sub escape { if (!fork) { POSIX::setsid(); $SIG{TERM} = $_[0] || "DEFAULT"; print "escaped tool\\n"; sleep 1000; exit } }'
# Fails, then ignores SIGTERM, as do a child in its group and a tool that escaped it.
STUBBORN = (GROUP + 'print "\\@error Broke.\\n"; $SIG{TERM} = "IGNORE"; ' + ESCAPE +
            ' escape("IGNORE"); if (!fork) { sleep 1000 } sleep 1000')


class Run(e2e.Launcher):
    """One launcher with its stand-in installer, whose processes carry a mark of this run."""

    def __init__(self, test, download, status="", tty=False, **kw):
        self.token, work = uuid.uuid4().hex, e2e.scratch(test)
        mark = f"export STANDIN_TOKEN={self.token}; work={work}\n"
        installer = e2e.standin(mark + 'echo run >> "$work/runs"\n'
                                       f"exec perl -MPOSIX -e '$| = 1; {download}'",
                                mark + status + "\necho '{\"needs_disc\": true}'")
        if tty:
            # A terminal of its own, as its controlling terminal and standard
            # input, with the launcher in the foreground, as when typed at a shell.
            master, slave = pty.openpty()
            name = os.ttyname(slave)
            os.close(slave)
            test.addCleanup(os.close, master)

            def foreground():
                os.setsid()
                os.dup2(os.open(name, os.O_RDWR), 0)
                os.tcsetpgrp(0, os.getpgrp())
            kw.update(preexec_fn=foreground)
        self.test = test
        super().__init__(test, test.x, installer, work=work, **kw)

    def kill(self):
        super().kill()
        for pid in self.standins():
            os.kill(pid, signal.SIGKILL)

    def standins(self):
        """Living processes that descend from this run's installer: those that carry its mark."""
        mark = b"STANDIN_TOKEN=" + self.token.encode()
        return [pid for pid, p in e2e.processes().items() if pid != self.proc.pid and p.state not in "ZX"
                and mark in (e2e.strings(pid, "environ") or [])]

    def runs(self):
        return e2e.read(os.path.join(self.work, "runs")).count("run")

    def shows_setup(self, seconds=30, what="the set-up screen comes"):
        self.test.assertTrue(self.window(10), "no window")
        self.test.assertTrue(self.wait_screen("setup", seconds), what)

    def start_build(self, ready_line):
        self.shows_setup()
        self.key("Return")
        self.test.assertTrue(e2e.wait_until(lambda: ready_line in self.log(), 20),
                             f"the installer said {ready_line!r}")

    def clean(self, what):
        self.test.assertTrue(e2e.wait_until(lambda: not self.standins(), 2),
                             f"{what}: left running {self.standins()}")
        if self.proc.poll() is None:
            zombies = lambda: [p for p, s in e2e.processes().items() if s.parent == self.proc.pid and s.state == "Z"]
            self.test.assertTrue(e2e.wait_until(lambda: not zombies(), 2), f"{what}: zombies {zombies()}")


class Supervision(e2e.XTest):
    def test_leaving_a_build_ends_every_descendant_within_its_bound(self):
        cases = [
            # what the installer does, how the build is left (keys, seconds
            # waited, signals to the launcher), the set-up screen or the
            # launcher's exit within how many seconds, what its log holds
            ("a tool that left the group holds the output",
             GROUP + ESCAPE + ' escape(); print "working\\n"; sleep 1000', ["Escape"], "setup", 6, "working\n"),
            # Cancel pressed again: the wait runs on from the first press.
            ("installer and tool ignore SIGTERM", GROUP + '$SIG{TERM} = "IGNORE"; ' + ESCAPE +
             ' escape("IGNORE"); if (!fork) { sleep 1000 } print "working\\n"; sleep 1000', ["Return", 3, "Escape"],
             "setup", 9, "working\n"),
            ("the installer stopped itself", GROUP + 'print "working\\n"; kill "STOP", $$; sleep 1000', ["Escape"],
             "setup", 4, "working\n"),
            ("no process group made", 'print "working\\n"; sleep 1000', ["Escape"], "setup", 4, "working\n"),
            ("Quit", STUBBORN, ["Escape"], "exit", 8, "@error Broke.\nescaped tool\n"),
            ("SIGHUP to the launcher", STUBBORN, [signal.SIGHUP], "exit", 8, "@error Broke.\nescaped tool\n"),
            ("SIGTERM to the launcher", STUBBORN, [signal.SIGTERM], "exit", 8, "@error Broke.\nescaped tool\n"),
        ]
        for what, download, leave, then, bound, logged in cases:
            with self.subTest(what):
                run = Run(self, download)
                run.start_build(logged.splitlines(True)[-1])
                begin = time.monotonic()
                for step in leave:
                    if isinstance(step, str):
                        run.key(step)
                    elif isinstance(step, signal.Signals):
                        run.proc.send_signal(step)
                    else:
                        time.sleep(step)
                if then == "setup":
                    self.assertTrue(run.wait_screen("setup", bound), "back on the set-up screen")
                    self.assertLess(time.monotonic() - begin, bound)
                else:
                    self.assertEqual(run.ended(bound), 0, "the launcher ends with status 0")
                run.clean(what)
                self.assertIn(logged, run.log())
                run.kill()      # one window at a time takes the keys

    def test_installer_gone_and_output_held(self):
        # The status query's leftover holds its output; the build's too, after exit 0.
        leftover = 'if ! [ -e "$work/status-done" ]; then setsid sleep 1000 & touch "$work/status-done"; fi'
        run = Run(self, GROUP + ESCAPE + ' escape(); print "\\@step 1 1 Done\\n"; exit 0', status=leftover)
        run.shows_setup(10, "the checking screen ends with the installer's answer")
        run.clean("status query")
        run.key("Return")
        self.assertTrue(run.wait_screen("ready", 10), "the build ends with the installer's exit status")
        run.clean("build")
        self.assertIn("escaped tool\n", run.log())

    def test_terminal_input_reaches_no_installer(self):
        run = Run(self, GROUP + 'my $l = <STDIN>; print defined $l ? "read a line\\n" : "read the end\\n"; exit 0',
                  status="read answer", tty=True)
        run.shows_setup(30, "the status query was not stopped by the terminal")
        run.key("Return")
        self.assertTrue(run.wait_screen("ready", 30), "the build was not stopped by the terminal")
        self.assertEqual(run.log(), "read the end\n")

    def test_try_again_ends_the_failed_build(self):
        # The failed build's leftovers ignore SIGTERM.
        run = Run(self, 'if (-e "$ENV{ORVL_HOME}/again") { print "second\\n"; exit 0 } ' + STUBBORN)
        run.start_build("escaped tool\n")
        self.assertTrue(run.wait_screen("failed", 10))
        open(os.path.join(run.home, "again"), "w").close()
        run.key("Return")
        self.assertTrue(run.wait_screen("ready", 30))
        run.clean("Try Again")
        self.assertEqual(run.log(), "second\n")
        self.assertEqual(run.runs(), 2)

    def test_killed_launcher_sends_its_installer_sigterm(self):
        run = Run(self, GROUP + '$SIG{TERM} = sub { open my $f, ">", "$ENV{ORVL_HOME}/term"; exit 0 }; '
                        'print "working\\n"; sleep 1000')
        run.start_build("working\n")
        run.proc.kill()
        run.proc.wait()
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(os.path.join(run.home, "term")), 5))


class HeldKeys(e2e.XTest):
    def test_a_held_key_presses_once_and_may_move_the_focus(self):
        cases = [
            # key held 1.5 s (the server repeats it after 660 ms), pressed before it,
            # builds started, the build still running, the screen after
            ("Return", None, 1, True, "working"),
            ("Escape", "Return", 1, False, "setup"),
            ("Tab", "Left", 0, False, "setup"),     # from Quit back to Download and Build
        ]
        for key, first, builds, running, screen in cases:
            with self.subTest(key):
                run = Run(self, GROUP + 'print "working\\n"; sleep 1000')
                self.assertTrue(run.wait_screen("setup", 30))
                if first:
                    run.key(first)
                    self.assertTrue(first != "Return" or e2e.wait_until(lambda: "working" in run.log(), 20))
                self.x.focus(run.win)
                self.x.run("xdotool", "keydown", key)
                time.sleep(1.5)
                self.x.run("xdotool", "keyup", key)
                self.assertTrue(run.wait_screen(screen, 10), f"{key}: the {screen} screen")
                time.sleep(0.5)             # what a last repeat would have started
                self.assertEqual((run.runs(), bool(run.standins())), (builds, running), key)
                self.assertIsNone(run.proc.poll(), f"{key}: the launcher stays open")
                run.kill()


class OneLauncherPerFolder(e2e.XTest):
    def test_second_start_during_a_build_starts_none(self):
        first = Run(self, GROUP + 'print "working\\n"; sleep 1000')
        other = Run(self, 'exit 0')     # a second folder: both run
        first.start_build("working\n")
        third = Run(self, 'exit 0', home=first.home)
        self.assertEqual(third.ended(5), 0)
        self.assertEqual(first.runs() + third.runs(), 1)
        self.assertIsNone(first.proc.poll())
        self.assertIsNone(other.proc.poll())

    def test_unreachable_first_launcher_is_named(self):
        # While the game runs the first launcher cannot answer.
        run = Run(self, 'exit 0')
        e2e.game(run.home, "sleep 3\n")
        run.shows_setup()
        run.key("Return")
        self.assertTrue(run.wait_screen("ready", 30))
        run.key("Return")
        time.sleep(0.5)
        second = Run(self, 'exit 0', home=run.home)
        self.assertEqual(second.ended(5), 0)
        self.assertEqual(second.err(), f"launcher: already running for {run.home}\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
