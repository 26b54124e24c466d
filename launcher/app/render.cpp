// The window's renderer. Where OpenGL is itself drawn in software (Mesa's
// rasterisers: virtual machines, remote desktops, computers without a GPU),
// SDL's own software renderer draws the same pixels for a fraction of the
// CPU and memory; a real GPU keeps the accelerated renderer.
//
// Merely opening OpenGL costs a software rasteriser more memory than the
// whole launcher needs, and it is never given back: so the program asks a
// copy of itself, started with ORVL_GL_PROBE=1 while it opens its own
// window, which OpenGL the accelerated renderer would get.
#include "app.h"

#include "../core/core.h"
#include "../core/child.h"
#include "../core/family.h"
#include "../screens/screens.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

constexpr unsigned GL_RENDERER_NAME = 0x1F01;  // glGetString's GL_RENDERER

static bool software_gl(const char *name)
{
    static const char *const RASTERISERS[] = {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"};
    for (const char *r : RASTERISERS)
        if (strstr(name, r))
            return true;
    return false;
}

// GL_RENDERER of R's OpenGL context, current since R was made; empty when R
// does not draw with OpenGL.
static void gl_name(char *out, size_t size)
{
    out[0] = '\0';
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(R, &info) != 0 || strncmp(info.name, "opengl", 6) != 0)
        return;
    using GetString = const unsigned char *(*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char *name = get ? get(GL_RENDERER_NAME) : nullptr;
    if (name)
        snprintf(out, size, "%.127s", reinterpret_cast<const char *>(name));
}

constexpr int PROBE_MS = 5000;  // an answer later than this is not waited for

static Family PROBE;
static int PROBE_FD = -1;

static bool user_driver()
{
    const char *asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return asked && asked[0];
}

int gl_probe()
{
    if (start_video(SDL_INIT_VIDEO, false) != 0)
        return 1;
    SDL_Window *w = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    R = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
    char name[128];
    gl_name(name, sizeof name);
    printf("%s\n", name);
    fflush(stdout);
    return 0;
}

void start_gl_probe()
{
    if (user_driver())
        return;
    // No session bus for the copy: libdbus would start one that outlives it.
    static char PROBE_VAR[] = "ORVL_GL_PROBE=1", NO_BUS_VAR[] = "DBUS_SESSION_BUS_ADDRESS=disabled:";
    static char *const VARS[] = {PROBE_VAR, NO_BUS_VAR, nullptr};
    static char *ENV[CHILD_ENV_MAX];
    static char SELF[] = "/proc/self/exe";
    static char *ARGV[] = {SELF, nullptr};
    child_env(ENV, CHILD_ENV_MAX, VARS);
    family_root(&PROBE, spawn_answering(ARGV, ENV, &PROBE_FD));
}

// The probe's answer, a line: the OpenGL that renderer -1 gets, empty when
// none. The probe is ended once it has answered or taken too long.
static bool probe_answer(char *name, size_t size)
{
    if (PROBE_FD < 0)
        return false;
    size_t len = read_answer(PROBE_FD, name, size - 1, SDL_GetTicks() + PROBE_MS, '\n', nullptr);
    close(PROBE_FD);
    PROBE_FD = -1;
    if (PROBE.root > 0)
        kill(PROBE.root, SIGKILL);
    family_reap(&PROBE);
    char *nl = static_cast<char *>(memchr(name, '\n', len));
    if (!nl)
        return false;
    *nl = '\0';
    return true;
}

// The icon the desktop entry names, for the taskbars and switchers that
// show a window's own: beside the program in a build folder, else where the
// install rules put it (beside, not in, the icon theme, which holds PNG and
// SVG alone).
static void window_icon()
{
    static const char *const PLACES[] = {"%s/" APP_ID ".bmp", "%s/../share/launcher/" APP_ID ".bmp"};
    char dir[1024], path[1200];
    program_dir(dir, sizeof dir);
    for (const char *place : PLACES) {
        snprintf(path, sizeof path, place, dir);
        if (SDL_Surface *icon = SDL_LoadBMP(path)) {
            SDL_SetWindowIcon(WIN, icon);
            SDL_FreeSurface(icon);
            return;
        }
    }
}

// R for WIN. A driver the user names is obeyed as SDL obeys it; screenshot
// mode draws in software; else the probe's answer decides, and without one
// the accelerated renderer is asked itself which OpenGL it got.
static void choose_renderer(bool shot, bool probed, char *gl, size_t size)
{
    if (!shot && !(probed && software_gl(gl))) {
        R = SDL_CreateRenderer(WIN, -1, SDL_RENDERER_PRESENTVSYNC);
        if (R && !probed && !user_driver() && (gl_name(gl, size), software_gl(gl))) {
            drop_kept();
            SDL_DestroyRenderer(R);
            R = nullptr;
        }
    }
    if (!R)
        R = SDL_CreateRenderer(WIN, -1, SDL_RENDERER_SOFTWARE);
    if (!R && !shot)
        R = SDL_CreateRenderer(WIN, -1, SDL_RENDERER_PRESENTVSYNC);
}

bool open_window(bool shot)
{
    // Asked before the window is made, so that it opens ready to be drawn.
    char gl[128] = "";
    bool probed = !shot && probe_answer(gl, sizeof gl);
    // Shown once it has its icon and its renderer: a window manager reads
    // the icon when it maps a window, and OpenGL may make the window anew.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    WIN = SDL_CreateWindow("Orvandel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, CANVAS_W, CANVAS_H, flags);
    if (!WIN)
        return false;
    window_icon();
    choose_renderer(shot, probed, gl, sizeof gl);
    if (R && !shot)
        SDL_ShowWindow(WIN);
    return R != nullptr;
}

// A window that SDL or the window manager hid, minimised or left behind
// another: every way back to the player's eyes in one.
void raise_window()
{
    if (SDL_GetWindowFlags(WIN) & SDL_WINDOW_MINIMIZED)
        SDL_RestoreWindow(WIN);
    SDL_ShowWindow(WIN);
    SDL_RaiseWindow(WIN);
}
