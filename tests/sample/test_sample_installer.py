"""The sample installer and game, run as the launcher runs them (the installer
by Debian's python3 -I, ORVL_PGROUP=1, both outputs on one pipe). What every
installer owes the launcher tools/check-installer checks, on the sample too
(tests/tools); these are the sample's own promises: its data folder's states,
its failures and its cancels.

    /usr/bin/python3 -m unittest discover -s tests/sample -p 'test_*.py'
"""

import collections
import contextlib
import functools
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
SRC = REPO / "sample" / "share" / "src"
INSTALLER = SRC / "orvl" / "tools" / "install" / "install.py"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# A line the launcher reads as meant: within 8191 bytes, no carriage return,
# a keyword only as the protocol spells it (a tool's "@" lines come indented).
LINE = re.compile(rb"(?=.{0,8190}\Z)(@step [1-5] 5 \S[^\r]*|@progress (0(\.\d*)?|1(\.0*)?)|@error \S[^\r]*|@done"
                  rb"|(?!@)[^\r]*)\Z")


def installer_env(**extra):
    """The launcher's environment for the installer, and extra (None removes a variable)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVL_")}
    env.update(ORVL_PGROUP="1", PYTHONUNBUFFERED="1", ORVL_SAMPLE_FETCH_SECONDS="0.2", ORVL_SAMPLE_UNITS="3")
    return {k: v for k, v in {**env, **extra}.items() if v is not None}


def popen(dest, mode, env):
    """The installer on dest in mode (or, when dest is a str, with those arguments)."""
    args = dest.split() if isinstance(dest, str) else ["--dest", str(dest), "--vantrel", str(SRC / "vantrel"), mode]
    return subprocess.Popen([PYTHON, "-I", str(INSTALLER), *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, cwd=tempfile.gettempdir())


def run_installer(dest, mode=None, env=None):
    """Exit status and the combined output, as bytes."""
    with popen(dest, mode, env or installer_env()) as p:
        out = p.communicate(timeout=240)[0]
    return p.returncode, out


def status_of(dest):
    """The launcher's reading of a --status that must succeed (by its byte
    search after the last '{' of the first 4095 bytes), and the JSON object."""
    rc, out = run_installer(dest, "--status")
    if rc != 0 or b"{" not in out[:4095]:
        raise AssertionError("--status exited %d: %r" % (rc, out))
    tail = out[:4095][out[:4095].rfind(b"{"):]
    reading = "ready" if b'"ready": true' in tail else "setup" if b'"needs_disc": true' in tail else "update"
    return reading, json.loads(out[out.rfind(b"{"):])


@functools.cache
def shared_build():
    """One quick download and build, made once for the cases that only look at it or copy it."""
    tmp = tempfile.mkdtemp(prefix="orvl-build-")
    unittest.addModuleCleanup(shutil.rmtree, tmp, True)
    dest = Path(tmp) / "home"
    return dest, run_installer(dest, "--download")


def copy(*changes):
    """A data folder that starts as a copy of the shared build, then changed:
    "older" (its record names an earlier version), "no game", "no disc"."""
    def start(dest):
        # The disc images are linked: the installer replaces such files, never writes into them.
        shutil.copytree(shared_build()[0], dest, symlinks=True,
                        copy_function=lambda a, b: (os.link if a.endswith(".img") else shutil.copy2)(a, b))
        if "older" in changes:
            record = dest / "build" / "installed.json"
            record.write_text(json.dumps(dict(json.loads(record.read_text()), version="0.9.0")))
        for change, path in (("no game", "build/host/orvl"), ("no disc", "disc/orvandel.img")):
            if change in changes:
                (dest / path).unlink()
    return start


def garbage_record(dest):
    (dest / "build").mkdir(parents=True)
    (dest / "build" / "installed.json").write_text("{not json")


def tools_without_ninja(dest):
    bin_dir = dest.parent / "bin"
    bin_dir.mkdir()
    for tool in ("cmake", "cc", "pkg-config"):
        os.symlink(shutil.which(tool), bin_dir / tool)


SHARED, AFTER = "the shared build", "the folder as the case above left it"
STATUS, DOWNLOAD = "{std} --status", "{std} --download"
Run = collections.namedtuple("Run", "what start args env fails says reading gone also",
                             defaults=(None, STATUS, {}, False, (), "setup", (), None))
# Each case: how the data folder (home, in a scratch folder) starts, the
# installer's arguments and environment ("{...}" filled in), whether it fails
# (exit status not 0, and its last line its one "@error" line; else no such
# line), words its output holds ("!": must not hold), the launcher's reading
# of a --status after it, patterns of the scratch folder that match nothing
# after it, and a last check of the data folder.
RUNS = [
    Run("a first run", gone=["home"]),
    Run("an empty folder", Path.mkdir),
    Run("a record that is not JSON", garbage_record),
    Run("an older build with its disc", copy("older"), reading="update"),
    Run("a current record without its game", copy("no game"), reading="update"),
    Run("a current record without its game and disc", copy("no game", "no disc")),
    Run("an FFmpeg and a Vorbis library that are there", args=STATUS + " --ffmpeg {python} --vorbis {tmp}"),
    *[Run(f"{option} names a missing file for {mode}", args=f"{{std}} {option} {{tmp}}/none {mode}", fails=True,
          says=["{tmp}/none"], gone=["home"])
      for mode in ("--status", "--download") for option in ("--ffmpeg", "--vorbis")],
    *[Run(f"the command line {args}", args=args, fails=True, gone=["home"])
      for args in ("{std}", "{std} --status --download", "{std} --frobnicate", "--status")],
    Run("a download", SHARED, DOWNLOAD, says=["[6/6] "], reading="ready",
        also=lambda home: (home / "game" / "DATA" / "PALETTE.BIN").stat().st_size == 48),
    Run("a broken fetch", args=DOWNLOAD, env={"ORVL_SAMPLE_FAIL": "fetch"}, fails=True, gone=["home/disc/*"]),
    Run("a damaged disc", args=DOWNLOAD, env={"ORVL_SAMPLE_FAIL": "verify"}, fails=True,
        says=["@step 2 ", "!@step 3 "], gone=["home/disc/*"]),
    # Ninja's own report comes through.
    Run("a failed compile", args=DOWNLOAD, env={"ORVL_SAMPLE_FAIL": "build"}, fails=True,
        says=["recomp_002.c", "FAILED:"], gone=["home/build/host/orvl"]),
    Run("a retry of fewer units, after it", AFTER, DOWNLOAD, {"ORVL_SAMPLE_UNITS": "2"}, reading="ready",
        gone=["home/build/recomp/recomp_002.c"]),
    Run("an older build, made in another folder", copy("older"), DOWNLOAD, reading="ready"),
    Run("build tools without Ninja", tools_without_ninja, DOWNLOAD, {"PATH": "{tmp}/bin", "CC": None}, True,
        says=["ninja", "ninja-build", "!cmake"], gone=["home/disc"]),
    *[Run(f"{name}={value}", args=DOWNLOAD, env={name: value}, fails=True, gone=["home"])
      for name, value in (("ORVL_SAMPLE_UNITS", "0"), ("ORVL_SAMPLE_UNITS", "many"), ("ORVL_SAMPLE_FAIL", "all"))],
]

# Each case: the phase, the installer's environment, the line that shows the
# phase under way, its step, the tool then running, whether SIGTERM goes to
# the installer's group (else to the installer alone).
CANCELS = [
    ("fetch", {"ORVL_SAMPLE_FETCH_SECONDS": "60"}, b"@progress ", 1, None, True),
    ("fetch without a group", {"ORVL_SAMPLE_FETCH_SECONDS": "60", "ORVL_PGROUP": None}, b"@progress ", 1, None, False),
    ("configure", {}, b"-- ", 4, "cmake", True),
    ("build", {"ORVL_SAMPLE_UNITS": "48"}, b"[1/", 5, "ninja", True),
    ("build, the installer alone", {"ORVL_SAMPLE_UNITS": "48"}, b"[1/", 5, "ninja", False),
]


def descendants(pid, table=None):
    """{pid: name} of the processes that descend from pid."""
    table = table or e2e.processes()
    found = {child: p.name for child, p in table.items() if p.parent == pid}
    for child in list(found):
        found.update(descendants(child, table))
    return found


def still_running(pids, pgid):
    """Those of `pids`, and members of group `pgid`, that have not ended.
    A zombie has ended: on some machines nobody reaps orphans."""
    return sorted(pid for pid, p in e2e.processes().items() if p.state != "Z" and (pid in pids or p.group == pgid))


def unsaid(out, words):
    """Those of words (a "!" word: its absence) that out does not bear out."""
    return [w for w in words if (w[1:] in out if w[:1] in ("!", b"!") else w not in out)]


def stop(proc, reader):
    """Ends a run that a test left running, and its group."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            (os.killpg if os.getpgid(proc.pid) == proc.pid else os.kill)(proc.pid, signal.SIGKILL)
    proc.wait()
    reader.join(10)
    proc.stdout.close()


class InstallerTest(unittest.TestCase):
    def test_runs(self):
        for case in RUNS:
            with self.subTest(case.what):
                if case.start is not AFTER:
                    tmp = Path(e2e.scratch(self))
                    home = tmp / "home"
                words = dict(std=f"--dest {home} --vantrel {SRC / 'vantrel'}", tmp=tmp, python=sys.executable)
                fill = lambda text: text.format(**words)
                if case.start is SHARED:
                    home, (rc, out) = shared_build()
                else:
                    if case.start not in (None, AFTER):
                        case.start(home)
                    env = installer_env(**{k: v and fill(v) for k, v in case.env.items()})
                    rc, out = run_installer(fill(case.args), env=env)
                self.assertTrue(out.endswith(b"\n"), out[-300:])
                lines = out[:-1].split(b"\n")
                self.assertEqual([l for l in lines if not LINE.match(l)], [])
                errors = [l for l in lines if l.startswith(b"@error ")]
                if case.fails:
                    self.assertNotEqual(rc, 0)
                    self.assertEqual(errors, lines[-1:], out[-3000:])
                else:
                    self.assertEqual((rc, errors), (0, []), out[-3000:])
                if not case.fails and "--download" in case.args:
                    self.assertEqual(re.findall(rb"^@step (\d) ", out, re.M), [b"1", b"2", b"3", b"4", b"5"])
                    counts = [(int(n), int(m)) for n, m in re.findall(rb"^\[(\d+)/(\d+)\] ", out, re.M)]
                    self.assertTrue(counts and counts[-1][0] == counts[-1][1], counts)
                    self.assertTrue(all(0 < n <= m for n, m in counts), counts)
                    self.assertRegex(out, rb"\n@progress 1(\.0*)?\n")
                self.assertEqual(unsaid(out, [fill(w).encode() for w in case.says]), [], out[-3000:])
                reading, data = status_of(home)
                self.assertEqual(reading, case.reading)
                self.assertEqual((data["ready"], data["needs_disc"]), (reading == "ready", reading == "setup"))
                for pattern in case.gone:
                    self.assertEqual(list(home.parent.glob(pattern)), [], pattern)
                self.assertTrue(case.also is None or case.also(home))

    def test_sigterm_ends_every_phase(self):
        for phase, env, marker, number, tool, to_group in CANCELS:
            with self.subTest(phase):
                proc, lines = popen(Path(e2e.scratch(self)) / "home", "--download", installer_env(**env)), []
                # The output read as it comes.
                reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
                reader.start()
                self.addCleanup(stop, proc, reader)
                output = lambda: b"".join(list(lines))
                under_way = lambda: re.search(b"^" + re.escape(marker), output(), re.M)
                e2e.wait_until(lambda: under_way() or not reader.is_alive(), 60, 0.01)
                self.assertTrue(under_way(), output()[-2000:])
                # Lines that arrive late would show a later step by now.
                steps = re.findall(rb"^@step (\d+) ", output(), re.M)
                self.assertEqual(int(steps[-1]), number, steps)
                pid, grouped = proc.pid, "ORVL_PGROUP" not in env
                self.assertEqual(os.getpgid(pid), pid if grouped else os.getpgrp(),
                                 "a group of its own only when asked")
                children = descendants(pid)
                if tool:
                    self.assertIn(tool, children.values())

                (os.killpg if to_group else os.kill)(pid, signal.SIGTERM)
                self.assertNotEqual(proc.wait(timeout=10), 0)      # TimeoutExpired: it did not end
                group = pid if grouped else None
                e2e.wait_until(lambda: not still_running(children, group), 10)
                self.assertEqual(still_running(children, group), [], children)
                reader.join(10)
                self.assertFalse(reader.is_alive(), "something still holds the output open")
                self.assertNotIn(b"Traceback", output())
                if tool == "ninja":
                    # Ninja was told to stop, rather than killed or left to finish.
                    self.assertIn(b"ninja: build stopped: interrupted", output())


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class GameTest(unittest.TestCase):
    def test_runs(self):
        dest, (rc, out) = shared_build()
        if rc != 0:
            self.skipTest("the sample build failed (InstallerTest says why)")
        try:
            x = e2e.Xvfb(self, "800x600")
        except RuntimeError:
            self.skipTest("Xvfb did not start")
        game, files = str(dest / "build" / "host" / "orvl"), str(dest / "game")
        # arguments after the game's own, its exit status, words its output holds ("!": must not hold)
        cases = [
            (["--quit-after", "1"], 0, ["orvl: started", "orvl: bye", "orvl: game dir " + files, "!built-in"]),
            (["--quit-after", "0", "two words", "--game", "--run", "ünïcode"], 0, ["orvl: started"]),
            (["--crash"], 3, ["orvl: started"]),
            (["--signal"], -signal.SIGSEGV, ["orvl: started"]),
            (["--exit", "5"], 5, ["orvl: started"]),
            (None, 2, []),      # no --game
        ]
        args_file = Path(e2e.scratch(self)) / "args.txt"
        env = {k: v for k, v in os.environ.items() if k != "SDL_VIDEODRIVER"}
        for extra, status, says in cases:
            with self.subTest(extra):
                argv = ["--run"] if extra is None else ["--game", files, "--run", *extra]
                proc = subprocess.run([game, *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=60, cwd=tempfile.gettempdir(),
                                      env=dict(env, DISPLAY=x.display, ORVL_GAME_ARGS_FILE=str(args_file)))
                out = proc.stdout.decode(errors="replace")
                self.assertEqual(proc.returncode, status, out)
                self.assertEqual(unsaid(out, says), [], out)
                # The arguments exactly, one a line.
                self.assertEqual(args_file.read_text(encoding="utf-8").split("\n"), argv + [""])


if __name__ == "__main__":
    unittest.main()
