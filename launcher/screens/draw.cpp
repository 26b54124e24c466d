// One whole frame for the current state.
#include "screens.h"

#include "../core/core.h"

#include <cmath>

constexpr int BODY_Y = 112, DETAIL_Y = 196, LOGS_Y = 222, FOOTER_Y = 510;
constexpr int WRAP = 864;
constexpr size_t TEXT_LINE = 1024;   // as text() formats
constexpr int BAND_H = 4;
constexpr double FILL_MAX = CANVAS_W;   // a fill past the canvas shows nothing more

static const SDL_Color TRACK = {14, 34, 22, 255};
static const SDL_Color TOP = {18, 44, 30, 255}, MIDDLE = {56, 72, 38, 255}, BOTTOM = {14, 30, 18, 255};

// An empty rectangle draws nothing (SDL's software renderer would widen it
// to a pixel). Scaled, each edge is rounded to an output pixel once, as
// text() places its letters, so that abutting rectangles meet and every
// renderer covers the same pixels whatever its own rounding.
void fill(SDL_Rect r, SDL_Color c)
{
    if (r.w <= 0 || r.h <= 0)
        return;
    SDL_SetRenderDrawColor(R, c.r, c.g, c.b, c.a);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(R, &sx, &sy);
    if (sx == 1 && sy == 1) {
        SDL_RenderFillRect(R, &r);
        return;
    }
    int left = (int)lroundf(r.x * sx), right = (int)lroundf((r.x + r.w) * sx);
    int top = (int)lroundf(r.y * sy), bottom = (int)lroundf((r.y + r.h) * sy);
    if (left >= right || top >= bottom)
        return;
    SDL_FRect f = {(left + NUDGE) / sx, (top + NUDGE) / sy, (right - left + NUDGE) / sx, (bottom - top + NUDGE) / sy};
    SDL_RenderFillRectF(R, &f);
}

static Uint8 channel(Uint8 top, Uint8 middle, Uint8 bottom, double t)
{
    double v = t < 0.5 ? top + (middle - top) * (2 * t) : middle + (bottom - middle) * (2 * (t - 0.5));
    return (Uint8)v;
}

static SDL_Color band_colour(int y)
{
    double t = y / 600.0;
    return {channel(TOP.r, MIDDLE.r, BOTTOM.r, t), channel(TOP.g, MIDDLE.g, BOTTOM.g, t),
            channel(TOP.b, MIDDLE.b, BOTTOM.b, t), 255};
}

// Values above 1 draw past the end of the track, as a count line can ask for;
// the bound keeps the conversion to int defined for any value.
int fill_width(double progress)
{
    return (int)SDL_min(progress * TRACK_W, FILL_MAX);
}

uint32_t sweep_phase(uint32_t now)
{
    return now / SWEEP_STEP_MS * SWEEP_STEP_MS / SWEEP_MS_PER_PX % SWEEP_PERIOD;
}

static void working(const Look &l)
{
    char step[TEXT_LINE];
    step_line(step, sizeof step, l.cancelled, l.step, l.steps, l.label);
    text(F_BODY, MARGIN, BODY_Y, 0, WHITE, "%s", step);

    char clock[32];     // minutes and seconds, the minutes not reduced to hours
    snprintf(clock, sizeof clock, "%u:%02u", l.clock / 60u, l.clock % 60u);
    int w, h;
    measure(F_BODY, clock, &w, &h);
    text(F_BODY, RIGHT_EDGE - w, BODY_Y, 0, DIM, "%s", clock);

    fill(TRACK_BOX, TRACK);
    if (l.fill >= 0) {
        fill({MARGIN, TRACK_Y, l.fill, TRACK_H}, AMBER);
    } else {
        // The sweep ends at its phase, cut to the track; an empty one draws nothing.
        int left = SDL_max(l.sweep - SWEEP_W, 0), right = SDL_min(l.sweep, TRACK_W);
        fill({MARGIN + left, TRACK_Y, right - left, TRACK_H}, AMBER);
    }

    text(F_SMALL, MARGIN, DETAIL_Y, 0, DIM, "%s", l.detail);
    if (l.left[0])
        text(F_SMALL, MARGIN, LOGS_Y, 0, DIM, "%s", l.left);
    text(F_SMALL, MARGIN, FOOTER_Y, 0, DIM, "%s", screen_text(ST_WORKING));
}

// The gradient is the same in every frame of an output size. The first
// frame of a size fills its bands, each edge rounded to an output pixel
// once (fill()); from the second on it is copied one to one from a texture
// computed in output pixels, each output row the colour of the canvas row
// under its centre. Either way no renderer's rounding of 150 scaled bands
// can leave a seam, and a frame alone, as screenshot mode draws, costs no
// more than its bands.
static struct {
    SDL_Texture *kept;      // the gradient at the output's scale, or none
    int w, h;               // its size: the canvas in output pixels
} GRADIENT;
static SDL_Renderer *KEPT_ON;   // what frames keep (the gradient, the texts) was made on it

static SDL_Texture *gradient(int w, int h, float sy)
{
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s)
        return nullptr;
    for (int y = 0; y < h; y++) {
        int row = SDL_min((int)((y + 0.5f) / sy), CANVAS_H - 1);
        SDL_Color c = band_colour(row - row % BAND_H);
        SDL_Rect line = {0, y, w, 1};
        SDL_FillRect(s, &line, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
    }
    SDL_Texture *t = SDL_CreateTextureFromSurface(R, s);
    SDL_FreeSurface(s);
    if (t)
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    return t;
}

static void background()
{
    auto &g = GRADIENT;
    float sx = 1, sy = 1;
    SDL_RenderGetScale(R, &sx, &sy);
    int w = (int)(CANVAS_W * sx), h = (int)(CANVAS_H * sy);
    if (w != g.w || h != g.h) {
        if (g.kept)
            SDL_DestroyTexture(g.kept);
        g = {nullptr, w, h};
    } else if (!g.kept && w > 0 && h > 0) {
        g.kept = gradient(w, h, sy);
    }
    if (!g.kept) {
        for (int y = 0; y < CANVAS_H; y += BAND_H)
            fill({0, y, CANVAS_W, BAND_H}, band_colour(y));
        return;
    }
    SDL_FRect dst = {0, 0, (w + NUDGE) / sx, (h + NUDGE) / sy};
    SDL_RenderCopyF(R, g.kept, nullptr, &dst);
}

// A renderer's textures end with it: what was kept on another is forgotten.
void drop_kept()
{
    if (KEPT_ON == R && GRADIENT.kept)
        SDL_DestroyTexture(GRADIENT.kept);
    GRADIENT = {};
    text_drop(KEPT_ON == R);
    KEPT_ON = R;
}

// SDL's logical size letterboxes and scales the canvas: what it leaves of
// the output, and any row its rounding skips, would keep an earlier frame's
// pixels. A gradient kept for this size already covers the whole output.
static void clear_output()
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(R, &w, &h);
    if (GRADIENT.kept && w == GRADIENT.w && h == GRADIENT.h)
        return;
    SDL_Color c = band_colour(CANVAS_H - 1);
    SDL_SetRenderDrawColor(R, c.r, c.g, c.b, 255);
    SDL_RenderClear(R);
}

void draw_look(const Look &l)
{
    if (KEPT_ON != R)
        drop_kept();
    clear_output();
    background();

    int st = l.state;
    text(F_TITLE, MARGIN, MARGIN, 0, WHITE, "%s", title_of(st, l.needs_disc));

    switch (st) {
    case ST_CHECKING:
        text(F_BODY, MARGIN, BODY_Y, 0, SOFT, "%s", screen_text(st));
        break;
    case ST_SETUP:
    case ST_UPDATE:
        text(F_BODY, MARGIN, BODY_Y, WRAP, SOFT, "%s", screen_text(st));
        break;
    case ST_WORKING:
        working(l);
        break;
    case ST_FAILED:
    case ST_CRASHED: {
        text(F_BODY, MARGIN, BODY_Y, WRAP, WHITE, "%s", l.message);
        char logs[TEXT_LINE];
        logs_words(logs, sizeof logs);
        text(F_SMALL, MARGIN, LOGS_Y, WRAP, DIM, "%s", logs);
        break;
    }
    case ST_READY: {
        char ready[TEXT_LINE];
        ready_words(ready, sizeof ready);
        text(F_BODY, MARGIN, BODY_Y, 0, SOFT, "%s", ready);
        break;
    }
    }
    draw_buttons(l.focus);
    text_frame_end();
}

void draw()
{
    Look l;
    look(&l, SDL_GetTicks());
    draw_look(l);
}
