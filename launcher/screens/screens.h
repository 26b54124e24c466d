// Everything that reaches the screen: text, the button row, and one frame per state.
#pragma once

#include "../core/core.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <cstddef>
#include <cstdint>

constexpr SDL_Color DIM = {185, 208, 190, 255};
constexpr SDL_Color SOFT = {230, 242, 232, 255};
constexpr SDL_Color WHITE = {255, 255, 255, 255};
constexpr SDL_Color AMBER = {245, 178, 42, 255};

constexpr int CANVAS_W = 960, CANVAS_H = 600;
constexpr int MARGIN = 48;
constexpr int RIGHT_EDGE = 912;
constexpr int CROP_EDGE = 920;
constexpr int TRACK_Y = 160, TRACK_W = 864, TRACK_H = 14;
constexpr SDL_Rect TRACK_BOX = {MARGIN, TRACK_Y, TRACK_W, TRACK_H};   // the bar's
constexpr int SWEEP_W = 216, SWEEP_PERIOD = 1080;
constexpr uint32_t SWEEP_STEP_MS = 50;  // the sweep's frame period
constexpr uint32_t SWEEP_MS_PER_PX = 4;
constexpr float NUDGE = 1 / 64.0f;      // lands the renderer's truncation on the intended output pixel

// text.cpp
extern unsigned FRAME;      // counts frames: what one draws is kept through it
void measure(TTF_Font *face, const char *s, int *w, int *h);   // 0 and 0 when it cannot
void text(TTF_Font *face, int x, int y, int wrap, SDL_Color colour, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
// s as text() rasterises it at dpi (72: the canvas's own size); runs: line by
// line and run by run even where SDL2_ttf alone could draw it.
SDL_Surface *rasterise(TTF_Font *face, const char *s, int wrap, SDL_Color colour, unsigned dpi, bool runs, int *top);
void text_frame_end();                          // drops the kept texts this frame did not draw
void text_drop(bool destroy);                   // forgets every kept text, destroyed if still R's
bool text_box(const char *s, SDL_Rect *box);    // where the last frame drew s; false: it did not

// fonts.cpp
constexpr unsigned BASE_DPI = 72;       // SDL2_ttf's own: a face opened at its point size
TTF_Font *font(int bold, int size);     // DejaVu Sans at size, or null
TTF_Font *face_at(TTF_Font *base, unsigned dpi);   // font()'s face at dpi; base when it cannot be had
int fallback(TTF_Font *base, uint32_t cp);  // the slot of a face that has cp, for base's text; or -1
TTF_Font *run_face(TTF_Font *base, int slot, unsigned dpi);    // that slot's face (-1: base's) at dpi

// buttons.cpp
bool offered(int state, int action);    // the state's row carries that action
void lay_out(int state);        // B and NB: the state's row; FOCUS brought into it
void draw_buttons(int focus);   // B's row, that button focused (-1: none)
int hit(int x, int y);          // the button of B at a logical point, or -1

// look.cpp
struct Look {               // what decides a frame's pixels; zero where not shown
    int32_t state, needs_disc, cancelled;
    int32_t focus;          // the focused button as the row draws it, or -1
    int32_t w, h;           // the renderer's output size
    int32_t step, steps;
    int32_t fill;           // filled width of the bar, or -1 for the sweep
    int32_t sweep;          // the sweep's phase, or -1
    uint32_t clock;         // the elapsed clock's second
    // S's texts: as large as S's fields, so that two different lines never compare equal
    char label[sizeof LauncherState::step_label], detail[sizeof LauncherState::detail];
    char message[sizeof LauncherState::message], left[sizeof LauncherState::left];
};
void look(Look *l, uint32_t now);      // what S's frame shows at SDL_GetTicks() now; its row laid out
void look_build(Look *l, uint32_t now);    // only the working screen's part of it, from S
bool same_look(const Look &a, const Look &b);
int look_next(uint32_t now);           // ms until time alone changes the picture, or -1

// draw.cpp
void fill(SDL_Rect r, SDL_Color c);
int fill_width(double progress);
uint32_t sweep_phase(uint32_t now);    // where the sweep stands at SDL_GetTicks() now, moved in whole steps
void draw_look(const Look &l);         // the frame l describes, with the row B holds (l.state's)
void draw();                           // S's frame now, its row laid out
void drop_kept();                      // what is kept on R (gradient, texts), before R ends
