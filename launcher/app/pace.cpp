// When to draw. A frame is drawn and presented only when it would differ
// from the one last presented, or when the window asks to be drawn again
// (shown, uncovered, restored, resized, back from the game); an idle screen
// draws nothing. Between frames the loop may sleep until time alone changes
// the picture: the clock's next second, the sweep's next step, or the
// moment held-back output (a new detail line above all) may be shown.
#include "app.h"

#include "../core/core.h"
#include "../screens/screens.h"

#include <cstring>

// Output changes the detail line many times a second; it is shown at a
// pace a reader can follow, always the newest line.
constexpr Uint32 DETAIL_EVERY_MS = 250;
// Output is taken in as it comes; what it alone changes (the step, the bar,
// the lines) is drawn at most as often as the sweep moves.
constexpr Uint32 OUTPUT_EVERY_MS = SWEEP_STEP_MS;
// Under a compositing window manager the second of two presents close
// together can stay off the screen, the window holding it, until the next
// one: the last frame of a burst is presented once more a moment later.
constexpr Uint32 ECHO_MS = 100;

static Look SHOWN;          // what the last presented frame shows
static Look PASS;           // what this pass's frame shows, looked at once
static Uint32 PASS_AT;      // when
static bool STALE = true;   // the window needs drawing whatever it shows
static Uint32 DETAIL_AT;    // when a presented frame last brought a new detail line
static Uint32 PRESENTED_AT; // when the last frame was presented
static bool ECHO;           // it came close behind another: present it again at PRESENTED_AT + ECHO_MS

static void present(const Look &l, Uint32 now)
{
    draw_look(l);
    SDL_RenderPresent(R);
    if (strcmp(l.detail, SHOWN.detail) != 0)
        DETAIL_AT = now;
    SHOWN = l;
    STALE = false;
    ECHO = now - PRESENTED_AT < ECHO_MS;
    PRESENTED_AT = now;
}

// -1 while no echo is due.
static int echo_in(Uint32 now)
{
    return ECHO ? (int)SDL_max((Sint32)(ECHO_MS - (now - PRESENTED_AT)), 0) : -1;
}

// Whether l differs from what is shown in the detail line alone, or (not
// detail) in what output changes alone: not the clock, the sweep or the row.
static bool only(const Look &l, bool detail)
{
    Look m = l;
    memcpy(m.detail, SHOWN.detail, sizeof m.detail);
    if (!detail) {
        m.step = SHOWN.step;
        m.steps = SHOWN.steps;
        m.fill = SHOWN.fill;
        memcpy(m.label, SHOWN.label, sizeof m.label);
        memcpy(m.left, SHOWN.left, sizeof m.left);
    }
    return same_look(m, SHOWN);
}

// A build that ends, fails or is cancelled may have written lines that the
// pace held back: the working screen as it was shown, with the newest line,
// comes before the screen that follows.
static void last_line(Uint32 now)
{
    if (STALE || SHOWN.state != ST_WORKING || S.state == ST_WORKING || strcmp(SHOWN.detail, S.detail) == 0)
        return;
    Look l = SHOWN;
    look_build(&l, now);
    l.cancelled = SHOWN.cancelled;
    present(l, now);
}

// Milliseconds until l may be presented: 0 at once, -1 when it is shown.
static int present_in(const Look &l, Uint32 now)
{
    if (STALE)
        return 0;
    if (same_look(l, SHOWN))
        return -1;
    int due = only(l, false) ? (int)(OUTPUT_EVERY_MS - (now - PRESENTED_AT)) : 0;
    if (only(l, true))
        due = SDL_max(due, (int)(DETAIL_EVERY_MS - (now - DETAIL_AT)));
    return SDL_max(due, 0);
}

void redraw()
{
    Uint32 now = SDL_GetTicks();
    last_line(now);
    look(&PASS, now);
    PASS_AT = now;
    if (present_in(PASS, now) == 0)
        present(PASS, now);
    else if (echo_in(now) == 0)
        present(SHOWN, now);    // long enough after the last to end the burst
}

void redraw_soon()
{
    STALE = true;
}

// From the pass's look: nothing has changed S since, only time has passed.
// bound: -1 for none.
int wait_ms(int bound)
{
    Uint32 now = SDL_GetTicks();
    int next = look_next(PASS_AT);
    if (next >= 0)
        next = SDL_max(next - (int)(now - PASS_AT), 0);
    return sooner(sooner(present_in(PASS, now), next), sooner(echo_in(now), bound));
}

const Look &presented()
{
    return SHOWN;
}
