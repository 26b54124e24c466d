"""A game controller in the player's hand: an Xbox 360 pad emulated through
umockdev's test bed (pad.py), plugged in before the launcher starts, a
second one plugged in while it idles on the ready screen, the first
unplugged. Each time the launcher holds SDL's one descriptor on each pad's
node (none once it is gone) and does not wake while nothing happens; then
A on the pad presses Play. The test bed's udev messages need the test
itself under umockdev's preload:

    umockdev-wrapper /usr/bin/python3 pad_test.py LAUNCHER
"""

import os
import sys
import time
import unittest

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

import e2e  # noqa: E402
import pad  # noqa: E402

e2e.Launcher.program = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build/launcher"

QUIET_S = 3         # the idle stretch whose wake-ups are counted
SETTLE_S = 3.5      # a change in /dev/input has SDL asked in slices for 3 s, for udev's late word
WAKEUPS_MOST = 2    # context switches allowed in it (a 10 ms slice makes over 300)


def switches(pid):
    """Context switches so far of all of a process's threads."""
    n = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        for line in e2e.read(f"/proc/{pid}/task/{task}/status").splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                n += int(line.split()[1])
    return n


class Pad(e2e.XTest):
    SIZE = "960x600"

    def setUp(self):
        self.bed = UMockdev.Testbed.new()
        self.work = e2e.scratch(self)
        self.pty = {}       # device and inode of the pseudo-terminal behind each node the bed emulates
        self.master = {}    # the bed's end of it: what is written there the launcher reads

    def plug(self, n):
        umockdev, ioctl = pad.describe(self.work, n)
        self.bed.add_from_file(umockdev)
        self.bed.load_ioctl(f"/dev/input/event{n}", ioctl)
        node = os.stat(os.path.join(self.bed.get_root_dir(), f"dev/input/event{n}"))
        self.pty[n] = node.st_dev, node.st_ino
        self.master[n] = self.bed.get_dev_fd(f"/dev/input/event{n}")
        self.bed.uevent(pad.syspath(n), "add")

    def unplug(self, n):
        # As the kernel does: the open node hangs up, then udev says so.
        # The bed's end is replaced rather than closed: the bed closes it.
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, self.master[n])
        os.close(null)
        self.bed.uevent(pad.syspath(n), "remove")
        self.bed.remove_device(pad.syspath(n))

    def held(self, pid, n):
        """How many of the launcher's descriptors are on node n."""
        count = 0
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                st = os.stat(f"/proc/{pid}/fd/{fd}")
                count += (st.st_dev, st.st_ino) == self.pty[n]
            except OSError:
                pass            # closed meanwhile
        return count

    def test_pad(self):
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, "build", "host"))
        played = os.path.join(home, "played")
        game = os.path.join(home, "build", "host", "orvl")
        with open(game, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{played}'\n")
        os.chmod(game, 0o755)
        self.plug(20)
        run = e2e.Launcher(self, self.x, e2e.standin(status="echo '{\"ready\": true}'"), home=home, work=self.work,
                           LD_PRELOAD="libumockdev-preload.so.0", UMOCKDEV_DIR=self.bed.get_root_dir(),
                           ORVL_DESKTOP="0", DBUS_SESSION_BUS_ADDRESS="disabled:",
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        self.assertTrue(run.wait_screen("ready"), "no ready screen")
        pid = run.proc.pid

        # (what happens, then SDL's descriptors on each pad's node)
        steps = [("the pad plugged in at the start", lambda: None, {20: 1}),
                 ("a second pad plugged in", lambda: self.plug(21), {20: 1, 21: 1}),
                 ("the first pad unplugged", lambda: self.unplug(20), {20: 0, 21: 1})]
        for what, act, fds in steps:
            act()
            held = lambda: {n: self.held(pid, n) for n in fds}
            self.assertTrue(e2e.wait_until(lambda: held() == fds, 10),
                            f"{what}: the launcher holds {held()} descriptors on the pads' nodes, not {fds}")
            time.sleep(SETTLE_S)
            before = switches(pid)
            time.sleep(QUIET_S)
            woke = switches(pid) - before
            self.assertLessEqual(woke, WAKEUPS_MOST, f"{what}: the launcher woke {woke} times in {QUIET_S} s")

        # The wait has no timeout on the ready screen: only the pad's own
        # descriptor can wake it for the press.
        os.write(self.master[21], pad.event(pad.EV_KEY, pad.BTN_A, 1) + pad.event(pad.EV_SYN, 0, 0)
                 + pad.event(pad.EV_KEY, pad.BTN_A, 0) + pad.event(pad.EV_SYN, 0, 0))
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(played), 10), "A on the pad did not press Play")
        self.assertEqual(run.ended(20), 0)
        self.assertEqual(run.err(), "")


if __name__ == "__main__":
    unittest.main()
