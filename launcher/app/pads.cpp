// The open game controllers, for the one wait. SDL reads each from a device
// node it opened itself (evdev, or hidraw for its HIDAPI drivers); that
// descriptor is found among the process's by the node's device and inode,
// so that the wait sleeps until a controller has something to say. The node
// is never opened a second time: a second reader costs, and under device
// emulators it takes the events from SDL.
#include "app.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

struct Pad {
    SDL_JoystickID id;      // SDL's instance
    int fd;                 // SDL's descriptor on its node; -1: none found, or it hung up
};

static Pad PADS[PADS_MAX];  // the open controllers as last seen, looked up once each
static int NPADS;

// SDL's descriptor on the node at path, or -1 (no path: a virtual joystick,
// or a driver with no node of its own).
static int held(const char *path)
{
    struct stat node, st;
    if (!path || stat(path, &node) != 0)
        return -1;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int found = -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        int fd = atoi(e->d_name);
        // Device and inode, not st_rdev: under device emulators the node
        // is a stand-in whose st_rdev a stat and an fstat tell differently.
        if (fd != dirfd(d) && fstat(fd, &st) == 0 && st.st_dev == node.st_dev && st.st_ino == node.st_ino) {
            found = fd;
            break;
        }
    }
    closedir(d);
    return found;
}

static int known(SDL_JoystickID id, const char *path)
{
    for (int i = 0; i < NPADS; i++)
        if (PADS[i].id == id)
            return PADS[i].fd;
    return held(path);
}

int pads_watch(struct pollfd *out, int max, bool *sliced)
{
    Pad seen[PADS_MAX];
    int nseen = 0, n = 0;
    // A controller that is attached but not open is read by nobody; one
    // that is open but unplugged is no longer read by SDL either. Neither
    // is waited on, and a descriptor SDL closed with it never stays here.
    for (int i = 0, count = SDL_NumJoysticks(); i < count; i++) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        SDL_Joystick *j = SDL_JoystickFromInstanceID(id);
        if (!j)
            continue;
        if (nseen == PADS_MAX) {
            *sliced = true;
            continue;
        }
        seen[nseen] = {id, known(id, SDL_JoystickPath(j))};
        if (seen[nseen].fd >= 0 && n < max)
            out[n++] = {seen[nseen].fd, POLLIN, 0};
        else
            *sliced = true;
        nseen++;
    }
    memcpy(PADS, seen, sizeof(Pad) * nseen);
    NPADS = nseen;
    return n;
}

bool pads_heard(const struct pollfd *p, int n)
{
    bool heard = false;
    for (int i = 0; i < n; i++) {
        if (!p[i].revents)
            continue;
        heard = true;
        // An unplugged device's node stays readable with its error: SDL
        // reads that once and drops the controller at its next look, which
        // slices bring about, without a descriptor that wakes every turn.
        if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL))
            for (int k = 0; k < NPADS; k++)
                if (PADS[k].fd == p[i].fd)
                    PADS[k].fd = -1;
    }
    return heard;
}
