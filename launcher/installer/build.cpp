// The download-and-build JOB: its start, the pump that reads and parses the
// child's output into the working screen, the log, and the cancel. Only this
// file writes S.pid (the installer until it is reaped), S.fd (its output
// while that is open) and S.log.
#include "installer.h"
#include "estimate.h"

#include "../core/child.h"
#include "../core/core.h"
#include "../core/family.h"

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr size_t CHUNK = 4096;
constexpr size_t LINE_MAX_BYTES = sizeof S.line - 1;
// One pump call takes in at most this much, so that a child writing faster
// than the launcher parses cannot keep the loop from its events.
constexpr size_t PUMP_BUDGET = 1 << 20;
constexpr int RETRY_GRACE_MS = 2000;
constexpr int LINGER_MS = 3000;         // an installer's time to exit once its output has ended
constexpr int CANCEL_GRACE_MS = 5000;   // a cancelled JOB's time to end before SIGKILL

static char RECORD[1200];   // how long the steps of the build before took

static Family JOB;      // the installer and everything it starts; root 0 once it has ended
static Uint32 CANCEL_AT;
static bool YIELDS;     // the JOB was started below the launcher's priority

// The rest of s after prefix, or null when s does not begin with it.
static const char *after(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0 ? s + strlen(prefix) : nullptr;
}

// Integers as "%d" and "%u" read them (white space, a sign, digits), but
// saturating: a number out of range must not be undefined behaviour.
static bool scan(const char **p, long long *v)
{
    char *end;
    *v = strtoll(*p, &end, 10);
    bool read = end != *p;
    *p = end;
    return read;
}

static int to_int(long long v)
{
    return (int)SDL_clamp(v, (long long)INT_MIN, (long long)INT_MAX);
}

// As "%u": a negative number wraps around, from its magnitude at most UINT_MAX.
static unsigned to_unsigned(long long v)
{
    unsigned long long magnitude = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    unsigned u = (unsigned)SDL_min(magnitude, (unsigned long long)UINT_MAX);
    return v < 0 ? 0u - u : u;
}

void handle_line(const char *line)
{
    const char *p;
    if ((p = after(line, "@step "))) {
        long long step, steps;
        if (!scan(&p, &step) || !scan(&p, &steps))
            return;
        while (isspace((unsigned char)*p))
            p++;
        S.step = to_int(step);
        S.steps = to_int(steps);
        S.progress = -1.0;
        store_text(S.step_label, sizeof S.step_label, p);
    } else if ((p = after(line, "@progress "))) {
        double v = strtod(p, nullptr);
        S.progress = v < 0 ? -1.0 : v > 1 ? 1.0 : v;
    } else if ((p = after(line, "@error "))) {
        S.state = ST_FAILED;
        store_text(S.message, sizeof S.message, p);
    } else if (line[0] && strcmp(line, "@done") != 0) {
        long long n, m;
        if ((p = after(line, "[")) && scan(&p, &n) && *p == '/' && (++p, scan(&p, &m)) && to_unsigned(m) != 0)
            S.progress = (double)to_unsigned(n) / to_unsigned(m);
        store_text(S.detail, sizeof S.detail, line);
    }
}

// Copies runs up to the next newline with memchr and memcpy; the bytes
// handled are the same as one by one: carriage returns dropped, a line
// ended by its newline or, at 8191 bytes held, by whatever byte comes next.
void feed(const char *bytes, size_t n)
{
    const char *p = bytes, *end = bytes + n;
    while (p < end) {
        size_t room = LINE_MAX_BYTES - S.line_len;
        size_t take = SDL_min((size_t)(end - p), room);
        const char *nl = static_cast<const char *>(memchr(p, '\n', take));
        size_t seg = nl ? (size_t)(nl - p) : take;
        if (memchr(p, '\r', seg)) {
            for (size_t i = 0; i < seg; i++)
                if (p[i] != '\r')
                    S.line[S.line_len++] = p[i];
        } else {
            memcpy(S.line + S.line_len, p, seg);
            S.line_len += seg;
        }
        p += seg;
        if (nl || room == 0) {
            S.line[S.line_len] = '\0';
            handle_line(S.line);
            est_take(SDL_GetTicks(), S, S.line);
            S.line_len = 0;
            p++;
        }
    }
}

// Reads, logs and parses what the child has written, at most PUMP_BUDGET;
// true at the end of output.
static bool take_in()
{
    char buf[CHUNK];
    for (size_t total = 0; total < PUMP_BUDGET;) {
        ssize_t n = read(S.fd, buf, sizeof buf);
        if (n <= 0)
            return n == 0;
        if (S.log) {
            fwrite(buf, 1, n, S.log);
            fflush(S.log);
        }
        feed(buf, n);
        total += n;
    }
    return false;
}

// The end of the JOB, whichever way: its whole family has ended.
static void close_job()
{
    take_in();
    close(S.fd);
    S.fd = -1;
    S.pid = 0;
    if (S.log) {
        fclose(S.log);
        S.log = nullptr;
    }
}

static void settle(int status)
{
    close_job();
    bool built = !S.cancelled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    est_end(RECORD, built, SDL_GetTicks());
    if (S.cancelled) {
        S.state = S.needs_disc ? ST_SETUP : ST_UPDATE;
    } else if (built) {
        S.state = ST_READY;
        S.needs_disc = 0;
    } else if (S.state != ST_FAILED) {  // else the "@error " line said why
        S.state = ST_FAILED;
        if (WIFSIGNALED(status))
            snprintf(S.message, sizeof S.message, _("The build stopped (signal %d). Its log has the details."),
                     WTERMSIG(status));
        else
            snprintf(S.message, sizeof S.message, _("The build stopped (exit %d). Its log has the details."),
                     WEXITSTATUS(status));
    }
}

// ms until a cancel the installer did not act on is overdue; -1 without one.
static int cancel_left()
{
    return S.cancelled ? SDL_max(CANCEL_GRACE_MS - (int)(SDL_GetTicks() - CANCEL_AT), 0) : -1;
}

// The JOB ends with its installer: once the installer has exited, what still
// holds its output has a short grace, then is ended. A cancel that the
// installer does not act on ends the JOB after its own grace.
int build_due()
{
    return S.fd < 0 ? -1 : sooner(family_grace_left(&JOB, OUTPUT_GRACE_MS), cancel_left());
}

void pump_build()
{
    reap_children();
    S.pid = JOB.root;
    if (S.fd < 0)
        return;
    if (take_in()) {
        // An installer that closed its output but runs on would otherwise
        // hold the window in this wait: it is stopped as at quit.
        family_wait(&JOB, LINGER_MS);
        settle(family_finish(&JOB, LEFTOVER_GRACE_MS, -1, nullptr));
    } else if (build_due() == 0) {
        settle(family_finish(&JOB, cancel_left() == 0 ? 0 : LEFTOVER_GRACE_MS, S.fd, take_in));
    }
    if (S.state == ST_WORKING)
        est_words(S.left, sizeof S.left, SDL_GetTicks());
}

bool build_yields()
{
    return S.pid > 0 && YIELDS;
}

void cancel_build()
{
    if (S.fd < 0)
        return;
    // Pressed again, it signals again but does not move the deadline.
    if (!S.cancelled)
        CANCEL_AT = SDL_GetTicks();
    S.cancelled = 1;
    family_signal(&JOB, SIGTERM);
    family_signal(&JOB, SIGCONT);
}

void stop_build(int grace_ms)
{
    if (S.fd < 0)
        return;
    family_finish(&JOB, grace_ms, S.fd, take_in);
    close_job();
    est_end(RECORD, false, SDL_GetTicks());
}

static void start_failed()
{
    snprintf(S.message, sizeof S.message, "%s", _("The build could not start."));
    S.state = ST_FAILED;
}

void start_build()
{
    // "Try Again" while the failed child still runs: one JOB at a time.
    stop_build(RETRY_GRACE_MS);
    struct stat st;
    if (S.state == ST_FAILED && stat(g_home, &st) != 0)
        S.needs_disc = 1;
    char *argv[16];
    int count;
    install_argv(argv, &count, "--download");
    mkdirs();
    char path[1200];
    snprintf(path, sizeof path, "%s/install.log", g_logs);
    if (S.log)
        fclose(S.log);
    S.log = fopen_regular(path, O_WRONLY | O_CREAT | O_TRUNC);

    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        start_failed();
        return;
    }
    // Made before the fork: between fork and exec only async-signal-safe
    // calls are allowed, and setenv allocates.
    static char PGROUP_VAR[] = "ORVL_PGROUP=1", UNBUFFERED_VAR[] = "PYTHONUNBUFFERED=1";
    static char *const VARS[] = {PGROUP_VAR, UNBUFFERED_VAR, nullptr};
    static char *CHILD_ENV[CHILD_ENV_MAX];
    child_env(CHILD_ENV, CHILD_ENV_MAX, VARS);
    // A tool that reads standard input sees its end, instead of being
    // stopped for reading the terminal from a background group.
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    char failure[1400];
    int at = snprintf(failure, sizeof failure, "@error ");
    // TRANSLATORS: the system's reason follows, in English.
    snprintf(failure + at, sizeof failure - at, _("cannot run %.1023s: "), argv[0]);
    // The build takes every core for many minutes: it runs below whatever
    // the player does meanwhile, unless told to take its full share.
    YIELDS = strcmp(env_or("ORVL_BUILD_NICE", "1"), "0") != 0;
    pid_t pid = spawn({argv, CHILD_ENV, null_in, p[1], p[1], true, failure, YIELDS});
    if (pid < 0) {
        close(p[0]);
        start_failed();
        return;
    }
    family_root(&JOB, pid);
    fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
    S.pid = pid;
    S.line_len = 0;
    S.fd = p[0];
    store_text(S.step_label, sizeof S.step_label, _("Starting"));
    S.state = ST_WORKING;
    S.cancelled = 0;
    S.detail[0] = '\0';
    S.step = 0;
    S.steps = 0;
    S.progress = -1.0;
    S.started = SDL_GetTicks();
    S.left[0] = '\0';
    snprintf(RECORD, sizeof RECORD, "%.1100s/build-times", g_home);
    est_start(RECORD, S.started);
}
