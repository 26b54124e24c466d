// The ground floor's helpers for children and the loop's wake-up, and one
// data folder however it is spelled.
#include "support.h"

#include "core/child.h"
#include "core/signals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


// Replacing and appending are the build's own tests; these are the edges.
TEST(Core, ChildEnvironmentReplacesNamesWholeAndAlwaysHoldsItsOwn)
{
    // ORVL_PGROUPS begins with ORVL_PGROUP, so a child_env that matched names by prefix would drop
    // it while setting ORVL_PGROUP=1; the loop below expects it exactly once.
    Env longer("ORVL_PGROUPS", "kept");
    static char PGROUP[] = "ORVL_PGROUP=1";
    char *const vars[] = {PGROUP, nullptr};
    char *env[4096];
    child_env(env, 4096, vars);
    int kept = 0;
    for (char **e = env; *e; e++)
        kept += strcmp(*e, "ORVL_PGROUPS=kept") == 0;
    EXPECT_EQ(kept, 1) << "a longer name is another variable";
    // With room for only three pointers, the given variable must still land at index 1 with the
    // null that ends the list at index 2.
    char *few[3];
    child_env(few, 3, vars);
    EXPECT_STREQ(few[1], "ORVL_PGROUP=1");
    EXPECT_EQ(few[2], nullptr);
}

// Counts the calls to three_asks; each case resets it to 0 before reading.
static int ASKED;
// True for the first three asks and false from the fourth, so a read that asks its caller whether
// to go on gives up while the script still sleeps.
static bool three_asks()
{
    return ++ASKED <= 3;
}

TEST(Core, ReadAnswerStopsAtItsEndTheByteTheDeadlineOrTheCaller)
{
    // until is the byte that ends the read (-1 for none), wait_ms the deadline past SDL_GetTicks,
    // and going_on is null when only the end, the byte, max or the deadline can stop it.
    struct Case {
        const char *script;
        size_t max;
        int until, wait_ms;
        bool (*going_on)();
        const char *want;
    } cases[] = {
        {"printf 'abc'", 64, -1, 5000, nullptr, "abc"},
        {"printf 'ab\\n'; sleep 2; printf 'cd'", 64, '\n', 5000, nullptr, "ab\n"},
        {"printf 'abcdef'", 4, -1, 5000, nullptr, "abcd"},
        {"printf 'a'; sleep 2; printf 'b'", 64, -1, 1000, nullptr, "a"},
        {"sleep 2; printf 'x'", 64, -1, 5000, three_asks, ""},
    };
    for (const Case &c : cases) {
        // argv takes non-const strings, so the shell's words and the script are copied into
        // writable arrays.
        static char SH[] = "/bin/sh", DASH_C[] = "-c";
        char script[256];
        snprintf(script, sizeof script, "%s", c.script);
        char *argv[] = {SH, DASH_C, script, nullptr};
        int fd;
        pid_t pid = spawn_answering(argv, nullptr, &fd);
        ASSERT_GT(pid, 0);
        ASKED = 0;
        // Holds the largest max of 64.
        char out[65];
        size_t n = read_answer(fd, out, c.max, SDL_GetTicks() + c.wait_ms, c.until, c.going_on);
        EXPECT_EQ(std::string(out, n), c.want) << c.script;
        close(fd);
        // Scripts still sleeping are killed and reaped so none outlives its case.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

static bool readable(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    // Retries a poll cut short by a signal, since this file raises signals; ms of 0 checks without
    // waiting.
    while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

TEST(Core, ChildrensEndsQuitSignalsAndOtherThreadsWakeTheLoop)
{
    supervise();
    ASSERT_GE(wake_fd(), 0);
    EXPECT_FALSE(readable(wake_fd(), 0));
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // The fork's child exits at once, and its end must make the wake descriptor readable within 5
    // s.
    EXPECT_TRUE(readable(wake_fd(), 5000)) << "a child's end";
    waitpid(child, nullptr, 0);
    // Drains the descriptor, after which a 0 ms poll must find nothing.
    woken();
    EXPECT_FALSE(readable(wake_fd(), 0)) << "emptied";
    pthread_t t;
    pthread_create(&t, nullptr, [](void *) -> void * { wake_loop(); return nullptr; }, nullptr);
    pthread_join(t, nullptr);
    EXPECT_TRUE(readable(wake_fd(), 0)) << "another thread";
    woken();
    // SIGTERM must be recorded in QUIT_SIGNAL and wake the loop as well.
    raise(SIGTERM);
    EXPECT_EQ(QUIT_SIGNAL, SIGTERM);
    EXPECT_TRUE(readable(wake_fd(), 0)) << "a quit signal";

    // A quit signal ends a blocked call; were it restarted, the read would
    // wait on until the helper's byte comes 2 s later.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t helper = fork();
    if (helper == 0) {
        SDL_Delay(100);
        kill(getppid(), SIGINT);
        SDL_Delay(2000);
        _exit(write(p[1], "x", 1) == 1 ? 0 : 1);
    }
    char c;
    errno = 0;
    EXPECT_EQ(read(p[0], &c, 1), -1);
    EXPECT_EQ(errno, EINTR);
    // The helper may still be sleeping before its write; it is killed and reaped.
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    close(p[0]);
    close(p[1]);
}

// Each case in a process of its own: a claimed folder stays claimed.
TEST(Core, OneDataFolderHoweverItIsSpelled)
{
    Scratch s;
    mkdir(s.path("real").c_str(), 0755);
    // link points at real, so paths through either name the same folder.
    symlink(s.path("real").c_str(), s.path("link").c_str());
    struct Case {
        const char *first, *second;
        bool same;
    } cases[] = {
        {"real/home", "link/home", true},           // not there yet, behind a link
        {"real/home", "real/x/../home", true},
        {"real/home", "real//home/", true},
        {"real/home", "real/other", false},
    };
    for (const Case &c : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            snprintf(g_home, sizeof g_home, "%s/%s", s.dir.c_str(), c.first);
            // Exit 2 marks a failed first claim, which matches neither expected status.
            if (claim_home() != 0)
                _exit(2);
            snprintf(g_home, sizeof g_home, "%s/%s", s.dir.c_str(), c.second);
            // The second claim's result is the exit status: 1 when both spellings name one folder,
            // 0 when they differ.
            _exit(claim_home());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), c.same ? 1 : 0) << c.first << " and " << c.second;
        // Both homes are removed so the next case starts with neither folder present.
        system(("rm -rf " + s.path("real/home") + " " + s.path("real/other")).c_str());
    }
}
