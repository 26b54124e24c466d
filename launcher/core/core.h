// The launcher's shared records, its paths and translations: what every
// folder of the program may use. Nothing here calls up into the rest.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <libintl.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The launcher's one id on the desktop: its desktop entry, AppStream
// component, icons, window class and Flatpak are all named so.
#define APP_ID "org.orvandel.launcher"

enum {
    ST_CHECKING,  // the status query has not finished
    ST_SETUP,     // never built: offer to download and build
    ST_UPDATE,    // built but outdated: offer to build again
    ST_WORKING,   // the download-and-build child runs
    ST_FAILED,    // the installer or the build failed; message says why
    ST_READY,     // ready to play
    ST_CRASHED,   // the game could not start or stopped unexpectedly
};

// The screens that show a message and where the logs are.
inline bool failure(int state)
{
    return state == ST_FAILED || state == ST_CRASHED;
}

enum { ACT_PLAY = 1, ACT_BUILD, ACT_CANCEL, ACT_RETRY, ACT_QUIT };

struct LauncherState {
    int32_t state;          // one of ST_*
    char message[512];      // failure or crash text
    char step_label[160];   // label of the current build step
    int32_t step;           // number of the current build step
    int32_t steps;          // total build steps; 0 shows the label alone
    double progress;        // fraction done; negative means indeterminate
    char detail[256];       // last ordinary output line of the build
    uint32_t started;       // SDL_GetTicks() at the build start
    pid_t pid;              // build child until it is reaped, else 0
    int32_t fd;             // non-blocking read end of its output while that is open, else -1
    char line[8192];        // output line being assembled
    size_t line_len;        // bytes held in line
    FILE *log;              // open install.log, or none
    int32_t cancelled;      // the user cancelled the running build
    int32_t needs_disc;     // set up from scratch rather than update
    char left[128];         // the time-left line of the working screen, or empty
};

struct Button {
    const char *label;      // static literal or its translation, never copied
    int32_t action;         // ACT_*
    int32_t x, y, w, h;     // face rectangle in logical pixels
};

constexpr LauncherState S_INITIAL = {
    ST_CHECKING, "", "", 0, 0, -1.0, "", 0, 0, -1, "", 0, nullptr, 0, 0, "",
};

// The launcher's own texts in the player's language (catalogs under po/);
// N_ marks a text in a table, translated where it is drawn.
#define _(s) gettext(s)
#define N_(s) s

constexpr int FOCUS_DEFAULT = 99;   // "the rightmost button", clamped by the layout

extern LauncherState S;
extern Button B[3];
extern int32_t NB;          // buttons of B in use
extern int32_t FOCUS;       // index of the focused button

extern char g_share[1024];  // read-only share tree holding the installer
extern char g_python[1024]; // interpreter that runs the installer
extern char g_home[1024];   // per-user data: build destination, game home
extern char g_logs[1100];   // g_home + "/logs"

extern SDL_Window *WIN;
extern SDL_Renderer *R;
extern TTF_Font *F_TITLE, *F_BODY, *F_SMALL, *F_BUTTON;

// paths.cpp
const char *env_or(const char *name, const char *fallback);
void resolve_paths();
void mkdir_all(const char *dir);        // dir and its missing parents; errors ignored
void mkdirs();                          // g_logs and its missing parents
// A file of the data or logs folder, opened (flags as open's, close-on-exec)
// without ever blocking and taken only when it is a regular file: a FIFO, a
// device or a directory there is a file that cannot be opened. -1 or null.
int open_regular(const char *path, int flags);
FILE *fopen_regular(const char *path, int flags);   // read when O_RDONLY, else write
void language(const char *catalogs);   // catalogs: null finds them beside the program
void program_dir(char *out, size_t size);   // the running program's folder, or ""

// words.cpp: the screens' words, shown and spoken
const char *title_of(int state, int needs_disc);
const char *screen_text(int state);     // the fixed text of a state's screen, or ""
void step_words(char *out, size_t size);    // the working screen's step line
void step_line(char *out, size_t size, int cancelled, int step, int steps, const char *label);  // the same, of these
void ready_words(char *out, size_t size);   // the ready screen's line, with the version
void logs_words(char *out, size_t size);    // where the logs are, under a failure
// S's screen in sentences: its title and text; full adds what changes by
// itself (progress, time taken, the time left, the latest line).
void screen_words(char *out, size_t size, bool full);
void percent_words(char *out, size_t size);    // the build's progress, spoken

// utf8.cpp
// "%.*s" without the formatter, safe between fork and exec: at most n bytes
// of from, never past its NUL nor size - 1, then a NUL. The bytes copied.
size_t copy_bytes(char *to, size_t size, const char *from, size_t n);
// Text from outside kept in a field of size bytes: what fits of from, cut at
// a whole character. Each text is cut once, here; its readers take it whole.
void store_text(char *field, size_t size, const char *from);
constexpr uint32_t REPLACEMENT = 0xfffd;
// The character at s (len bytes) as SDL2_ttf decodes UTF-8, and its length
// in *n: a broken sequence is one REPLACEMENT.
uint32_t utf8_next(const char *s, int len, int *n);
// How many of the len bytes of s end at a whole character: a sequence that
// the end cuts short is left out. A cut to max bytes is utf8_whole(s, max).
int utf8_whole(const char *s, int len);
// s as text to show or say, in at most size bytes with its NUL: valid UTF-8
// (a broken sequence one REPLACEMENT, one cut short at the end dropped),
// without escape sequences, control characters or DEL, cut at a whole
// character. fold: every run of white space one space, none at the ends
// (for speech); else line feeds stay and other white space is a space each.
void clean_text(char *out, size_t size, const char *s, bool fold);

// The earlier of two timeouts in milliseconds, where -1 is none.
inline int sooner(int a, int b)
{
    return a < 0 ? b : b < 0 ? a : SDL_min(a, b);
}

template <typename T>
bool among(T v, const T *set, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (set[i] == v)
            return true;
    return false;
}
