// The loop's one wait, on everything the launcher listens to: the X
// server's connection, the build's output, a second launcher's knock, the
// desktop's buses, the speech thread, signals and children's ends, and new
// input devices. Nothing else wakes it: an idle screen sleeps until one of
// them stirs, and only what the picture or a bus has due sets a timeout.
#include "app.h"

#include "../core/core.h"
#include "../core/family.h"
#include "../desktop/desktop.h"
#include "../installer/installer.h"
#include "../speech/speech.h"

#include <SDL_syswm.h>

#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

constexpr int POLL_SLICE_MS = 10;       // how late SDL's own devices may be seen, where no descriptor tells of them
// udev announces a new controller only after the device node appears: SDL
// is asked for it a while longer.
constexpr Uint32 DEVICE_SETTLE_MS = 3000;
constexpr int WATCHED_MAX = 12;

static int DEVICES = -2;                // inotify on /dev/input; -2 not yet made, -1 none
static Uint32 DEVICE_AT;                // when /dev/input last changed
static bool DEVICE_NEW;

static int display_fd()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // With a joystick SDL reads devices of its own that no descriptor here
    // tells of: then the wait goes on in slices, as SDL's own does.
    if (SDL_NumJoysticks() > 0 || !SDL_GetWindowWMInfo(WIN, &info) || info.subsystem != SDL_SYSWM_X11)
        return -1;
    return ConnectionNumber(info.info.x11.display);
}

static int devices_fd()
{
    if (DEVICES == -2) {
        DEVICES = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (DEVICES >= 0 && inotify_add_watch(DEVICES, "/dev/input", IN_CREATE | IN_ATTRIB) < 0) {
            close(DEVICES);
            DEVICES = -1;
        }
    }
    return DEVICES;
}

static void empty(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

int wait_event(SDL_Event *e, int timeout, bool *moved)
{
    Uint32 begin = SDL_GetTicks();
    bool events = true;     // SDL may have events to give
    for (;;) {
        if (events && SDL_PollEvent(e))
            return 1;
        int left = timeout < 0 ? -1 : SDL_max(timeout - (int)(SDL_GetTicks() - begin), 0);
        if (left == 0)
            return 0;
        int x = display_fd();
        struct pollfd p[WATCHED_MAX] = {{x, POLLIN, 0},           {S.fd, POLLIN, 0},       {peers_fd(), POLLIN, 0},
                                        {signal_fd(), POLLIN, 0}, {speech_fd(), POLLIN, 0}, {devices_fd(), POLLIN, 0}};
        int n = 6, bus_ms = -1;
        n += desktop_watch(p + n, WATCHED_MAX - n, &bus_ms);
        int slice = bus_ms < 0 || (left >= 0 && left < bus_ms) ? left : bus_ms;
        bool settling = DEVICE_NEW && SDL_GetTicks() - DEVICE_AT < DEVICE_SETTLE_MS;
        if (x < 0 || settling)
            slice = slice < 0 ? POLL_SLICE_MS : SDL_min(slice, POLL_SLICE_MS);
        if (pump_pending())
            slice = 0;
        int ready = poll(p, n, slice);
        if (ready < 0 && errno == EINTR)
            return 0;       // a signal: the pass looks at what it means
        if (ready == 0 && slice == left && !pump_pending())
            return 0;       // the whole wait has passed
        if (ready == 0 && slice == bus_ms)
            return 0;       // a bus has a timeout due
        // SDL has just taken in what Xlib held, so while the connection
        // stays quiet there is nothing to ask SDL.
        events = x < 0 || settling || p[0].revents;
        if (p[5].revents) {
            empty(DEVICES);
            DEVICE_NEW = true;
            DEVICE_AT = SDL_GetTicks();
            events = true;
        }
        bool others = false;
        for (int i = 2; i < n; i++)
            others |= i != 5 && p[i].revents;
        if (others)
            return 0;       // a knock, a signal, speech or a bus: the pass takes them in
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Output is taken in as it arrives, so that a fast writer is
            // never left blocked on a full pipe until the next pass.
            int before = S.state;
            bool ended = pump_quick();
            *moved |= S.state != before;
            if (ended)
                return 0;
        }
    }
}
