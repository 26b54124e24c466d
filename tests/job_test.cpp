// The status query and the build job against small stand-in installers.
#include "support.h"

#include "installer/installer.h"

#include <csignal>
#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct Job : ::testing::Test {
    Scratch s;
    void SetUp() override
    {
        reset_state();
        snprintf(g_home, sizeof g_home, "%s/home", s.dir.c_str());
        snprintf(g_logs, sizeof g_logs, "%s/logs", g_home);
        snprintf(g_share, sizeof g_share, "%s/share", s.dir.c_str());
    }
    void TearDown() override { reset_state(); }
    std::string log() { return read_file(std::string(g_logs) + "/install.log"); }
    // Starts a build with this installer body from the set-up screen.
    void build(const std::string &body, int from = ST_SETUP)
    {
        fake_installer(body);
        S.state = from;
        start_build();
    }
};

TEST_F(Job, StatusQueryOutcomes)
{
    struct {
        const char *body;
        int state;
    } cases[] = {
        // What each object says is the search's own test: here the query's ends.
        {"echo 'progress...'; echo '{\"ready\": true, \"needs_disc\": true}'", ST_READY},
        {"echo '{\"ready\": true}'; exit 1", ST_FAILED},
        {"exit 0", ST_FAILED},
        {"echo nothing here", ST_FAILED},
        {"echo '{\"ready\": true}' >&2; echo '{}'", ST_UPDATE},   // stderr is not read
        {"kill -9 $$", ST_FAILED},
        // Past 4095 bytes nothing is seen: the object starts beyond it.
        {"head -c 5000 /dev/zero | tr '\\0' x; echo '{\"ready\": true}'", ST_FAILED},
        {"head -c 4000 /dev/zero | tr '\\0' x; echo '{\"ready\": true}'", ST_READY},
        // Megabytes of output: the query ends, the writer finds the pipe closed.
        {"head -c 5000000 /dev/zero; echo '{\"ready\": true}'", ST_FAILED},
        // Never answers; closes its output but lingers: the same bound (without
        // it the test never ends).
        {"exec sleep 100000", ST_FAILED},
        {"exec >&-; sleep 100000", ST_FAILED},
    };
    int saved = STATUS_TIMEOUT_MS;
    STATUS_TIMEOUT_MS = 2000;
    for (auto c : cases) {
        reset_state();
        fake_installer(c.body);
        int fds = open_fds();
        check_status(nullptr);
        EXPECT_EQ(S.state, c.state) << c.body;
        EXPECT_EQ(open_fds(), fds) << c.body;
    }
    STATUS_TIMEOUT_MS = saved;
}

TEST_F(Job, StatusQueryFailureMessage)
{
    snprintf(g_python, sizeof g_python, "python3-not-a-path");
    check_status(nullptr);
    EXPECT_EQ(S.state, ST_FAILED);
    EXPECT_STREQ(S.message, "The installer could not run (python3-not-a-path). Reinstalling the app may help.");

    std::string longpath = "/" + std::string(400, 'p');
    snprintf(g_python, sizeof g_python, "%s", longpath.c_str());
    check_status(nullptr);
    EXPECT_EQ(std::string(S.message),
              "The installer could not run (" + longpath.substr(0, 300) + "). Reinstalling the app may help.");
}

TEST_F(Job, EndStates)
{
    // Older than every build below: their cleanups leave it alone.
    pid_t older = fork();
    if (older == 0) {
        pause();
        _exit(0);
    }
    SDL_Delay(20);  // a start time in clock ticks before the first build's
    struct {
        const char *body;       // the installer's shell code; null: an interpreter that cannot run
        int from;               // the screen the build starts from
        int needs_disc[2];      // before the start and after the end
        bool cancel;            // cancelled once the installer says "go"
        int state;
        const char *message;
        const char *log;        // the whole install.log; null: none can be made
    } cases[] = {
        // The first start makes the data folder (its logs are in it): from the
        // failed screen without one the disc is needed again, with one it is not.
        // A cancel counts even when the installer then exits 0.
        {"trap 'exit 0' TERM; echo go; sleep 60 & wait", ST_FAILED, {0, 1}, true, ST_SETUP, "before",
         "go\n"},
        {"trap 'exit 0' TERM; echo go; sleep 60 & wait", ST_FAILED, {0, 0}, true, ST_UPDATE, "before",
         "go\n"},
        {"echo '@step 1 2 Fetching'; printf 'a\\r\\nb'; echo ' [1/4]' >&2; echo '[2/4] x'; exit 0", ST_SETUP, {1, 0},
         false, ST_READY, "before", "@step 1 2 Fetching\na\r\nb [1/4]\n[2/4] x\n"},
        {"exit 2", ST_SETUP, {0, 0}, false, ST_FAILED, "The build stopped (exit 2). Its log has the details.", ""},
        {"kill -9 $$", ST_SETUP, {0, 0}, false, ST_FAILED, "The build stopped (signal 9). Its log has the details.", ""},
        {"echo '@error No space left.'; exit 1", ST_READY, {0, 0}, false, ST_FAILED, "No space left.",
         "@error No space left.\n"},
        {"echo '@error No space left.'; kill -15 $$", ST_SETUP, {0, 0}, false, ST_FAILED, "No space left.",
         "@error No space left.\n"},
        {"echo '@error Looked bad.'; exit 0", ST_SETUP, {0, 0}, false, ST_READY, "Looked bad.", "@error Looked bad.\n"},
        {"printf '@error unfinished'; exit 4", ST_SETUP, {0, 0}, false, ST_FAILED,
         "The build stopped (exit 4). Its log has the details.", "@error unfinished"},
        {nullptr, ST_SETUP, {0, 0}, false, ST_FAILED, "cannot run missing/python3: No such file or directory",
         "@error cannot run missing/python3: No such file or directory\n"},
        // Closes its output but runs on: ended once the wait for it runs out.
        {"echo '[1/2] half'; exec >&- 2>&-; exec sleep 60", ST_SETUP, {0, 0}, false, ST_FAILED,
         "The build stopped (signal 15). Its log has the details.", "[1/2] half\n"},
        // The logs folder is a plain file: the job runs and reports the same.
        {"echo '@error Broke.'; exit 1", ST_SETUP, {0, 0}, false, ST_FAILED, "Broke.", nullptr},
    };
    for (auto c : cases) {
        const char *what = c.body ? c.body : "no interpreter";
        reset_state();
        S.needs_disc = c.needs_disc[0];
        snprintf(S.message, sizeof S.message, "before");
        if (!c.log) {
            snprintf(g_logs, sizeof g_logs, "%s", s.path("blocked").c_str());
            write_file(g_logs, "not a folder");
        }
        fake_installer(c.body ? c.body : "");
        if (!c.body)
            snprintf(g_python, sizeof g_python, "missing/python3");
        int fds = open_fds();
        S.state = c.from;
        start_build();
        ASSERT_EQ(S.state, ST_WORKING) << what;
        EXPECT_STREQ(S.step_label, "Starting") << what;
        EXPECT_EQ(S.log == nullptr, c.log == nullptr) << what;
        pid_t pid = S.pid;
        ASSERT_GT(pid, 0) << what;
        if (c.cancel) {
            ASSERT_TRUE(eventually([] { pump_build(); return strcmp(S.detail, "go") == 0; }, 5000)) << what;
            cancel_build();
            EXPECT_EQ(S.state, ST_WORKING) << what;
        }
        ASSERT_TRUE(pump_until_done(10)) << what;
        EXPECT_EQ(S.state, c.state) << what;
        EXPECT_STREQ(S.message, c.message) << what;
        EXPECT_EQ(S.needs_disc, c.needs_disc[1]) << what;
        EXPECT_EQ(log(), c.log ? c.log : "") << what;
        EXPECT_EQ(S.pid, 0) << what;
        EXPECT_EQ(S.log, nullptr) << what;
        EXPECT_EQ(kill(pid, 0), -1) << what << ": reaped";
        EXPECT_EQ(open_fds(), fds) << what;
    }
    EXPECT_EQ(waitpid(older, nullptr, WNOHANG), 0) << "a process older than the builds was ended";
    kill(older, SIGKILL);
    waitpid(older, nullptr, 0);
}

TEST_F(Job, ChildEnvironmentAndDescriptors)
{
    setenv("ORVL_PGROUP", "0", 1);
    build("echo \"pg=$ORVL_PGROUP unbuf=$PYTHONUNBUFFERED\"; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo");
    unsetenv("ORVL_PGROUP");
    ASSERT_TRUE(pump_until_done(10));
    // Only the standard streams reach the child; 3 is the listing of ls itself.
    std::string out = log();
    EXPECT_NE(out.find("pg=1 unbuf=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n0 1 2 3 \n"), std::string::npos) << out;
}

TEST_F(Job, FloodingOutputLeavesEachPumpBounded)
{
    build("exec sleep 30");
    // Output that never runs dry: without a bound one pump would never return.
    close(S.fd);
    S.fd = open("/dev/zero", O_RDONLY | O_NONBLOCK);
    for (size_t i = 1; i <= 3; i++) {
        pump_build();
        EXPECT_EQ(log().size(), i << 20) << "a MiB a pump";
        EXPECT_EQ(S.state, ST_WORKING);
    }
    EXPECT_LE(S.line_len, 8191u);
    cancel_build();
    stop_build(1000);
    EXPECT_EQ(S.fd, -1);
}

TEST_F(Job, LogIsOnDiskAsReadEvenWhenTheLauncherIsKilled)
{
    std::string expected;
    for (int i = 0; i < 3000; i++)
        expected += "[" + std::to_string(i) + "/3000] line\n";
    write_file(s.path("out"), expected);
    fake_installer("echo $$ > " + s.path("pid") + "; cat " + s.path("out") + "; exec sleep 60");
    S.state = ST_SETUP;
    pid_t launcher = fork();
    if (launcher == 0) {
        start_build();
        for (;;) {
            pump_build();
            SDL_Delay(2);
        }
    }
    std::string path = std::string(g_logs) + "/install.log";
    eventually([&] { return read_file(path).size() >= expected.size(); }, 5000);
    kill(launcher, SIGKILL);
    waitpid(launcher, nullptr, 0);
    EXPECT_EQ(read_file(path), expected);
    kill(std::stoi(read_file(s.path("pid"))), SIGKILL);
}

TEST_F(Job, BuildAndWhatItStartsYieldUnlessToldNot)
{
    // The niceness and I/O priority of the shell that runs it.
    std::string report = "/usr/bin/python3 " SOURCE_DIR "/tests/e2e/e2e.py priority $$";
    std::string own = command(report);     // a shell of this process's own
    std::string lowered = std::to_string(std::min(getpriority(PRIO_PROCESS, 0) + 10, 19)) + " best-effort: prio 7\n";
    struct {
        const char *opt_out;
        std::string build;
    } cases[] = {
        {nullptr, lowered},
        {"1", lowered},
        {"", lowered},
        {"0", own},
    };
    write_file(s.path("report"), "#!/bin/sh\n" + report + "\n", 0755);
    for (auto &c : cases) {
        reset_state();
        Env opt("ORVL_BUILD_NICE", c.opt_out);
        build(report + "; " + s.path("report"));
        ASSERT_TRUE(pump_until_done(10));
        EXPECT_EQ(log(), c.build + c.build) << (c.opt_out ? c.opt_out : "unset");
    }
    reset_state();
    fake_installer("{ " + report + "; } > " + s.path("status") + "; echo '{\"ready\": true}'");
    check_status(nullptr);
    EXPECT_EQ(read_file(s.path("status")), own);
}
