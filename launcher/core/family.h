// A child of the launcher and every process it starts, wherever they go:
// the launcher is a child subreaper, so a descendant that is orphaned (a tool
// that double-forks or calls setsid) comes back as the launcher's own child.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct Family {
    pid_t root;                     // the child the launcher forked; 0 once it is reaped
    unsigned long long born;        // its start time: nothing older descends from it
    int status;                     // the root's wait status, once it is reaped
    uint32_t ended_at;              // SDL_GetTicks() when it was reaped
};

extern volatile int QUIT_SIGNAL;    // SIGHUP, SIGINT or SIGTERM reached the launcher

// Subreaper; the quit signals noted instead of fatal. A quit signal, a
// child's end or wake_loop(), from any thread, makes wake_fd() readable, so
// that the loop's wait ends; woken() empties it once the pass has looked.
void supervise();
void wake_loop();
int wake_fd();                      // -1 before supervise()
void woken();

void family_root(Family *f, pid_t root);  // after the fork
// The root ended at least grace_ms ago: whatever still holds its output is a leftover.
bool family_outlived(Family *f, int grace_ms);
// Up to ms for the root to end; false when it runs on (or a quit signal came).
bool family_wait(Family *f, int ms);
// SIGTERM, up to grace_ms for the family to end, SIGKILL, then the root
// reaped; its wait status.
int family_finish(Family *f, int grace_ms, void (*meanwhile)());
void family_signal(const Family *f, int sig);
void reap_adopted(pid_t keep);      // reaps every ended child but keep, without waiting
int reap(pid_t pid, int options);   // its wait status; -1 while it runs (WNOHANG)
