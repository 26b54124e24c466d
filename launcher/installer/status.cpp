// The installer's command line, and the status query run once at start-up.
#include "installer.h"

#include "../core/child.h"
#include "../core/core.h"
#include "../core/family.h"
#include "../core/signals.h"

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

static char g_installer[1200];
static char g_vantrel[1200];

constexpr size_t STATUS_MAX = 4095;

// An installer that never answers would leave the checking screen up for ever.
int STATUS_TIMEOUT_MS = 60000;

void install_argv(char *argv[16], int *count, const char *mode)
{
    snprintf(g_installer, sizeof g_installer, "%s/src/orvl/tools/install/install.py", g_share);
    snprintf(g_vantrel, sizeof g_vantrel, "%s/src/vantrel", g_share);
    int n = 0;
    argv[n++] = g_python;
    argv[n++] = const_cast<char *>("-I");
    argv[n++] = g_installer;
    argv[n++] = const_cast<char *>("--dest");
    argv[n++] = g_home;
    argv[n++] = const_cast<char *>("--vantrel");
    argv[n++] = g_vantrel;
    static const char *const TOOLS[][2] = {{"ORVL_FFMPEG", "--ffmpeg"}, {"ORVL_VORBIS", "--vorbis"}};
    for (const auto &tool : TOOLS)
        if (const char *path = env_or(tool[0], nullptr)) {
            argv[n++] = const_cast<char *>(tool[1]);
            argv[n++] = const_cast<char *>(path);
        }
    argv[n++] = const_cast<char *>(mode);
    argv[n] = nullptr;
    *count = n;
}

static void status_failed()
{
    S.state = ST_FAILED;
    snprintf(S.message, sizeof S.message, _("The installer could not run (%.300s). Reinstalling the app may help."),
             g_python);
}

// A search for bytes, not a JSON parse: the keys must stand after the last "{".
void read_status(const char *out, size_t len)
{
    const char *brace = static_cast<const char *>(memrchr(out, '{', len));
    if (!brace) {
        status_failed();
        return;
    }
    size_t rest = len - (brace - out);
    static const char ready[] = "\"ready\": true", needs_disc[] = "\"needs_disc\": true";
    if (memmem(brace, rest, ready, sizeof ready - 1)) {
        S.state = ST_READY;
    } else if (memmem(brace, rest, needs_disc, sizeof needs_disc - 1)) {
        S.needs_disc = 1;
        S.state = ST_SETUP;
    } else {
        S.needs_disc = 0;
        S.state = ST_UPDATE;
    }
}

static Family QUERY;
static void (*MEANWHILE)();

// Once the installer has ended, its answer is what came within the grace:
// a process it left behind may hold the output for ever.
static bool query_going_on()
{
    reap_children();
    if (QUIT_SIGNAL || family_grace_left(&QUERY, OUTPUT_GRACE_MS) == 0)
        return false;
    if (MEANWHILE)
        MEANWHILE();
    return true;
}

void check_status(void (*meanwhile)())
{
    char *argv[16];
    int count;
    install_argv(argv, &count, "--status");
    int answer;
    pid_t pid = spawn_answering(argv, nullptr, &answer);
    if (pid < 0) {
        status_failed();
        return;
    }
    family_root(&QUERY, pid);
    MEANWHILE = meanwhile;
    char out[STATUS_MAX + 1];
    Uint32 begin = SDL_GetTicks();
    size_t len = read_answer(answer, out, STATUS_MAX, begin + STATUS_TIMEOUT_MS, -1, query_going_on);
    close(answer);
    // An installer that has closed its output may still be finishing.
    int left = STATUS_TIMEOUT_MS - (int)(SDL_GetTicks() - begin);
    bool ended = family_wait(&QUERY, left);
    int status = family_finish(&QUERY, ended ? LEFTOVER_GRACE_MS : 0, -1, nullptr);
    if (!ended || QUIT_SIGNAL || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        status_failed();
        return;
    }
    read_status(out, len);
}
