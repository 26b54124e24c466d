// What a frame shows, reduced to the values that decide its pixels, so that
// the loop can tell whether the next frame would differ from the last one
// presented, and when time alone will change it.
#include "screens.h"

#include "../core/core.h"

#include <cstring>

// The rest of the field left zero for memcmp.
static void copy(char *to, size_t size, const char *from)
{
    memset(to, 0, size);
    copy_bytes(to, size, from, size);
}

void look(Look *l, uint32_t now)
{
    memset(l, 0, sizeof *l);
    int st = S.state;
    l->state = st;
    l->needs_disc = S.needs_disc;
    lay_out(st);
    l->focus = NB > 0 ? FOCUS : -1;
    SDL_GetRendererOutputSize(R, &l->w, &l->h);
    if (failure(st))
        copy(l->message, sizeof l->message, S.message);
    if (st == ST_WORKING)
        look_build(l, now);
}

void look_build(Look *l, uint32_t now)
{
    l->cancelled = S.cancelled;
    l->step = S.step;
    l->steps = S.steps;
    l->fill = S.progress >= 0 ? fill_width(S.progress) : -1;
    l->sweep = S.progress >= 0 ? -1 : (int)sweep_phase(now);
    l->clock = (now - S.started) / 1000u;
    copy(l->label, sizeof l->label, S.step_label);
    copy(l->detail, sizeof l->detail, S.detail);
    copy(l->left, sizeof l->left, S.left);
}

bool same_look(const Look &a, const Look &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

int look_next(uint32_t now)
{
    if (S.state != ST_WORKING)
        return -1;
    int clock = 1000 - (int)((now - S.started) % 1000u);
    if (S.progress >= 0)
        return clock;
    return SDL_min(clock, (int)(SWEEP_STEP_MS - now % SWEEP_STEP_MS));
}
