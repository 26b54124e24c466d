// GLib's default main context folded into the loop's one wait, for the rooms
// whose libraries answer through it. The main thread owns the context for
// the program's life: the sources are prepared, their descriptors polled
// with everything else the wait listens to, their timeout bounding it, and
// what is ready is dispatched as soon as the poll returns. Until a room asks
// for it, nothing of GLib runs.
#include "app.h"

#include "../core/core.h"

#include <glib.h>
#include <poll.h>

constexpr int OVERFLOW_MS = 10;

static GMainContext *ON;        // the default context, once it is ours and folded in
static GPollFD FDS[GLIB_FDS];
static int NFDS;                // in FDS, as queried
static int PRIORITY;            // of the sources prepared

void glib_start()
{
    if (!ON && g_main_context_acquire(g_main_context_default()))
        ON = g_main_context_default();
}

int glib_watch(struct pollfd out[GLIB_FDS], int *ms)
{
    if (!ON)
        return 0;
    g_main_context_prepare(ON, &PRIORITY);
    int due = -1;
    int n = g_main_context_query(ON, PRIORITY, &due, FDS, GLIB_FDS);
    NFDS = SDL_min(n, GLIB_FDS);
    if (n > NFDS)
        due = sooner(due, OVERFLOW_MS);
    for (int i = 0; i < NFDS; i++)
        out[i] = {FDS[i].fd, (short)FDS[i].events, 0};
    *ms = sooner(*ms, due);
    return NFDS;
}

void glib_dispatch(const struct pollfd *in)
{
    if (!ON)
        return;
    for (int i = 0; i < NFDS; i++)
        FDS[i].revents = (gushort)in[i].revents;
    if (g_main_context_check(ON, PRIORITY, FDS, NFDS))
        g_main_context_dispatch(ON);
}

void glib_iterate()
{
    if (ON)
        g_main_context_iteration(ON, FALSE);
}
