#include "signals.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

volatile sig_atomic_t QUIT_SIGNAL;
static int WAKE[2] = {-1, -1};

void wake_loop()
{
    int saved = errno;
    char one = 1;
    ssize_t n = write(WAKE[1], &one, 1);   // a full pipe wakes the loop already
    (void)n;
    errno = saved;
}

static void noted(int sig)
{
    if (sig != SIGCHLD)
        QUIT_SIGNAL = sig;
    wake_loop();
}

void supervise()
{
    if (WAKE[0] >= 0)
        return;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (pipe2(WAKE, O_CLOEXEC | O_NONBLOCK) != 0)
        WAKE[0] = WAKE[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = noted;
    sigemptyset(&sa.sa_mask);
    // Not restarted: a quit signal ends any call the launcher is blocked in.
    for (int sig : QUIT_SIGNALS)
        sigaction(sig, &sa, nullptr);
    // Adopted processes end at any time: the loop reaps them at once
    // rather than at its next input.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

int wake_fd()
{
    return WAKE[0];
}

void woken()
{
    char buf[64];
    while (WAKE[0] >= 0 && read(WAKE[0], buf, sizeof buf) > 0) {
    }
}

bool wait_woken(int ms, int fd)
{
    struct pollfd p[2] = {{WAKE[0], POLLIN, 0}, {fd, POLLIN, 0}};
    poll(p, 2, ms);
    woken();
    return p[1].revents != 0;
}
