// The launcher's signals and the loop's wake-up. The quit signals are noted
// instead of fatal; a quit signal, a child's end or wake_loop(), from any
// thread, makes wake_fd() readable, so that a wait on it ends.
#pragma once

#include <csignal>

// The signals that end the launcher as its close button does; a child gets
// their default actions back.
constexpr int QUIT_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

extern volatile sig_atomic_t QUIT_SIGNAL;   // the quit signal that reached the launcher, or 0

void supervise();           // the handlers and the wake-up; the launcher a subreaper. Once is enough
void wake_loop();
int wake_fd();              // -1 before supervise()
void woken();               // empties the wake-up, before the pass looks at what it tells of
// Up to ms (-1: no bound) for a wake-up or for fd (-1: none) to be readable;
// the wake-up is emptied. Whether fd is readable.
bool wait_woken(int ms, int fd);
