// One launcher per data folder. The first binds a socket with an abstract
// name made of the folder's: the kernel gives a name to one socket at a time
// and frees it when its holder dies, so the lock needs no file (none to be
// refused by a read-only or odd file system, none to go stale). A second
// launcher finds the name taken, asks the first to raise its window through
// it, and leaves.
#include "app.h"

#include "../core/core.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

constexpr int ANSWER_MS = 1000;     // how long a second launcher waits for the first
static const char RAISE[] = "raise", RAISED[] = "raised";

static int PEERS = -1;              // the first launcher's socket, never closed

constexpr size_t HOME_MAX = PATH_MAX + sizeof g_home + 8;  // a resolved data folder

// g_home with its symbolic links, dots and doubled slashes resolved, so that
// two spellings of one folder meet at one name. The folder's parent is made,
// if it can be, to be resolved; the folder itself may not exist yet.
static void canonical_home(char *out, size_t size)
{
    char dir[HOME_MAX], real[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", g_home);
    char *slash = strrchr(dir, '/');
    const char *name = g_home + (slash ? slash - dir + 1 : 0);
    if (slash)
        slash[slash == dir ? 1 : 0] = '\0';
    else
        snprintf(dir, sizeof dir, ".");
    mkdir_all(dir);
    if (realpath(g_home, real))
        snprintf(out, size, "%s", real);
    else if (realpath(dir, real))
        snprintf(out, size, "%s%s%.1023s", real, strcmp(real, "/") ? "/" : "", name);
    else
        snprintf(out, size, "%s", g_home);
}

static unsigned long long fnv1a(const char *s)
{
    unsigned long long h = 14695981039346656037ull;
    for (; *s; s++)
        h = (h ^ (unsigned char)*s) * 1099511628211ull;
    return h;
}

static socklen_t socket_name(const char *home, struct sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    int n = snprintf(a->sun_path + 1, sizeof a->sun_path - 1, "orvandel-launcher-%u-%016llx",
                     (unsigned)getuid(), fnv1a(home));
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
}

// Asks the launcher that holds the name to raise its window; true when it
// answered. The request carries the token a Wayland desktop gave this start,
// with which the first may take the focus.
static bool ask_first(const struct sockaddr_un *to, socklen_t len)
{
    char ask[sizeof RAISE + TOKEN_MAX];
    int n = snprintf(ask, sizeof ask, "%s%c%.*s", RAISE, '\0', TOKEN_MAX - 1, env_or("XDG_ACTIVATION_TOKEN", ""));
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un self = {};
    self.sun_family = AF_UNIX;
    bool answered = false;
    // An automatically bound name of its own, for the answer to reach it.
    if (bind(fd, (struct sockaddr *)&self, sizeof self.sun_family) == 0 &&
        sendto(fd, ask, (size_t)n + 1, 0, (const struct sockaddr *)to, len) >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        char buf[16];
        answered = poll(&p, 1, ANSWER_MS) == 1 && recv(fd, buf, sizeof buf, 0) == sizeof RAISED &&
                   memcmp(buf, RAISED, sizeof RAISED) == 0;
    }
    close(fd);
    return answered;
}

int claim_home()
{
    char home[HOME_MAX];
    canonical_home(home, sizeof home);
    struct sockaddr_un name;
    socklen_t len = socket_name(home, &name);
    PEERS = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (PEERS < 0 || bind(PEERS, (struct sockaddr *)&name, len) == 0)
        return 0;
    int err = errno;
    close(PEERS);
    PEERS = -1;
    if (err != EADDRINUSE)
        return 0;       // no socket to be had here at all: run rather than never
    if (!ask_first(&name, len))
        fprintf(stderr, _("launcher: already running for %.1023s\n"), g_home);
    return 1;
}

void answer_peers()
{
    if (PEERS < 0)
        return;
    char buf[sizeof RAISE + TOKEN_MAX];
    struct sockaddr_un from;
    socklen_t len = sizeof from;
    ssize_t n;
    while ((n = recvfrom(PEERS, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &len)) >= 0) {
        if (n >= (ssize_t)sizeof RAISE && memcmp(buf, RAISE, sizeof RAISE) == 0 && WIN) {
            buf[n] = '\0';
            raise_window();
            wl_raise(buf + sizeof RAISE);
            sendto(PEERS, RAISED, sizeof RAISED, MSG_DONTWAIT, (struct sockaddr *)&from, len);
        }
        len = sizeof from;
    }
}

int peers_fd()
{
    return PEERS;
}
