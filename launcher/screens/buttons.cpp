// The button row: each state's buttons laid out in B, drawn, and hit by a point.
#include "screens.h"

#include "../core/core.h"

#include <iterator>

constexpr int ROW_TOP = 488, ROW_H = 64;
constexpr int LABEL_MIN = 116, LABEL_PAD = 64, GAP = 20, RING = 4;

static const SDL_Color FACE_FOCUSED = {250, 248, 240, 255};
static const SDL_Color LABEL_FOCUSED = {20, 42, 26, 255};
static const SDL_Color FACE = {28, 58, 40, 210};

struct Row {                // a screen's buttons, left to right
    int count;
    const char *label[std::size(B)];    // untranslated literals; translated when laid out
    int action[std::size(B)];           // ACT_*
};

static const Row ROWS[] = {
    /* ST_CHECKING */ {0, {}, {}},
    /* ST_SETUP    */ {2, {N_("Quit"), N_("Download and Build")}, {ACT_QUIT, ACT_BUILD}},
    /* ST_UPDATE   */ {2, {N_("Quit"), N_("Build")}, {ACT_QUIT, ACT_BUILD}},
    /* ST_WORKING  */ {1, {N_("Cancel")}, {ACT_CANCEL}},
    /* ST_FAILED   */ {2, {N_("Quit"), N_("Try Again")}, {ACT_QUIT, ACT_RETRY}},
    /* ST_READY    */ {2, {N_("Quit"), N_("Play")}, {ACT_QUIT, ACT_PLAY}},
    /* ST_CRASHED  */ {2, {N_("Quit"), N_("Play Again")}, {ACT_QUIT, ACT_PLAY}},
};
static_assert(std::size(ROWS) == ST_CRASHED + 1, "a row for every state");

// A value no state has shows no row rather than act on one.
static const Row &row(int state)
{
    return state >= 0 && state < (int)std::size(ROWS) ? ROWS[state] : ROWS[ST_CHECKING];
}

bool offered(int state, int action)
{
    return among(action, row(state).action, row(state).count);
}

void lay_out(int state)
{
    const Row &r = row(state);
    int right = RIGHT_EDGE;
    for (int i = r.count - 1; i >= 0; i--) {
        const char *label = _(r.label[i]);
        int lw, lh;
        measure(F_BUTTON, label, &lw, &lh);
        int w = SDL_max(lw, LABEL_MIN) + LABEL_PAD;
        B[i] = {label, r.action[i], right - w, ROW_TOP, w, ROW_H};
        right -= w + GAP;
    }
    NB = r.count;
    // FOCUS_DEFAULT, or the focus of a longer row, becomes this row's last button.
    if (FOCUS >= NB && NB > 0)
        FOCUS = NB - 1;
}

void draw_buttons(int focus)
{
    for (int i = 0; i < NB; i++) {
        const Button &b = B[i];
        bool focused = i == focus;
        if (focused)
            fill({b.x - RING, b.y - RING, b.w + 2 * RING, b.h + 2 * RING}, AMBER);
        fill({b.x, b.y, b.w, b.h}, focused ? FACE_FOCUSED : FACE);
        int lw, lh;
        measure(F_BUTTON, b.label, &lw, &lh);
        text(F_BUTTON, b.x + (b.w - lw) / 2, b.y + (b.h - lh) / 2, 0, focused ? LABEL_FOCUSED : WHITE, "%s", b.label);
    }
}

int hit(int x, int y)
{
    for (int i = 0; i < NB; i++)
        if (x >= B[i].x && x < B[i].x + B[i].w && y >= B[i].y && y < B[i].y + B[i].h)
            return i;
    return -1;
}
