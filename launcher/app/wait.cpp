// The loop's one wait, on everything the launcher listens to. A still screen
// sleeps until one of them stirs; a controller with no known descriptor, a
// key held on Wayland, or no display connection is looked at in slices.
#include "app.h"

#include "../core/core.h"
#include "../core/signals.h"

#include <SDL_syswm.h>

#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

constexpr int SLICE_MS = 10;            // how late SDL's own devices may be seen, where no descriptor tells of them
constexpr int FOREIGN_MS = 250;         // without a connection, how long SDL's own wait may keep the rest waiting
// udev announces a controller only after its device node appears: SDL is
// asked for it in slices a while longer.
constexpr Uint32 DEVICE_SETTLE_MS = 3000;

static int X11 = -2;                    // the X server's or the Wayland compositor's connection, or -1; -2 not yet asked
static Display *XDPY;                   // the X server's display, on X11
static int DEVICES = -1;                // inotify on /dev/input
static Uint32 DEVICE_AT;                // when a device last appeared, or 0

// The wait's descriptors (the wake-up: a child's end, a quit signal, the
// speech thread), then GLib's and the controllers'. From ON_OUTPUT to the
// controllers, any that stirs ends the wait.
enum { ON_DISPLAY, ON_DEVICES, ON_OUTPUT, ON_PEERS, ON_WAKE, ON_GLIB };

// Asked once: the window's connection lasts as long as the window.
static void open_watches()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    bool x11 = SDL_GetWindowWMInfo(WIN, &info) && info.subsystem == SDL_SYSWM_X11;
    XDPY = x11 ? info.info.x11.display : nullptr;
    X11 = x11 ? ConnectionNumber(XDPY) : wl_open(info);
    if ((DEVICES = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) >= 0)
        inotify_add_watch(DEVICES, "/dev/input", IN_CREATE | IN_ATTRIB);
}

int wait_event(SDL_Event *e, int timeout)
{
    if (X11 == -2)
        open_watches();
    Uint32 begin = SDL_GetTicks();
    // What a pass asked of the X server (a window's urgency) leaves with a
    // flush; what it left in Xlib's queue (a present's round trip reads
    // events the connection then no longer tells of) or in SDL's (an
    // activation ends the batch) is taken first. A pass the build's output
    // alone woke leaves neither, and costs no round of SDL's.
    if (XDPY)
        XFlush(XDPY);
    bool events = X11 < 0 || SDL_NumJoysticks() > 0 || wl_key_held() ||
                  (XDPY && XEventsQueued(XDPY, QueuedAlready) > 0);
    for (;;) {
        if (events)
            SDL_PumpEvents();
        if (SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
            return 1;
        int left = timeout < 0 ? -1 : SDL_max(timeout - (int)(SDL_GetTicks() - begin), 0);
        if (left == 0)
            return 0;
        // With a joystick SDL's own wait wakes every millisecond: without a
        // display connection it sleeps only while there is none, the rest
        // looked at between its waits.
        int bus_ms = -1;
        if (X11 < 0 && SDL_NumJoysticks() == 0 && S.fd < 0) {
            glib_iterate();
            return SDL_WaitEventTimeout(e, sooner(left, FOREIGN_MS));
        }
        // Read in before anything else is prepared: from here to the poll
        // nothing returns, so the read is always completed or given up.
        if (X11 >= 0 && !wl_prepare()) {
            events = true;
            continue;
        }
        struct pollfd p[ON_GLIB + GLIB_FDS + PADS_MAX] = {{X11, POLLIN, 0}, {DEVICES, POLLIN, 0}, {S.fd, POLLIN, 0},
                                                          {peers_fd(), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int n = ON_GLIB + glib_watch(p + ON_GLIB, &bus_ms), pads = n;
        bool sliced = false;
        n += pads_watch(p + n, &sliced);
        sliced |= X11 < 0 || wl_key_held() || (DEVICE_AT && SDL_GetTicks() - DEVICE_AT < DEVICE_SETTLE_MS);
        int slice = sooner(left, bus_ms);
        if (sliced)
            slice = sooner(slice, SLICE_MS);
        int ready = poll(p, n, slice);
        wl_read(p[ON_DISPLAY].revents);
        glib_dispatch(p + ON_GLIB);
        // A signal, output, a knock, a wake-up, a bus's message or its
        // timeout: the pass takes them in.
        if ((ready < 0 && errno == EINTR) || (ready == 0 && (slice == left || slice == bus_ms)))
            return 0;
        for (int i = ON_OUTPUT; i < pads; i++)
            if (p[i].revents)
                return 0;
        // SDL has just taken in what Xlib or libwayland held, so while the
        // connection and the controllers stay quiet there is nothing to ask SDL.
        events = pads_heard(p + pads, n - pads) || sliced || p[ON_DISPLAY].revents || p[ON_DEVICES].revents;
        if (p[ON_DEVICES].revents) {
            char buf[4096];
            while (read(DEVICES, buf, sizeof buf) > 0) {
            }
            DEVICE_AT = SDL_GetTicks() | 1;
        }
    }
}
