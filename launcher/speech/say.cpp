// What the launcher says, read from the shared records once a pass: a new
// screen whole, then the focused button; a focus move; the build's steps and,
// sparingly, its progress; a failure or a crash at once. The words are the
// screens' own, through the same catalogs.
#include "speech.h"

#include "../core/core.h"

#include <cstring>

constexpr Uint32 PROGRESS_EVERY_MS = 10000;  // a long build is not one long count
constexpr double PROGRESS_MOVED = 0.10;
constexpr int LINE = 2048;

static int SCREEN = -1;         // state whose screen was said; -1: none yet
static int FOCUSED = -1;        // button said last
static char STEP[256];          // step line said last
static char FAILURE[sizeof S.message];  // failure or crash said last
static double PROGRESS_SAID;    // fraction said last, or where the step began
static Uint32 PROGRESS_AT;      // SDL_GetTicks() of that
static bool AGAIN;              // the repeat key was pressed
static char LAST[LINE];         // the text said last, never said twice in a row

static void button(char *out, size_t size)
{
    out[0] = '\0';
    if (FOCUS >= 0 && FOCUS < NB)
        // TRANSLATORS: the focused button, spoken: its caption, then its place in the row.
        snprintf(out, size, _("%s, button, %d of %d"), B[FOCUS].label, FOCUS + 1, NB);
}

// again: the player asked, so a text said just before is said once more.
static void tell(int kind, const char *text, bool again)
{
    if (!text[0] || (!again && strcmp(text, LAST) == 0))
        return;
    snprintf(LAST, sizeof LAST, "%s", text);
    say(kind, text);
}

static void screen(bool full, bool again)
{
    char text[LINE];
    screen_words(text, sizeof text, full);
    say(SAY_CANCEL, "");
    tell(failure(S.state) && !full ? SAY_ALERT : SAY_SCREEN, text, again);
    button(text, sizeof text);
    tell(SAY_SCREEN, text, again);
    SCREEN = S.state;
    FOCUSED = FOCUS;
    step_words(STEP, sizeof STEP);
    snprintf(FAILURE, sizeof FAILURE, "%s", S.message);
    PROGRESS_SAID = SDL_max(S.progress, 0.0);
    PROGRESS_AT = SDL_GetTicks();
}

static void build_moved()
{
    char line[sizeof STEP];
    step_words(line, sizeof line);
    if (strcmp(line, STEP) != 0) {
        snprintf(STEP, sizeof STEP, "%s", line);
        tell(SAY_STEP, line, false);
        PROGRESS_SAID = SDL_max(S.progress, 0.0);
        PROGRESS_AT = SDL_GetTicks();
    }
    if (S.progress < 0 || S.cancelled)
        return;
    bool end = S.progress >= 1.0 && PROGRESS_SAID < 1.0;
    bool moved = SDL_fabs(S.progress - PROGRESS_SAID) >= PROGRESS_MOVED;
    if (!end && (!moved || SDL_GetTicks() - PROGRESS_AT < PROGRESS_EVERY_MS))
        return;
    PROGRESS_SAID = S.progress;
    PROGRESS_AT = SDL_GetTicks();
    percent_words(line, sizeof line);
    tell(SAY_PROGRESS, line, false);
}

void speech_pass(bool acted)
{
    if (!speaking())
        return;
    bool again = AGAIN;
    AGAIN = false;
    bool missed = say_missed();
    // A button that failed again ("Try Again", "Play Again") leaves the state
    // as it was: the player still hears what came of it, as when the server
    // was away while the failure was said.
    if (again || S.state != SCREEN || (failure(S.state) && (acted || missed || strcmp(S.message, FAILURE) != 0))) {
        screen(again, again || acted || missed);
        return;
    }
    if (FOCUS != FOCUSED) {
        FOCUSED = FOCUS;
        char line[LINE];
        button(line, sizeof line);
        say(SAY_CANCEL, "");
        tell(SAY_FOCUS, line, false);
    }
    if (S.state == ST_WORKING)
        build_moved();
}

void speech_repeat()
{
    AGAIN = speaking();
}

void say_afresh()
{
    SCREEN = -1;
    LAST[0] = '\0';
}
