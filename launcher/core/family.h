// A child of the launcher and every process it starts, wherever they go:
// the launcher is a child subreaper, so a descendant that is orphaned (a tool
// that double-forks or calls setsid) comes back as the launcher's own child.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct Family {
    pid_t root;                     // the child the launcher forked (-1: the fork failed); 0 once it is reaped
    unsigned long long born;        // its start time: nothing older descends from it
    int status;                     // the root's wait status, once it is reaped
    uint32_t ended_at;              // SDL_GetTicks() when it was reaped
};

// After the fork. From then on the one reaper leaves the root's end in *f,
// which must outlive the launcher's children.
void family_root(Family *f, pid_t root);
// The one reaper: every child that has ended is reaped, a family's root
// into its family. block: waits for one to end first. False when the
// launcher has no child.
bool reap_children(bool block = false);
void family_reap(Family *f);        // blocks until the root is reaped
// ms left of grace_ms after the root's end: -1 while it runs, 0 once they
// have passed (whatever still holds its output is then a leftover).
int family_grace_left(const Family *f, int grace_ms);
// Up to ms for the root to end; false when it runs on (or a quit signal came).
bool family_wait(Family *f, int ms);
// SIGTERM, up to grace_ms for the family to end, SIGKILL, then the root
// reaped; its wait status. Meanwhile what the family writes to output (-1:
// none) is handed to take, which says when the output has ended, so that no
// writer stays blocked on a full pipe.
int family_finish(Family *f, int grace_ms, int output, bool (*take)());
int family_signal(const Family *f, int sig);   // to every living member; how many there were
