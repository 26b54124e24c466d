"""The real launcher on hostile data folders: a FIFO, a directory or a
read-only mount where its files go. Nothing blocks: a build starts and
Escape cancels it, a quit signal ends the launcher, the game starts; and
two launchers on one folder never both run, the second raising the first.

    hostile_test.py LAUNCHER
"""

import contextlib
import os
import pathlib
import signal
import stat
import subprocess
import time
import unittest

import e2e

e2e.Launcher.program = e2e.argument("build/launcher")

SOON = 5                # seconds; each step takes far less unless the launcher hangs
BUILD = 'echo "@step 1 2 One"; touch "$dest.started"; exec sleep 1000'
READY = r'echo "{\"ready\": true}"'
MAKE = {"fifo": os.mkfifo, "dir": os.mkdir, "file": lambda p: pathlib.Path(p).touch()}


def put(path, what):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    MAKE[what](path)


def kind(path):
    """What stands at path: "fifo", "dir", "file", "other" or None."""
    kinds = {stat.S_IFIFO: "fifo", stat.S_IFDIR: "dir", stat.S_IFREG: "file"}
    return kinds.get(stat.S_IFMT(os.lstat(path).st_mode), "other") if os.path.lexists(path) else None


class Run(e2e.Launcher):
    """A launcher on home, ended with its case; with read_only, in a private
    mount namespace where that path is mounted read-only (root too is bound)."""

    def __init__(self, test, home, read_only=None, **installer):
        args = ()
        if read_only:
            self.program = "unshare"
            args = ("-m", "sh", "-c", 'mount --bind -o ro "$1" "$1" && shift && exec "$@"', "_", read_only,
                    e2e.Launcher.program)
        super().__init__(test, test.x, e2e.standin(**installer), home=home, args=args, XDG_RUNTIME_DIR=None)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()             # one window at a time takes the keys


class Hostile(e2e.XTest):
    def test_nothing_in_the_data_folder_blocks(self):
        cases = [
            # what stands where, and what stands there afterwards
            ("build-times", "fifo", "file"),        # ignored as a garbled record is, then replaced
            ("logs/install.log", "fifo", "fifo"),   # never written: the build runs without a log
            ("build-times.tmp", "fifo", None),       # never followed: made anew, renamed into place
            ("build-times", "dir", "dir"),
            ("logs/orvl.log", "fifo", "fifo"),      # the game runs without its log
        ]
        for path, what, after in cases:
            with self.subTest(f"a {what} at {path}"):
                home = os.path.join(e2e.scratch(self), "home")
                put(os.path.join(home, path), what)
                game = path.endswith("orvl.log")
                if game:
                    put(os.path.join(home, "logs", "orvl.1.log"), "dir")    # the FIFO cannot be moved aside
                    e2e.game(home, "")
                with Run(self, home, download=BUILD, status=READY if game else None) as run:
                    if game:
                        self.assertTrue(run.wait_screen("ready"))
                        run.key("Return")
                        self.assertEqual(run.ended(SOON), 0, "the game ran and ended, and the launcher with it")
                    else:
                        self.assertTrue(run.wait_screen("setup"))
                        run.key("Return")
                        self.assertTrue(run.wait_screen("working", SOON), "the build starts")
                        self.assertTrue(e2e.wait_until(lambda: os.path.exists(home + ".started"), SOON))
                        time.sleep(0.3)         # the step line taken in: the cancel writes a record
                        run.key("Escape")
                        self.assertTrue(run.wait_screen("setup", SOON), "Escape cancels")
                        run.proc.send_signal(signal.SIGTERM)
                        self.assertEqual(run.ended(SOON), 0, "a quit signal ends the launcher")
                self.assertEqual(kind(os.path.join(home, path)), after)
                record = os.path.join(home, "build-times")
                if not game and kind(record) != "dir":
                    self.assertTrue(kind(record) == "file" and e2e.read(record).startswith("build-times "),
                                    "the cancel wrote a record")

    def test_one_launcher_per_folder_on_any_file_system(self):
        unshared = subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0
        cases = [
            # the data folder, as the second start spells it, what is mounted read-only
            ("the same folder spelled another way", "home", "home/./", None, None),
            ("a read-only parent", "ro/home", "ro/home", "ro", "dir"),
            ("a read-only lock file", "home", "home", "home.lock", "file"),
        ]
        for what, home, again, read_only, made in cases:
            with self.subTest(what), contextlib.ExitStack() as runs:
                if read_only and not unshared:
                    self.skipTest("no private mount namespace here")
                work = e2e.scratch(self)
                home, again = os.path.join(work, home), os.path.join(work, again)
                if read_only:
                    read_only = os.path.join(work, read_only)
                    put(read_only, made)
                first = runs.enter_context(Run(self, home, read_only))
                self.assertTrue(first.wait_screen("setup"))
                other = runs.enter_context(Run(self, os.path.join(work, "other")))
                self.assertTrue(other.wait_screen("setup"))
                self.assertEqual(self.x.stacking("Orvandel")[0], other.win.id)
                second = runs.enter_context(Run(self, again, read_only))
                self.assertEqual(second.outcome(SOON), (0, ""), "the second launcher leaves")
                self.assertTrue(e2e.wait_until(lambda: self.x.stacking("Orvandel")[0] == first.win.id, 2),
                                "the first window is raised")


if __name__ == "__main__":
    unittest.main(verbosity=2)
