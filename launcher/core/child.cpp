#include "child.h"

#include "core.h"
#include "signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

// SDL and SDL2_ttf open files without close-on-exec (the fonts stay open for
// the whole run), so a child closes everything above its standard streams.
static void close_from(int lowest)
{
    if (close_range(lowest, ~0U, 0) == 0)
        return;
    struct rlimit rl;
    int top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? (int)rl.rlim_cur : 65536;
    for (int fd = lowest; fd < top; fd++)
        close(fd);
}

// Appends s to buf (holding len bytes) without passing size - 1; returns the new length.
static size_t append(char *buf, size_t size, size_t len, const char *s)
{
    return len + copy_bytes(buf + len, size - len, s, size);
}

constexpr int YIELD_NICE = 10;
constexpr int NICEST = 19;
constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int IOPRIO_CLASS_SHIFT = 13;
// Best-effort at its lowest level rather than the idle class: an idle-class
// build is starved outright while anything else reads the disk, and can
// stall the desktop behind a file-system lock it holds while starved.
constexpr int IOPRIO_BEST_EFFORT_LOWEST = (2 << IOPRIO_CLASS_SHIFT) | 7;

pid_t spawn(const Spawn &s)
{
    int niced = SDL_min(getpriority(PRIO_PROCESS, 0) + YIELD_NICE, NICEST);
    char failure[1400];
    size_t failure_len = append(failure, sizeof failure, 0, s.failure ? s.failure : "");
    char *const *envp = s.envp ? s.envp : environ;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        for (int fd : {s.in, s.out, s.err == s.out ? -1 : s.err})
            if (fd >= 0)
                close(fd);
        return pid;
    }
    if (s.dies_with_parent) {
        for (int sig : QUIT_SIGNALS)
            signal(sig, SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The launcher may have died before the line above took effect.
        if (getppid() != parent)
            raise(SIGTERM);
    }
    // Both are inherited across fork and exec, so everything the child starts
    // yields too. A sandbox may forbid either: the child then runs as it is.
    if (s.yields) {
        setpriority(PRIO_PROCESS, 0, niced);
        syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_BEST_EFFORT_LOWEST);
    }
    const int fds[] = {s.in, s.out, s.err};
    for (int i = 0; i < 3; i++)
        if (fds[i] >= 0)
            dup2(fds[i], i);
    close_from(3);
    execve(s.argv[0], s.argv, envp);
    if (s.failure) {
        const char *why = strerrordesc_np(errno);
        failure_len = append(failure, sizeof failure, failure_len, why ? why : "Unknown error");
        failure_len = append(failure, sizeof failure, failure_len, "\n");
        ssize_t written = write(2, failure, failure_len);
        (void)written;
    }
    _exit(127);
}

pid_t spawn_answering(char *const *argv, char *const *envp, int *out)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = spawn({argv, envp, null_in, p[1], null_out, true, nullptr, false});
    if (pid < 0)
        close(p[0]);
    *out = pid < 0 ? -1 : p[0];
    return pid;
}

constexpr int ANSWER_SLICE_MS = 50;     // how often going_on is asked while the child is quiet

size_t read_answer(int fd, char *out, size_t max, uint32_t deadline, int until, bool (*going_on)())
{
    size_t len = 0;
    while (len < max && (!going_on || going_on())) {
        int left = (int)(deadline - SDL_GetTicks());
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, SDL_min(left, ANSWER_SLICE_MS)) <= 0)
            continue;
        ssize_t n = read(fd, out + len, max - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool found = until >= 0 && memchr(out + len, until, n);
        len += n;
        if (found)
            break;
    }
    out[len] = '\0';
    return len;
}

void child_env(char **env, int max, char *const *vars)
{
    int n = 0, count = 0;
    while (vars[count])
        count++;
    for (char **e = environ; *e && n < max - 1 - count; e++) {
        bool replaced = false;
        for (int i = 0; i < count; i++)
            replaced |= strncmp(*e, vars[i], strcspn(vars[i], "=") + 1) == 0;
        if (!replaced)
            env[n++] = *e;
    }
    for (int i = 0; i <= count; i++)
        env[n++] = vars[i];
}
