// Text: every string on every screen reaches the renderer through text().
// It is laid out in the 960x600 canvas with the faces start-up opened, and
// rasterised at the renderer's real output scale, so that a larger window
// shows crisp letters rather than stretched ones. A character that DejaVu
// Sans lacks is drawn from a face that fontconfig names, run by run within
// the line. What a frame draws is kept as a texture until a frame no longer
// draws it, so an unchanged frame rasterises nothing.
#include "screens.h"

#include "../core/core.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>

constexpr int TEXT_MAX = 1024;      // the formatting buffer
constexpr int RUNS_MAX = 256;       // a text of more draws the rest in its last run's face
constexpr int LINES_MAX = 64;

unsigned FRAME = 1;

// ---- runs: the pieces of a text that one face draws ----

struct Run {
    int start, len;         // bytes of the text
    int face;               // fallback slot at the base size, or -1 for the base face
};

struct Line {
    int start, len;
};

// Splits s into runs by the face that has each character: the base face
// wherever it has it. Returns the number of runs; *covered when the base
// face draws all of s.
static int split(TTF_Font *base, const char *s, int len, Run *runs, bool *covered)
{
    int n = 0;
    *covered = true;
    for (int at = 0, step; at < len; at += step) {
        uint32_t c = utf8_next(s + at, len - at, &step);
        int face = -1;
        // Control characters and what the face has stay with it.
        if (c >= 0x20 && c != 0x7f && !TTF_GlyphIsProvided32(base, c))
            face = fallback(base, c);
        if (face >= 0)
            *covered = false;
        if (n > 0 && (runs[n - 1].face == face || n == RUNS_MAX)) {
            runs[n - 1].len += step;
            continue;
        }
        runs[n++] = {at, step, face};
    }
    return n;
}

// The bytes of run r on line l: false when it has none there.
static bool within(const Run &r, const Line &l, int *start, int *len)
{
    *start = SDL_max(r.start, l.start);
    *len = SDL_min(r.start + r.len, l.start + l.len) - *start;
    return *len > 0;
}

// A NUL-terminated copy of bytes for SDL2_ttf, which takes no length.
static const char *piece(char out[TEXT_MAX], const char *s, int len)
{
    copy_bytes(out, TEXT_MAX, s, utf8_whole(s, SDL_min(len, TEXT_MAX - 1)));
    return out;
}

static int run_width(TTF_Font *f, const char *s, int len)
{
    char buf[TEXT_MAX];
    int w, h;
    return TTF_SizeUTF8(f, piece(buf, s, len), &w, &h) == 0 ? w : 0;
}

void measure(TTF_Font *face, const char *s, int *w, int *h)
{
    *w = *h = 0;
    if (!face)
        return;
    Run runs[RUNS_MAX];
    bool covered;
    int n = split(face, s, (int)strlen(s), runs, &covered);
    if (covered) {
        if (TTF_SizeUTF8(face, s, w, h) != 0)
            *w = *h = 0;
        return;
    }
    for (int i = 0; i < n; i++)
        *w += run_width(run_face(face, runs[i].face, BASE_DPI), s + runs[i].start, runs[i].len);
    *h = TTF_FontHeight(face);
}

// ---- wrapping ----

// Ideographs, kana and Hangul take a line break after any of them, except
// after an opening bracket and before the punctuation that closes a phrase.
static bool wide(uint32_t c)
{
    return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xff00 && c <= 0xffef) || (c >= 0x20000 && c <= 0x3ffff);
}

static const uint32_t OPENING[] = {0xff08, 0x300c, 0x300e, 0x3010, 0x3008, 0x300a};
static const uint32_t CLOSING[] = {0x3001, 0x3002, 0xff0c, 0xff0e, 0xff1a, 0xff1b, 0xff01, 0xff1f,
                                   0xff09, 0x300d, 0x300f, 0x3011, 0x3009, 0x300b, 0x30fc, 0x2026};

// How many characters of s from at, up to its first newline, fit in wrap
// pixels when drawn run by run.
static int fit_runs(TTF_Font *base, const char *s, int at, int len, const Run *runs, int n, int wrap)
{
    Line line = {at, 0};
    while (at + line.len < len && s[at + line.len] != '\n')
        line.len++;
    int used = 0, count = 0;
    char buf[TEXT_MAX];
    for (int i = 0, start, bytes; i < n; i++) {
        if (!within(runs[i], line, &start, &bytes))
            continue;
        TTF_Font *f = run_face(base, runs[i].face, BASE_DPI);
        const char *r = piece(buf, s + start, bytes);
        int extent = 0, chars = 0;
        if (TTF_MeasureUTF8(f, r, wrap - used, &extent, &chars) != 0)
            break;
        count += chars;
        int all = 0;
        for (int k = 0, step; k < bytes; k += step, all++)
            utf8_next(r + k, bytes - k, &step);
        if (chars < all)
            return SDL_max(count, 1);
        used += run_width(f, s + start, bytes);
    }
    return count + 1;   // the whole line fits: it ends at its newline, as it would in SDL2_ttf
}

// Breaks s into lines no wider than wrap. Text that the base face covers is
// broken exactly as SDL2_ttf breaks it (at the last blank or newline before
// the width runs out, else within the word), so that a text keeps its lines
// at every scale; text drawn in runs also breaks after wide characters.
static int wrap_lines(TTF_Font *base, const char *s, int len, const Run *runs, int nr, bool covered, int wrap,
                      Line *lines)
{
    int n = 0;
    for (int at = 0; at < len && n < LINES_MAX;) {
        int fits = 0, extent;
        if (!covered)
            fits = fit_runs(base, s, at, len, runs, nr, wrap);
        else if (TTF_MeasureUTF8(base, s + at, wrap, &extent, &fits) != 0)
            fits = 0;
        int p = at, count = 0, save = -1;
        while (p < len) {
            int step;
            uint32_t c = utf8_next(s + p, len - p, &step);
            p += step;
            if (c == 0xfeff)
                continue;
            count++;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                save = p;
                if (c == '\n' || c == '\r')
                    break;
            } else if (!covered && wide(c) && !among(c, OPENING, std::size(OPENING)) && p < len) {
                int next_step;
                if (!among(utf8_next(s + p, len - p, &next_step), CLOSING, std::size(CLOSING)))
                    save = p;
            }
            if (count == fits)
                break;
        }
        if (save >= 0 && p < len)
            p = save;
        lines[n++] = {at, p - at};
        at = p;
    }
    for (int i = 0; i < n; i++)
        while (lines[i].len > 0 && strchr(" \r\n", s[lines[i].start + lines[i].len - 1]))
            lines[i].len--;
    return n;
}

// ---- rasterising ----

// Lays a run's pixels (ARGB, all of the text's colour) into the text's
// surface at (x, y): a pixel alone keeps its value exactly; where runs meet,
// their coverages add up as blending would.
static void lay(SDL_Surface *part, SDL_Surface *out, int x, int y)
{
    for (int r = SDL_max(0, -y); r < part->h && y + r < out->h; r++) {
        const uint32_t *src = (const uint32_t *)((const char *)part->pixels + r * part->pitch);
        uint32_t *dst = (uint32_t *)((char *)out->pixels + (y + r) * out->pitch);
        for (int c = SDL_max(0, -x); c < part->w && x + c < out->w; c++) {
            uint32_t sa = src[c] >> 24, da = dst[x + c] >> 24;
            if (sa == 0)
                continue;
            uint32_t a = da == 0 ? sa : sa + da - (sa * da + 127) / 255;
            dst[x + c] = a << 24 | (src[c] & 0xffffff);
        }
    }
}

// The lines of s drawn run by run into one surface at dpi; *top is where its
// first row stands against y, in output pixels (a fallback face may reach
// above the base face's line).
static SDL_Surface *compose(TTF_Font *base, const char *s, int len, const Run *runs, int n, bool covered, int wrap,
                            SDL_Color colour, unsigned dpi, int *top)
{
    Line lines[LINES_MAX] = {{0, len}};
    int nl = wrap ? wrap_lines(base, s, len, runs, n, covered, wrap, lines) : 1;
    TTF_Font *body = face_at(base, dpi);
    double scale = dpi / (double)BASE_DPI;
    int skip = TTF_FontLineSkip(base);
    int ascent = TTF_FontAscent(body);
    char buf[TEXT_MAX];

    // First the extent, then the drawing: each run's surface is made once.
    int width = 0, up = 0, down = 0;
    for (int i = 0; i < nl; i++) {
        int x = 0, y = (int)lround(i * skip * scale);
        down = SDL_max(down, y + TTF_FontHeight(body));
        for (int r = 0, at, bytes; r < n; r++) {
            if (!within(runs[r], lines[i], &at, &bytes))
                continue;
            TTF_Font *f = run_face(base, runs[r].face, dpi);
            x += run_width(f, s + at, bytes);
            int dy = y + ascent - TTF_FontAscent(f);
            up = SDL_min(up, dy);
            down = SDL_max(down, dy + TTF_FontHeight(f));
        }
        width = SDL_max(width, x);
    }
    if (width == 0)
        return nullptr;
    SDL_Surface *out = SDL_CreateRGBSurfaceWithFormat(0, width, down - up, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out)
        return nullptr;
    SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, colour.r, colour.g, colour.b, 0));
    for (int i = 0; i < nl; i++) {
        int x = 0, y = (int)lround(i * skip * scale);
        for (int r = 0, at, bytes; r < n; r++) {
            if (!within(runs[r], lines[i], &at, &bytes))
                continue;
            TTF_Font *f = run_face(base, runs[r].face, dpi);
            const char *run = piece(buf, s + at, bytes);
            SDL_Surface *part = TTF_RenderUTF8_Blended(f, run, colour);
            if (!part)
                continue;
            if (part->format->format == SDL_PIXELFORMAT_ARGB8888)
                lay(part, out, x, y + ascent - TTF_FontAscent(f) - up);
            x += part->w;
            SDL_FreeSurface(part);
        }
    }
    *top = up;
    return out;
}

// s rendered at dpi: by SDL2_ttf alone where the base face covers it and
// its own wrapping serves, so that such text keeps exactly its pixels.
SDL_Surface *rasterise(TTF_Font *face, const char *s, int wrap, SDL_Color colour, unsigned dpi, bool runs,
                       int *top)
{
    int len = (int)strlen(s);
    Run parts[RUNS_MAX];
    bool covered;
    int n = split(face, s, len, parts, &covered);
    *top = 0;
    if (covered && !runs && (dpi == BASE_DPI || !wrap)) {
        TTF_Font *f = face_at(face, dpi);
        return wrap ? TTF_RenderUTF8_Blended_Wrapped(f, s, colour, (Uint32)wrap) : TTF_RenderUTF8_Blended(f, s, colour);
    }
    return compose(face, s, len, parts, n, covered, wrap, colour, dpi, top);
}

// ---- kept textures ----

struct Kept {               // a text rasterised for an earlier frame
    SDL_Texture *t;
    int w, h, top;          // its size and the offset of its first row, in output pixels
    TTF_Font *face;
    unsigned dpi;
    SDL_Color colour;
    int wrap;
    unsigned frame;         // the last frame that drew it
    SDL_Rect box;           // where it drew it on the canvas, uncropped
    char s[TEXT_MAX];
};
static Kept KEPT[16];       // a frame draws at most seven texts

static bool same(const Kept &k, TTF_Font *face, unsigned dpi, SDL_Color c, int wrap, const char *s)
{
    return k.t && k.face == face && k.dpi == dpi && k.wrap == wrap && memcmp(&k.colour, &c, sizeof c) == 0 &&
           strcmp(k.s, s) == 0;
}

// 72 while the output is not larger than the canvas; else the dpi at which
// a face has as many output pixels as its size has logical ones.
static unsigned output_dpi(float *scale)
{
    float sx = 1, sy = 1;
    SDL_RenderGetScale(R, &sx, &sy);
    *scale = SDL_min(sx, sy);
    return *scale <= 1 ? BASE_DPI : (unsigned)lround(BASE_DPI * *scale);
}

// Draws a kept texture with its top-left at (x, y) of the canvas. At the
// base dpi the rectangles are those of a frame drawn at 960x600; above it,
// the texture's pixels meet the output's one for one, and the logical
// rectangle is nudged by a fraction of a pixel so that the renderer's
// rounding lands on the intended output pixel.
static void place(const Kept &k, int x, int y, float scale)
{
    SDL_Rect src = {0, 0, k.w, k.h};
    if (k.dpi == BASE_DPI) {
        SDL_Rect dst = {x, y + k.top, k.w, k.h};
        int room = CROP_EDGE - x;
        if (!k.wrap && room < k.w)
            src.w = dst.w = room;
        SDL_RenderCopy(R, k.t, &src, &dst);
        return;
    }
    int px = (int)lroundf(x * scale), py = (int)lroundf(y * scale) + k.top;
    int room = (int)lroundf(CROP_EDGE * scale) - px;
    if (!k.wrap && room < k.w)
        src.w = room;
    if (src.w <= 0)
        return;
    SDL_FRect dst = {(px + NUDGE) / scale, (py + NUDGE) / scale, (src.w + NUDGE) / scale, (k.h + NUDGE) / scale};
    SDL_RenderCopyF(R, k.t, &src, &dst);
}

void text(TTF_Font *face, int x, int y, int wrap, SDL_Color colour, const char *format, ...)
{
    char raw[TEXT_MAX], buf[TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(raw, sizeof raw, format, ap);
    va_end(ap);
    // Text from outside may hold what SDL2_ttf draws as boxes (controls,
    // escapes) or a character cut short, which it draws as a replacement.
    clean_text(buf, sizeof buf, raw, false);
    if (!face || !buf[0])
        return;
    float scale;
    unsigned dpi = output_dpi(&scale);
    if (dpi != BASE_DPI && face_at(face, dpi) == face)
        dpi = BASE_DPI;     // no copy of the face at that size: drawn stretched
    Kept *k = nullptr, *free_slot = nullptr;
    for (Kept &e : KEPT) {
        if (same(e, face, dpi, colour, wrap, buf))
            k = &e;
        else if (!e.t && !free_slot)
            free_slot = &e;
    }
    Kept once = {};
    if (!k) {
        k = free_slot ? free_slot : &once;
        int top;
        SDL_Surface *s = rasterise(face, buf, wrap, colour, dpi, false, &top);
        if (!s)
            return;
        *k = {SDL_CreateTextureFromSurface(R, s), s->w, s->h, top, face, dpi, colour, wrap, 0, {}, ""};
        SDL_FreeSurface(s);
        if (!k->t)
            return;
        memcpy(k->s, buf, strlen(buf) + 1);
    }
    k->frame = FRAME;
    float per = dpi == BASE_DPI ? 1 : scale;
    k->box = {x, y + (int)floorf(k->top / per), (int)ceilf(k->w / per), (int)ceilf(k->h / per)};
    place(*k, x, y, scale);
    if (k == &once)
        SDL_DestroyTexture(once.t);
}

void text_drop(bool destroy)
{
    for (Kept &k : KEPT)
        if (k.t && destroy)
            SDL_DestroyTexture(k.t);
    memset(KEPT, 0, sizeof KEPT);
}

void text_frame_end()
{
    for (Kept &k : KEPT)
        if (k.t && k.frame != FRAME) {
            SDL_DestroyTexture(k.t);
            k.t = nullptr;
        }
    FRAME++;
}

bool text_box(const char *s, SDL_Rect *box)
{
    char buf[TEXT_MAX];
    clean_text(buf, sizeof buf, s, false);
    for (const Kept &k : KEPT)
        if (buf[0] && k.t && k.frame == FRAME - 1 && strcmp(k.s, buf) == 0) {
            *box = k.box;
            return true;
        }
    return false;
}
