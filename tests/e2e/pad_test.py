"""A game controller in hand: the Xbox 360 pad of pad/ emulated in umockdev's
test bed, plugged in at the start, a second one plugged in, the first
unplugged. Each time the launcher holds SDL's one descriptor on each pad's
node and none on a gone one, and does not wake while idle; then A presses Play.

    umockdev-wrapper /usr/bin/python3 pad_test.py LAUNCHER   (the bed's udev needs the preload)
"""

import contextlib
import os
import struct
import unittest

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

import e2e  # noqa: E402

e2e.Launcher.program = e2e.argument("build/launcher")
PAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pad", "xbox360")
SETTLE_S = 3.5  # slices for 3 s after /dev/input changes; then nothing may wake it


class Pad(e2e.XTest):
    def plug(self, n):
        """Plugs in pad n as /dev/input/event<n>; the bed's end of its node."""
        with open(PAD + ".umockdev") as f:
            self.bed.add_from_string(f.read().replace("20", str(n)).replace("13:84", f"13:{64 + n}"))
        self.bed.load_ioctl(f"/dev/input/event{n}", PAD + ".ioctl")
        self.bed.uevent(f"/sys/devices/virtual/input/input{n}/event{n}", "add")
        st = os.stat(os.path.join(self.bed.get_root_dir(), f"dev/input/event{n}"))
        self.node[n] = st.st_dev, st.st_ino
        return self.bed.get_dev_fd(f"/dev/input/event{n}")

    def unplug(self, n, end):
        null, device = os.open(os.devnull, os.O_RDONLY), f"/sys/devices/virtual/input/input{n}/event{n}"
        os.dup2(null, end)      # the open node hangs up, as the kernel's does
        os.close(null)
        self.bed.uevent(device, "remove")
        self.bed.remove_device(device)

    def held(self, pid):
        """{pad: the launcher's descriptors on its node}"""
        fds = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            with contextlib.suppress(OSError):      # closed meanwhile
                st = os.stat(f"/proc/{pid}/fd/{fd}")
                fds.append((st.st_dev, st.st_ino))
        return {n: fds.count(node) for n, node in self.node.items()}

    def test_pad(self):
        self.bed, self.node, home = UMockdev.Testbed.new(), {}, os.path.join(e2e.scratch(self), "home")
        e2e.game(home, f"touch '{home}/played'\n")
        first = self.plug(20)
        run = e2e.Launcher(self, self.x, e2e.standin(status="echo '{\"ready\": true}'"), home=home,
                           LD_PRELOAD="libumockdev-preload.so.0", UMOCKDEV_DIR=self.bed.get_root_dir(),
                           ORVL_DESKTOP="0", DBUS_SESSION_BUS_ADDRESS="disabled:",
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        self.assertTrue(run.wait_screen("ready"), "no ready screen")
        second = []
        # (what happens, SDL's descriptors on each pad's node after)
        for what, act, fds in [("the pad plugged in at the start", lambda: None, {20: 1}),
                               ("a second pad plugged in", lambda: second.append(self.plug(21)), {20: 1, 21: 1}),
                               ("the first pad unplugged", lambda: self.unplug(20, first), {20: 0, 21: 1})]:
            act()
            held = e2e.wait_until(lambda: self.held(run.proc.pid) == fds, 10)
            self.assertTrue(held, f"{what}: descriptors on the nodes {self.held(run.proc.pid)}, not {fds}")
            self.assertLessEqual(e2e.wakeups(run.proc.pid, SETTLE_S), 2, f"{what}: woke while idle")
        # No timeout on the ready screen: only the pad's descriptor can wake the wait.
        # struct input_event: EV_KEY BTN_A pressed, EV_SYN, released, EV_SYN.
        press = [(1, 0x130, 1), (0, 0, 0), (1, 0x130, 0), (0, 0, 0)]
        os.write(second[0], b"".join(struct.pack("<qqHHi", 0, 0, *e) for e in press))
        self.assertTrue(e2e.wait_until(lambda: os.path.exists(home + "/played"), 10), "A did not press Play")
        self.assertEqual(run.outcome(), (0, ""))


if __name__ == "__main__":
    unittest.main()
