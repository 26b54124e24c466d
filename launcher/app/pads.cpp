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
    dev_t dev;              // the node's device and inode, the descriptor's while it is SDL's
    ino_t ino;
};

static Pad PADS[PADS_MAX];  // the open controllers as last seen, looked up once each
static int NPADS;

// Finds SDL's descriptor on the node at path; none without a path (a
// virtual joystick, or a driver with no node of its own).
static Pad look_up(SDL_JoystickID id, const char *path)
{
    Pad p = {id, -1, 0, 0};
    struct stat node, st;
    if (!path || stat(path, &node) != 0)
        return p;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return p;
    p.dev = node.st_dev;
    p.ino = node.st_ino;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        int fd = atoi(e->d_name);
        // Device and inode, not st_rdev: under device emulators the node
        // is a stand-in whose st_rdev a stat and an fstat tell differently.
        if (fd != dirfd(d) && fstat(fd, &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino) {
            p.fd = fd;
            break;
        }
    }
    closedir(d);
    return p;
}

// The controller as last seen, unless SDL has since closed its descriptor
// (a number that may already name another file): then it is looked up anew.
static Pad known(SDL_JoystickID id, const char *path)
{
    struct stat st;
    for (int i = 0; i < NPADS; i++)
        if (PADS[i].id == id && (PADS[i].fd < 0 || (fstat(PADS[i].fd, &st) == 0 && st.st_dev == PADS[i].dev
                                                    && st.st_ino == PADS[i].ino)))
            return PADS[i];
    return look_up(id, path);
}

int pads_watch(struct pollfd out[PADS_MAX], bool *sliced)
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
        seen[nseen] = known(id, SDL_JoystickPath(j));
        if (seen[nseen].fd >= 0)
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
        heard |= p[i].revents != 0;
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
