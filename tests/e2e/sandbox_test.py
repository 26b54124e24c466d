#!/usr/bin/python3
"""The launcher as its Flatpak runs it, rebuilt from Debian's packages: /app as
the install rules fill it, bubblewrap as Flatpak calls it, xdg-dbus-proxy with
Flatpak's policy before the host's portals and dbusmock's GNOME services, the
host's speech socket bound in. The road to the sample game built: what reached
the host's services, and no call to a hidden name.   sandbox_test.py LAUNCHER"""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

import dbus

import e2e

BUILD = os.path.dirname(e2e.argument("build/launcher"))
WORK = tempfile.mkdtemp()
ID = "org.orvandel.launcher"
HOME = os.path.join(WORK, "home")
VAR = os.path.join(HOME, ".var", "app", ID)
INFO = os.path.join(WORK, "flatpak-info")
RUNTIME = "/run/user/%d" % os.getuid()
SPEECH = os.path.join(WORK, "speech-dispatcher")   # the host's, bound at RUNTIME/speech-dispatcher
# Flatpak's default policy, and the manifest's one name more.
POLICY = ["--filter", f"--own={ID}", f"--own={ID}.*", "--call=org.freedesktop.portal.*=*",
          "--broadcast=org.freedesktop.portal.*=@/org/freedesktop/portal/*", "--talk=org.a11y.Bus"]
SYSTEM = ["--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
          "--symlink", "usr/bin", "/bin", "--symlink", "usr/sbin", "/sbin", "--ro-bind", "/etc", "/etc",
          "--ro-bind", INFO, "/.flatpak-info", "--proc", "/proc", "--dev", "/dev", "--die-with-parent"]
REASON = [ID, 0, "Building Orvandel", 4 | 8]      # the session manager's Inhibit: app, window, reason, flags


def desktop(test, x):
    """The host's session bus with the portals and the services behind them."""
    bus = e2e.Bus(test)
    bus.mock("org.gnome.SessionManager", "org.gnome.SessionManager", "/org/gnome/SessionManager",
             "org.gnome.SessionManager")
    bus.obj("org.gnome.SessionManager", "/org/gnome/SessionManager").AddMethods("org.gnome.SessionManager", [
        ("Inhibit", "susu", "u", "ret = 7"), ("Uninhibit", "u", "", ""),
        ("RegisterClient", "ss", "o", 'ret = dbus.ObjectPath("/org/gnome/SessionManager/Client1")')])
    bus.mock("org.gnome.ScreenSaver", "--template", "gnome_screensaver")
    bus.mock("org.freedesktop.Notifications", "--template", "notification_daemon")
    bus.mock("org.a11y.Bus", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status")
    bus.obj("org.a11y.Bus", "/org/a11y/bus").AddProperty("org.a11y.Status", "ScreenReaderEnabled", True)
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, DISPLAY=x.display, XDG_CURRENT_DESKTOP="GNOME",
               NO_AT_BRIDGE="1")
    for name, program in (("org.freedesktop.impl.portal.desktop.gtk", "xdg-desktop-portal-gtk"),
                          ("org.freedesktop.portal.Desktop", "xdg-desktop-portal")):
        e2e.helper(test, ["/usr/libexec/" + program, "-r"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        if not e2e.wait_until(lambda: bus.conn.name_has_owner(name)):
            raise RuntimeError(f"{program} did not start")
    return bus


class Sandboxed(e2e.Launcher):
    """The launcher in its sandbox, started as Flatpak starts it. SDL names
    the window's process by its id in the sandbox: the first after bwrap's own."""
    program, pid = "bwrap", 2

    def __init__(self, test, x, app, bus):
        screen = "/tmp/.X11-unix/X" + x.display.lstrip(":")
        env = dict(PATH="/app/bin:/usr/bin", HOME=HOME, XDG_DATA_HOME=os.path.join(VAR, "data"),
                   XDG_CONFIG_HOME=os.path.join(VAR, "config"), XDG_CACHE_HOME=os.path.join(VAR, "cache"),
                   XDG_RUNTIME_DIR=RUNTIME, DISPLAY=x.display, DBUS_SESSION_BUS_ADDRESS="unix:path=/run/flatpak/bus",
                   FLATPAK_ID=ID, LANG="C.UTF-8",
                   ORVL_SAMPLE_UNITS="4", ORVL_SAMPLE_FETCH_SECONDS="0.5")    # the sample's own, for a short build
        argv = [*SYSTEM, "--ro-bind", app, "/app", "--tmpfs", "/tmp", "--ro-bind", screen, screen, "--dir", RUNTIME,
                "--ro-bind", bus, "/run/flatpak/bus", "--ro-bind", SPEECH, RUNTIME + "/speech-dispatcher",
                "--dir", HOME, "--bind", VAR, VAR, "--unshare-pid", "--clearenv",
                *[a for k, v in env.items() for a in ("--setenv", k, v)], "--", "/app/bin/launcher"]
        super().__init__(test, x, {}, home=os.path.join(VAR, "data", "orvandel"), work=e2e.scratch(test), args=argv)


class Sandbox(e2e.XTest):
    SIZE = "960x600"

    def test_road_in_the_sandbox(self):
        check, x = self.assertTrue, self.x
        self.addCleanup(shutil.rmtree, WORK, True)
        app = os.path.join(WORK, "app")     # as the manifest fills it: the install rules, the sample's, a venv
        for extra in ([], ["--component", "sample"]):
            subprocess.run(["cmake", "--install", BUILD, "--prefix", app, *extra], check=True,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", os.path.join(app, "venv")], check=True)
        for folder in (VAR, SPEECH):
            os.makedirs(folder)
        with open(INFO, "w") as f:
            f.write(f"[Application]\nname={ID}\n")
        bus = desktop(self, x)
        sock, log = os.path.join(WORK, "bus"), os.path.join(WORK, "proxy.log")     # the filtered bus, the proxy's log
        with open(log, "w") as out:
            e2e.helper(self, ["bwrap", *SYSTEM, "--bind", "/tmp", "/tmp", "--", "xdg-dbus-proxy", bus.address, sock,
                              *POLICY, "--log"], stdout=out, stderr=subprocess.STDOUT)
        if not e2e.wait_until(lambda: os.path.exists(sock)):
            raise RuntimeError("xdg-dbus-proxy did not start")
        speechd = self.enterContext(socket.create_server(os.path.join(SPEECH, "speechd.sock"), family=socket.AF_UNIX))
        speechd.settimeout(20)
        entry = os.path.join(WORK, "entry")
        with open(entry, "w") as out:
            e2e.helper(self, ["dbus-monitor", "--address", bus.address,
                              "interface='com.canonical.Unity.LauncherEntry'"], stdout=out)
        manager = lambda method: bus.calls("org.gnome.SessionManager", "/org/gnome/SessionManager", method)
        notes = lambda: bus.calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify")

        one = Sandboxed(self, x, app, sock)
        check(one.wait_screen("setup"), "the set-up screen: the sample's installer in /app/share/orvandel answered, "
                                        "run by /app/venv/bin/python3")
        try:
            said = speechd.accept()[0].recv(4096)
        except OSError:
            said = b""
        check(b"CLIENT_NAME" in said, f"the accessibility bus says a screen reader is on: speech reaches the host's "
                                      f"speech server through its socket {said[:60]!r}")
        one.key("Return")
        ours = lambda argv: b"--download" in argv and any(a.startswith(VAR.encode()) for a in argv)
        building = lambda: [pid for pid in e2e.processes() if ours(e2e.strings(pid, "cmdline") or [])]
        e2e.wait_until(building)
        nice = [e2e.priority(pid) for pid in building()][:1]
        check(nice and nice[0][0] == min(os.nice(0) + 10, 19), f"the build yields in the sandbox too {nice}")
        check(e2e.wait_until(lambda: manager("Inhibit")) and [list(c) for c in manager("Inhibit")] == [REASON],
              f"the build inhibits suspend and idle through the portal, for the app the portal found "
              f"{manager('Inhibit')}")
        x.unfocus()
        check(one.wait_screen("ready", 300), "ready to play")
        check(os.path.exists(os.path.join(one.home, "build", "host", "orvl")),
              "the game was built in ~/.var/app/ID/data")
        check(e2e.wait_until(lambda: manager("Uninhibit")), "the inhibitor is let go after the build")
        check(all(w in e2e.read(entry) for w in (f"application://{ID}.desktop", '"progress"', '"progress-visible"')),
              "the taskbar's progress reaches the host's bus")
        e2e.wait_until(notes)
        sent = [(n[3], n[4], str(n[6].get("desktop-entry"))) for n in notes()]
        check(sent == [("Orvandel", "Orvandel is ready to play", ID)],
              f"one notification through the portal for the unfocused end {sent}")

        # The notification's action, then a second start, raise the window.
        cover = x.dpy.screen().root.create_window(0, 0, 960, 600, 0, 0, override_redirect=True)
        on_top = lambda: x.stacking().index(one.win.id) < x.stacking().index(cover.id)
        cover.map()
        x.dpy.sync()
        if notes():
            bus.obj("org.freedesktop.Notifications", "/org/freedesktop/Notifications").EmitSignal(
                "org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(1), "default"])
        check(e2e.wait_until(on_top, 10), "activating the notification raises the window")
        cover.configure(stack_mode=0)   # above
        x.dpy.sync()
        two = Sandboxed(self, x, app, sock).outcome()
        check(two == (0, "") and e2e.wait_until(on_top, 10),
              f"a second start in a sandbox of its own raises the first and leaves {two}")
        cover.destroy()
        one.key("Escape")
        check(one.outcome() == (0, ""), f"the launcher leaves with status 0 {one.err()!r}")

        text = e2e.read(log)
        called = set(re.findall(r"-> (\S+) call ", text))
        check("*HIDDEN*" not in text and "*DENIED*" not in text and
              called <= {"org.freedesktop.DBus", "org.freedesktop.portal.Desktop", "org.a11y.Bus"},
              f"no call to a name the proxy hides {sorted(called)}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
