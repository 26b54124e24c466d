// The words of the screens, in the player's language: drawn by screens/,
// spoken by speech/ and told by access/, so that what is heard is what is
// shown.
#include "core.h"

const char *title_of(int st, int needs_disc)
{
    if (st == ST_SETUP || st == ST_UPDATE || st == ST_WORKING || st == ST_FAILED)
        return needs_disc ? _("Set up Orvandel") : _("Updating Orvandel");
    return "Orvandel";
}

const char *screen_text(int state)
{
    switch (state) {
    case ST_CHECKING:
        return _("Checking the game\u2026");
    case ST_SETUP:
        return _("The game is built on this computer, once, before its first run. It downloads "
                 "the game's disc image (337 MB), then builds the game from it.\n\nThat takes "
                 "10 to 20 minutes and about 4 GB of space.");
    case ST_UPDATE:
        return _("This version needs the game rebuilt, which takes a few minutes. Your parks and "
                 "saves are kept.");
    case ST_WORKING:
        return _("You can leave it running; it needs no help.");
    }
    return "";
}

void step_line(char *out, size_t size, int cancelled, int step, int steps, const char *label)
{
    if (cancelled)
        snprintf(out, size, "%s", _("Cancelling\u2026"));
    else if (steps)
        // TRANSLATORS: the step's label comes from the installer, untranslated.
        snprintf(out, size, _("Step %d of %d: %s"), step, steps, label);
    else
        snprintf(out, size, "%s", label);
}

void step_words(char *out, size_t size)
{
    step_line(out, size, S.cancelled, S.step, S.steps, S.step_label);
}

void ready_words(char *out, size_t size)
{
    snprintf(out, size, _("Ready to play. Version %s."), LAUNCHER_VERSION);
}

void logs_words(char *out, size_t size)
{
    snprintf(out, size, _("The logs are in %s"), g_logs);
}

// ---- the screen in sentences ----

// Appends a sentence, ending the one before with a full stop when it has none.
static void add(char *out, size_t size, const char *sentence)
{
    if (!sentence[0])
        return;
    size_t len = strlen(out);
    if (len > 0) {
        static const char *ends[] = {".", "!", "?", ":", "\u2026", "\u3002"};
        bool ended = false;
        for (const char *e : ends)
            ended |= len >= strlen(e) && strcmp(out + len - strlen(e), e) == 0;
        snprintf(out + len, size - len, "%s ", ended ? "" : ".");
        len = strlen(out);
    }
    store_text(out + len, size - len, sentence);
}

void percent_words(char *out, size_t size)
{
    // TRANSLATORS: the build's progress, spoken.
    snprintf(out, size, _("%d percent"), (int)(SDL_min(S.progress, 1.0) * 100));
}

static void elapsed(char *out, size_t size)
{
    unsigned t = (SDL_GetTicks() - S.started) / 1000;
    char minutes[64], seconds[64];
    snprintf(minutes, sizeof minutes, ngettext("%u minute", "%u minutes", t / 60), t / 60);
    snprintf(seconds, sizeof seconds, ngettext("%u second", "%u seconds", t % 60), t % 60);
    // TRANSLATORS: the time the build has taken so far: minutes, then seconds.
    snprintf(out, size, _("Time taken: %s %s"), minutes, seconds);
}

void screen_words(char *out, size_t size, bool full)
{
    char part[2048];
    out[0] = '\0';
    // A failure comes first: the title is the screen before's.
    if (full || !failure(S.state))
        add(out, size, title_of(S.state, S.needs_disc));
    switch (S.state) {
    case ST_WORKING:
        step_words(part, sizeof part);
        add(out, size, part);
        if (full && S.progress >= 0) {
            percent_words(part, sizeof part);
            add(out, size, part);
        }
        if (full) {
            elapsed(part, sizeof part);
            add(out, size, part);
            add(out, size, S.left);
        }
        if (full && S.detail[0]) {
            // TRANSLATORS: the build's latest output line, as it came.
            snprintf(part, sizeof part, _("Latest line: %s"), S.detail);
            add(out, size, part);
        }
        break;
    case ST_FAILED:
    case ST_CRASHED:
        add(out, size, S.message);
        logs_words(part, sizeof part);
        add(out, size, part);
        break;
    case ST_READY:
        ready_words(part, sizeof part);
        add(out, size, part);
        break;
    }
    add(out, size, screen_text(S.state));   // "" where the screen has no fixed text
}
