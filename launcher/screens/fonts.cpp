// The faces: DejaVu Sans from ORVL_FONTS or the usual folders, else the font
// files named by fontconfig, the desktop's own font configuration (DejaVu
// Sans or the desktop's sans-serif); and a face for a character that DejaVu
// Sans lacks. Each face is kept with the file it came from, to be opened
// again at the output's scale.
#include "screens.h"

#include "../core/core.h"

#include <cstring>
#include <fontconfig/fontconfig.h>
#include <iterator>

// Loaded on the first question only: a launcher whose texts DejaVu Sans
// covers never reads the font configuration.
static FcConfig *CONFIG;

struct Face {               // a face start-up opened, and its copy at the output scale
    TTF_Font *base;         // at its point size: measures and lays out every text
    char path[1100];
    int index;
    int size;
    int bold;
    TTF_Font *scaled;       // the same face at dpi, opened when first drawn there
    unsigned dpi;
};
static Face FACES[4];

struct Fallback {           // a face fontconfig named for characters DejaVu Sans lacks
    char path[1024];
    int index;
    int bold;               // asked for the bold faces
    bool embolden;          // a regular face standing in for a bold one
    int size;
    unsigned dpi;
    TTF_Font *font;
    unsigned used;          // frame that last used it, for reuse of its slot
};
static Fallback FALLBACKS[16];

// Characters that no installed face has, so that they cost one question to
// fontconfig rather than one per frame: the character, and bit 31 for bold.
static uint32_t MISSING[64];
static int MISSING_NEXT;

// The best scalable face for DejaVu Sans, bold or not, that has cp (any
// face when cp is 0). embolden: the face is regular where bold was asked.
static bool find_font(int bold, uint32_t cp, char *path, size_t size, int *index, bool *embolden)
{
    if (!CONFIG && !(CONFIG = FcInitLoadConfigAndFonts()))
        return false;
    FcPattern *want = FcPatternCreate();
    if (!want)
        return false;
    FcPatternAddString(want, FC_FAMILY, (const FcChar8 *)"DejaVu Sans");
    FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(want, FC_SCALABLE, FcTrue);
    // The pattern holds a reference of its own to the character set.
    if (FcCharSet *chars = cp ? FcCharSetCreate() : nullptr) {
        FcCharSetAddChar(chars, cp);
        FcPatternAddCharSet(want, FC_CHARSET, chars);
        FcCharSetDestroy(chars);
    }
    FcConfigSubstitute(CONFIG, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result;
    FcFontSet *sorted = FcFontSort(CONFIG, want, FcFalse, nullptr, &result);
    bool found = false;
    for (int i = 0; sorted && i < sorted->nfont && !found; i++) {
        FcPattern *f = sorted->fonts[i];
        FcBool scalable = FcFalse;
        FcCharSet *has = nullptr;
        if (FcPatternGetBool(f, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
            continue;
        if (cp && (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, cp)))
            continue;
        FcPattern *ready = FcFontRenderPrepare(CONFIG, want, f);
        FcChar8 *file = nullptr;
        FcBool bolder = FcFalse;
        int at = 0;
        if (ready && FcPatternGetString(ready, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(ready, FC_INDEX, 0, &at);
            FcPatternGetBool(ready, FC_EMBOLDEN, 0, &bolder);
            found = snprintf(path, size, "%s", (const char *)file) < (int)size;
            *index = at;
            *embolden = bolder;
        }
        if (ready)
            FcPatternDestroy(ready);
    }
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(want);
    return found;
}

static void keep_face(TTF_Font *f, const char *path, int index, int size, int bold)
{
    for (Face &k : FACES) {
        if (k.base && k.base != f)
            continue;
        if (k.scaled)
            TTF_CloseFont(k.scaled);
        k = {f, "", index, size, bold, nullptr, 0};
        snprintf(k.path, sizeof k.path, "%s", path);
        return;
    }
}

TTF_Font *font(int bold, int size)
{
    const char *dirs[] = {env_or("ORVL_FONTS", "/usr/share/fonts/dejavu"), "/usr/share/fonts/dejavu",
                          "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/TTF",
                          "/usr/share/fonts/dejavu-sans-fonts"};
    const char *face = bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
    char path[1100];
    for (const char *d : dirs) {
        snprintf(path, sizeof path, "%s/%s", d, face);
        if (TTF_Font *f = TTF_OpenFont(path, size)) {
            keep_face(f, path, 0, size, bold);
            return f;
        }
    }
    int index = 0;
    bool embolden = false;
    if (!find_font(bold, 0, path, sizeof path, &index, &embolden))
        return nullptr;
    TTF_Font *f = TTF_OpenFontIndex(path, size, index);
    if (f) {
        if (embolden)
            TTF_SetFontStyle(f, TTF_STYLE_BOLD);
        keep_face(f, path, index, size, bold);
    }
    return f;
}

static Face *face_of(TTF_Font *f)
{
    for (Face &k : FACES)
        if (k.base == f)
            return &k;
    return nullptr;
}

TTF_Font *face_at(TTF_Font *base, unsigned dpi)
{
    Face *k = face_of(base);
    if (dpi == BASE_DPI || !k)
        return base;
    if (k->dpi != dpi) {
        if (k->scaled)
            TTF_CloseFont(k->scaled);
        k->scaled = TTF_OpenFontIndexDPI(k->path, k->size, k->index, dpi, dpi);
        k->dpi = dpi;
        if (k->scaled)
            TTF_SetFontStyle(k->scaled, TTF_GetFontStyle(base));
    }
    return k->scaled ? k->scaled : base;
}

// The slot of the fallback face (path, index) at size and dpi, opened when
// needed in a free slot or the one unused longest; -1 when none can be had.
static int open_fallback(const Fallback &want, unsigned dpi)
{
    int slot = -1;
    for (int i = 0; i < (int)std::size(FALLBACKS); i++) {
        Fallback &f = FALLBACKS[i];
        if (f.font && f.size == want.size && f.dpi == dpi && f.bold == want.bold && f.index == want.index &&
            strcmp(f.path, want.path) == 0) {
            f.used = FRAME;
            return i;
        }
        if (f.used != FRAME && (slot < 0 || f.used < FALLBACKS[slot].used))
            slot = i;
    }
    if (slot < 0)
        return -1;
    Fallback &f = FALLBACKS[slot];
    if (f.font)
        TTF_CloseFont(f.font);
    f = want;
    f.dpi = dpi;
    f.used = FRAME;
    f.font = TTF_OpenFontIndexDPI(f.path, f.size, f.index, dpi, dpi);
    if (f.font && f.embolden)
        TTF_SetFontStyle(f.font, TTF_STYLE_BOLD);
    return f.font ? slot : -1;
}

int fallback(TTF_Font *base, uint32_t cp)
{
    const Face *k = face_of(base);
    if (!k)
        return -1;      // a face whose file is unknown draws all its characters
    for (int i = 0; i < (int)std::size(FALLBACKS); i++) {
        Fallback &f = FALLBACKS[i];
        if (f.font && f.dpi == BASE_DPI && f.size == k->size && f.bold == k->bold &&
            TTF_GlyphIsProvided32(f.font, cp)) {
            f.used = FRAME;
            return i;
        }
    }
    uint32_t key = cp | (k->bold ? 1u << 31 : 0);
    if (among(key, MISSING, std::size(MISSING)))
        return -1;
    Fallback want = {};
    want.size = k->size;
    want.bold = k->bold;
    bool found = find_font(k->bold, cp, want.path, sizeof want.path, &want.index, &want.embolden);
    int slot = found ? open_fallback(want, BASE_DPI) : -1;
    if (slot < 0) {
        MISSING[MISSING_NEXT] = key;
        MISSING_NEXT = (MISSING_NEXT + 1) % (int)std::size(MISSING);
    }
    return slot;
}

TTF_Font *run_face(TTF_Font *base, int face, unsigned dpi)
{
    if (face < 0)
        return face_at(base, dpi);
    if (dpi == BASE_DPI)
        return FALLBACKS[face].font;
    int at = open_fallback(FALLBACKS[face], dpi);
    return at >= 0 ? FALLBACKS[at].font : face_at(base, dpi);
}
