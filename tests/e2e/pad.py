"""A game controller without hardware, for umockdev: a wired Xbox 360 pad
(SDL knows its ids as a game controller) as the kernel's evdev shows it,
its sysfs attributes and udev properties, and the answers to the ioctls
that tell its ids, name, buttons and axes.

    umockdev, ioctl = pad.describe(folder, 20)      # /dev/input/event20
    umockdev-run -d UMOCKDEV -i /dev/input/event20=IOCTL -- PROGRAM

Its input is struct input_event records (pad.event) written to the node.
"""

import os
import struct

EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
BTN_A = 0x130
# A, B, X, Y, the shoulders, Back, Start, the guide button, the sticks' clicks.
BUTTONS = (0x130, 0x131, 0x133, 0x134, 0x136, 0x137, 0x13a, 0x13b, 0x13c, 0x13d, 0x13e)
STICK, TRIGGER, HAT = (-32768, 32767, 16, 128), (0, 255, 0, 0), (-1, 1, 0, 0)
AXES = {0: STICK, 1: STICK, 2: TRIGGER, 3: STICK, 4: STICK, 5: TRIGGER, 16: HAT, 17: HAT}
NAME = "Microsoft X-Box 360 pad"


def syspath(n):
    return f"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/input/input{n}/event{n}"


def event(kind, code, value):
    """One struct input_event as a 64-bit kernel gives it (the time left 0)."""
    return struct.pack("<qqHHi", 0, 0, kind, code, value)


def _bits(numbers, size):
    b = bytearray(size)
    for n in numbers:
        b[n // 8] |= 1 << n % 8
    return b


def describe(folder, n):
    """Writes the pad as /dev/input/event<n> into folder: the paths of its
    device file and ioctl file."""
    device = syspath(n)[len("/sys"):]
    umockdev = os.path.join(folder, f"pad{n}.umockdev")
    with open(umockdev, "w") as f:
        f.write(f"P: {device}\nN: input/event{n}\nE: DEVNAME=/dev/input/event{n}\nE: SUBSYSTEM=input\n"
                "E: ID_INPUT=1\nE: ID_INPUT_JOYSTICK=1\nE: ID_BUS=usb\n"
                f"E: ID_VENDOR_ID=045e\nE: ID_MODEL_ID=028e\nE: ID_REVISION=0114\nE: MAJOR=13\nE: MINOR={64 + n}\n"
                f"A: dev=13:{64 + n}\n\n"
                f"P: {os.path.dirname(device)}\nE: SUBSYSTEM=input\nE: NAME=\"{NAME}\"\nE: PRODUCT=3/45e/28e/114\n"
                f"A: name={NAME}\nA: id/bustype=0003\nA: id/vendor=045e\nA: id/product=028e\n"
                "A: id/version=0114\nA: capabilities/ev=b\nA: capabilities/key=7cdb000000000000 0 0 0 0\n"
                "A: capabilities/abs=3003f\n")
    # Each answer as long as SDL's buffer for it: umockdev matches an ioctl
    # by its request, which holds the length.
    answers = [("EVIOCGBIT(0)", 8, _bits((EV_SYN, EV_KEY, EV_ABS), 8)),
               ("EVIOCGBIT(1)", 96, _bits(BUTTONS, 96)),
               ("EVIOCGBIT(2)", 8, bytes(8)),
               ("EVIOCGBIT(3)", 8, _bits(AXES, 8)),
               ("EVIOCGID", 0, struct.pack("<4H", 3, 0x045e, 0x028e, 0x0114)),
               ("EVIOCGNAME(0)", len(NAME) + 1, NAME.encode().ljust(128, b"\0")),
               ("EVIOCGKEY(0)", 96, bytes(96))]
    answers += [(f"EVIOCGABS({a})", 0, struct.pack("<6i", 0, *info, 0)) for a, info in AXES.items()]
    ioctl = os.path.join(folder, f"pad{n}.ioctl")
    with open(ioctl, "w") as f:
        f.writelines(f"{name} {ret} {data.hex().upper()}\n" for name, ret, data in answers)
    return umockdev, ioctl
