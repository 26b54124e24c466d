"""tools/check-installer against the sample installer and against small
installers that each break one of the launcher's expectations."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "tools", "check-installer")
SAMPLE = os.path.join(ROOT, "sample", "share")
INSTALLER = os.path.join("src", "orvl", "tools", "install", "install.py")
STATUS_ONLY, NO_CANCEL, NO_DOWNLOAD = ["--skip-download", "--skip-cancel"], ["--skip-cancel"], ["--skip-download"]

# A well-behaved installer; each case replaces one of its parts.
PARTS = {
    "group": """
        if os.environ.get("ORVL_PGROUP") == "1":
            os.setpgid(0, 0)
    """,
    "status": 'say(json.dumps({"ready": ready, "needs_disc": not ready}))',
    "download": """
        say("@step 1 2 Fetching")
        # A tool of the build, in the installer's group, like a compiler would be.
        tool = subprocess.Popen(["sleep", "30"])
        for i in range(5):
            say("@progress %.2f" % (i / 4))
            time.sleep(0.1)
        tool.kill()
        tool.wait()
        say("@step 2 2 Building")
        say("[1/1] Linking orvl")
        make_game()
        say("@done")
    """,
}

# A process that leaves the group and outlives the installer, however it ends.
ESCAPE = """
tool = subprocess.Popen(["setsid", "sh", "-c", "trap '' TERM; echo ready; exec sleep 30"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
tool.stdout.readline()
say("@step 1 1 Building")
"""
NEAR = ("@step1 2 Fetching", "@progress0.5", "@error: no disc", "@done.", "@Step 1 2 Fetching", "@frobnicate",
        "@progress 1.5", "@progress -0.5", "[9/4] Linking")

TEMPLATE = """
import json, os, signal, subprocess, sys, time
{group}
args = sys.argv[1:]
dest = args[args.index("--dest") + 1]
game = os.path.join(dest, "build", "host", "orvl")

def say(text, end="\\n"):
    sys.stdout.write(text + end)
    sys.stdout.flush()

def make_game():
    os.makedirs(os.path.dirname(game), exist_ok=True)
    with open(game, "w") as f:
        f.write("#!/bin/sh\\n")
    os.chmod(game, 0o755)

if args[-1] == "--status":
    ready = os.access(game, os.X_OK)
{status}
    sys.exit(0)
{download}
"""


KEPT = [("kept: status on a first run", '"needs_disc": true'), ("kept: download", "process group of its own"),
        ("kept: download: exit status 0", "executable"), ("kept: status after the download", '"ready": true'),
        ("kept: cancel", "every process of the group ended")]
# Each case: the installer (the sample's share folder, or what differs from
# the well-behaved one: its parts), the checker's options, its exit status,
# and (start, *words) of lines it must say.
CASES = [
    ("the sample installer", SAMPLE, [], 0, KEPT),
    ("every promise kept", {}, [], 0, KEPT + [
        ("kept: download", "newline"), ("kept: download", "8191"), ("kept: download", "2 step lines"),
        ("kept: download", "5 progress lines")]),
    ("a failure told by an error line is no fault", dict(download="""
        say("@step 1 1 Fetching")
        say("@error The server could not be reached.")
        sys.exit(1)
     """), NO_CANCEL, 0, [("kept: download", "exited with status 1", "@error"), ("warning: download", "not checked")]),
    # --- the status query
    ("no JSON object", dict(status='say("not built")'), STATUS_ONLY, 1,
     [("BROKEN: status on a first run", "no '{'")]),
    ("keys without the blank after the colon", dict(status="""
        say('{"ready":%s, "needs_disc":%s}' % (str(ready).lower(), str(not ready).lower()))
     """), NO_CANCEL, 1, [("BROKEN: status on a first run", '"needs_disc":true', "one blank"),
                          ("BROKEN: status after the download", '"ready":true', "one blank")]),
    ("a key hidden by a nested object", dict(status="""
        say('{"ready": false, "needs_disc": true, "disc": {"size": 337}}')
     """), STATUS_ONLY, 1, [("warning: status on a first run", "nested"),
                            ("BROKEN: status on a first run", "before the last '{'")]),
    ("ready on a first run", dict(status='say(\'{"ready": true}\')'), STATUS_ONLY, 1,
     [("BROKEN: status on a first run", '"ready": true', "not built")]),
    ("a status other than 0", dict(status="""
        say('{"ready": false, "needs_disc": true}')
        sys.exit(1)
     """), STATUS_ONLY, 1, [("BROKEN: status on a first run", "exited with status 1")]),
    # One write, which the pipe takes whole before the reader stops reading.
    ("the object beyond the first 4095 bytes", dict(status="""
        say("x" * 5000 + "\\n" + json.dumps({"ready": ready, "needs_disc": not ready}))
     """), STATUS_ONLY, 1, [("BROKEN: status on a first run", "4095")]),
    # --- the download
    ("no process group", dict(group=""), [], 1,
     [("BROKEN: download", "did not make a process group"), ("BROKEN: cancel", "no process group")]),
    # The unfinished line does not count as the failure's reason.
    ("the last line without a newline", dict(download="""
        say("@step 1 1 Fetching")
        say("@error The disc image is damaged.", end="")
        sys.exit(1)
     """), NO_CANCEL, 1, [("BROKEN: download", "without a newline", "reason is lost"),
                          ("BROKEN: download", "exited with status 1", "without an '@error '")]),
    ("a status other than 0 without an error line", dict(download="""
        say("@step 1 1 Building")
        sys.exit(2)
     """), NO_CANCEL, 1, [("BROKEN: download", "exited with status 2", "without an '@error '")]),
    ("success without the game", dict(download="""
        say("@step 1 1 Building")
        say("@done")
     """), NO_CANCEL, 1, [("BROKEN: download", "exit status 0", "no game", "build/host/orvl")]),
    ("the output left open by a process it started", dict(download="""
        say("@step 1 1 Building")
        make_game()
        subprocess.Popen(["sleep", "30"])
     """), NO_CANCEL, 1, [("BROKEN: download", "output stayed open")]),
    ("lines that break the protocol", dict(download="""
        say("@step 1 Fetching")
        say("@progress half")
        say("x" * 9000)
        make_game()
     """), NO_CANCEL, 1, [("BROKEN: download", "@step 1 Fetching", "two integers"),
                          ("BROKEN: download", "@progress half", "without a number"),
                          ("BROKEN: download", "longer than 8191 bytes")]),
    ("near misses are warnings", dict(download="""
        for line in %r:
            say(line)
        make_game()
     """ % (NEAR,)), NO_CANCEL, 0, [("warning: download", word) for word in NEAR]),
    ("unflushed output", dict(download="""
        for n in range(1, 6):
            sys.stdout.write("@step %d 5 Working\\n" % n)
            time.sleep(0.5)
        make_game()
     """), NO_CANCEL, 0, [("warning: download", "flush")]),
    ("the output asks a question", dict(download="""
        say("Replace the disc image? [y/n]")
        sys.stdin.readline()
        make_game()
     """), NO_CANCEL, 1, [("BROKEN: download", "standard input")]),
    ("a process left running after a download", dict(download=ESCAPE + "make_game()\n"), NO_CANCEL, 1,
     [("BROKEN: download", "still ran", "sleep")]),
    ("the status query reads its input", dict(status="""
        sys.stdin.read()
        say(json.dumps({"ready": ready, "needs_disc": not ready}))
     """), STATUS_ONLY, 1, [("BROKEN: status on a first run", "standard input")]),
    # --- the cancel
    ("an installer that ignores SIGTERM", dict(download="""
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        say("@step 1 1 Fetching")
        time.sleep(30)
     """), NO_DOWNLOAD, 1, [("BROKEN: cancel", "the installer still runs")]),
    ("a process that outlives the installer", dict(download="""
        tool = subprocess.Popen(["sh", "-c", "trap '' TERM; echo ready; exec sleep 30"], stdout=subprocess.PIPE)
        tool.stdout.readline()      # SIGTERM is ignored from here on
        say("@step 1 1 Fetching")
        time.sleep(30)
     """), NO_DOWNLOAD, 1, [("BROKEN: cancel", "that it started still run", "still open")]),
    ("a process left running after a cancel", dict(download=ESCAPE + "time.sleep(30)\n"), NO_DOWNLOAD, 1,
     [("BROKEN: cancel", "still run", "sleep")]),
]


class Checker(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="test-check-installer-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def share(self, **parts):
        """A share folder whose installer is the well-behaved one with these parts in place of its own."""
        share = os.path.join(self.tmp, "share")
        os.makedirs(os.path.join(share, "src", "vantrel"))
        os.makedirs(os.path.dirname(os.path.join(share, INSTALLER)))
        merged = {name: textwrap.dedent(parts.get(name, text)) for name, text in PARTS.items()}
        merged["status"] = textwrap.indent(merged["status"], "    ")
        with open(os.path.join(share, INSTALLER), "w") as f:
            f.write(TEMPLATE.format(**merged))
        return share

    def verdict(self, installer, options, code, expected):
        """The checker, run with options on installer, exits with code, says a
        line for each (start, *words) of expected and, when it exits 0, no
        BROKEN line."""
        shutil.rmtree(os.path.join(self.tmp, "share"), ignore_errors=True)
        share = installer if isinstance(installer, str) else self.share(**installer)
        proc = subprocess.run([sys.executable, CHECK, share, "--python", sys.executable, *options],
                              capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, ORVL_SAMPLE_UNITS="4", ORVL_SAMPLE_FETCH_SECONDS="0.5"))
        output, lines = proc.stdout + proc.stderr, proc.stdout.splitlines()
        self.assertEqual(proc.returncode, code, output)
        if code == 0:
            self.assertEqual([l for l in lines if l.startswith("BROKEN")], [], output)
        for start, *words in expected:
            self.assertTrue(any(l.startswith(start) and all(w in l for w in words) for l in lines),
                            "no line %r with %r in:\n%s" % (start, words, output))

    def test_installers(self):
        missing = [t for t in ("cmake", "ninja", "cc", "pkg-config") if not shutil.which(t)]
        for what, installer, options, code, expected in CASES:
            with self.subTest(what):
                if installer is SAMPLE and missing:
                    self.skipTest("the sample's build needs " + ", ".join(missing))
                self.verdict(installer, options, code, expected)

    def test_usage_errors(self):
        for args in ([], [self.tmp], [self.share(), "--python", os.path.join(self.tmp, "none")]):
            with self.subTest(args=args):
                proc = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
