// A child and everything it starts: found through /proc, ended, reaped.
#include "family.h"

#include "core.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int PROC_MAX = 16384;     // processes looked at in one scan of /proc
constexpr int MEMBERS_MAX = 1024;   // members of one family that can be ended in one round
constexpr int KILL_ROUNDS = 100;    // a member may fork while the others are being killed
constexpr int KILL_ROUND_MS = 1;    // a killed member's time to end before the next round

static Family *OWNERS[8];          // the families the reaper knows: one per owner of a child
static size_t OWNED;

struct Proc {
    pid_t pid, ppid;
    char state;
    unsigned long long start;   // clock ticks after boot
};
static Proc PROCS[PROC_MAX];

// pid, parent and state of one process; the name in parentheses may hold
// anything, so the fields are read after its last ")".
static bool read_stat(const char *pid, Proc *p)
{
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%.20s/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *close_paren = strrchr(buf, ')');
    if (!close_paren || sscanf(buf, "%d", &p->pid) != 1 ||
        sscanf(close_paren + 1, " %c %d", &p->state, &p->ppid) != 2)
        return false;
    // The start time is the 22nd field; the state, the 3rd, follows ") ".
    const char *f = close_paren + 2;
    for (int field = 3; *f && field < 22; f++)
        field += *f == ' ';
    p->start = strtoull(f, nullptr, 10);
    return true;
}

static int scan()
{
    DIR *d = opendir("/proc");
    if (!d)
        return 0;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        if (n < PROC_MAX && read_stat(e->d_name, &PROCS[n]))
            n++;
    }
    closedir(d);
    return n;
}

static bool ended(char state)
{
    return state == 'Z' || state == 'X';
}

void family_root(Family *f, pid_t root)
{
    char pid[24];
    snprintf(pid, sizeof pid, "%d", root);
    Proc p;
    *f = {root, read_stat(pid, &p) ? p.start : 0, 0, 0};
    if (!among(f, OWNERS, OWNED) && OWNED < std::size(OWNERS))
        OWNERS[OWNED++] = f;
}

// Once reaped, the root's id is no longer its own: it is never signalled again.
static void ended_with(Family *f, int status)
{
    *f = {0, f->born, status, SDL_GetTicks()};
}

bool reap_children(bool block)
{
    int status;
    for (pid_t pid; (pid = waitpid(-1, &status, block ? 0 : WNOHANG)) != 0;) {
        if (pid < 0 && errno != EINTR)
            return false;       // no child at all
        block &= pid < 0;       // one reaped: the rest without waiting
        for (size_t i = 0; i < OWNED && pid > 0; i++)
            if (OWNERS[i]->root == pid)
                ended_with(OWNERS[i], status);
    }
    return true;
}

void family_reap(Family *f)
{
    while (f->root > 0 && reap_children(true)) {
    }
    if (f->root > 0)
        ended_with(f, W_EXITCODE(255, 0));  // reaped elsewhere: never a success
}

int family_grace_left(const Family *f, int grace_ms)
{
    return f->root > 0 ? -1 : SDL_max(grace_ms - (int)(SDL_GetTicks() - f->ended_at), 0);
}

bool family_wait(Family *f, int ms)
{
    Uint32 begin = SDL_GetTicks();
    for (;;) {
        reap_children();
        int left = ms - (int)(SDL_GetTicks() - begin);
        if (f->root <= 0 || QUIT_SIGNAL || left <= 0)
            return f->root <= 0;
        wait_woken(left, -1);
    }
}

// The root, the children the launcher adopted that are younger than the
// root, and everything below them; living ones only. What the launcher had
// before the root (a bus daemon started at start-up, the game's leftovers)
// is older and so never taken for the root's.
static int family_alive(const Family *f, pid_t *out, int max)
{
    static pid_t MEMBERS[MEMBERS_MAX];
    pid_t self = getpid();
    int n = scan(), count = 0;
    for (int i = 0; i < n && count < MEMBERS_MAX; i++) {
        const Proc &p = PROCS[i];
        if (p.pid == f->root || (p.ppid == self && p.start >= f->born))
            MEMBERS[count++] = p.pid;
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < n && count < MEMBERS_MAX; i++)
            if (among(PROCS[i].ppid, MEMBERS, count) && !among(PROCS[i].pid, MEMBERS, count)) {
                MEMBERS[count++] = PROCS[i].pid;
                grew = true;
            }
    }
    int alive = 0;
    for (int i = 0; i < n && alive < max; i++)
        if (!ended(PROCS[i].state) && among(PROCS[i].pid, MEMBERS, count))
            out[alive++] = PROCS[i].pid;
    return alive;
}

int family_signal(const Family *f, int sig)
{
    if (f->root > 0)
        kill(-f->root, sig);    // its process group, when it made one
    pid_t m[MEMBERS_MAX];
    int n = family_alive(f, m, MEMBERS_MAX);
    for (int i = 0; i < n; i++)
        kill(m[i], sig);
    return n;
}

// SIGTERM and SIGCONT (a stopped process acts on nothing else), up to
// grace_ms for the family to end, then SIGKILL until no member lives. The
// last member to end is the launcher's own child, whatever ended before it:
// its end wakes the wait.
int family_finish(Family *f, int grace_ms, int output, bool (*take)())
{
    pid_t m[MEMBERS_MAX];
    family_signal(f, SIGTERM);
    family_signal(f, SIGCONT);
    Uint32 begin = SDL_GetTicks();
    for (;;) {
        int left = grace_ms - (int)(SDL_GetTicks() - begin);
        if (family_alive(f, m, MEMBERS_MAX) == 0 || left <= 0)
            break;
        if (wait_woken(left, output) && take())
            output = -1;
    }
    for (int round = 0; round < KILL_ROUNDS && family_signal(f, SIGKILL) > 0; round++)
        wait_woken(KILL_ROUND_MS, -1);
    family_reap(f);
    reap_children();
    return f->status;
}
