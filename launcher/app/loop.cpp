// Start-up, the main loop, input and the dispatch of actions.
#include "app.h"

#include "../access/access.h"
#include "../core/core.h"
#include "../core/family.h"
#include "../core/signals.h"
#include "../desktop/desktop.h"
#include "../game/game.h"
#include "../installer/installer.h"
#include "../screens/screens.h"
#include "../speech/speech.h"

#include <csignal>
#include <cstdlib>

constexpr int QUIT_GRACE_MS = 3000; // a build child's time to end after SIGTERM at quit

static int ARGC;            // the launcher's own arguments, passed on to the game
static char **ARGV;

int sdl_failed()
{
    fprintf(stderr, "launcher: %s\n", SDL_GetError());
    return 1;
}

int startup(bool shot)
{
    signal(SIGPIPE, SIG_IGN);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    // Without this SDL backs the software renderer's window with an OpenGL
    // texture: about 90 MiB and a slower start for byte-identical pixels.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The display's power saving is the desktop's: SDL would keep the
    // screen awake for as long as the window is open.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (start_video(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER, shot) != 0 || TTF_Init() != 0 || !open_window(shot))
        return sdl_failed();
    SDL_RenderSetLogicalSize(R, CANVAS_W, CANVAS_H);
    SDL_SetRenderDrawBlendMode(R, SDL_BLENDMODE_BLEND);
    F_TITLE = font(1, 36);
    F_BODY = font(0, 24);
    F_SMALL = font(0, 16);
    F_BUTTON = font(1, 24);
    if (!F_BODY)
        fputs(_("launcher: no DejaVu Sans font found; text will be missing\n"), stderr);
    return 0;
}

void keep_args(int argc, char **argv)
{
    ARGC = argc;
    ARGV = argv;
}

int act(int action)
{
    // A row drawn for an earlier state must not act on the new one:
    // a second "Download and Build" would start a second build child.
    if (action != ACT_QUIT && !offered(S.state, action))
        return 0;
    switch (action) {
    case ACT_PLAY:
        if (play(WIN, ARGC, ARGV, wl_token()) == 0)
            return 1;
        redraw_soon();      // back from the game: the window is drawn anew
        redraw();
        play_drawn(WIN);
        return 0;
    case ACT_BUILD:
    case ACT_RETRY:
        start_build();
        break;
    case ACT_CANCEL:
        cancel_build();
        break;
    case ACT_QUIT:
        return 1;
    }
    return 0;
}

// ---- input ----

enum Intent {
    NEXT,       // focus the next button
    PREVIOUS,   // focus the previous button
    PRESS,      // press the focused button
    BACK,       // cancel a running build, else leave
    CANCEL,     // cancel a running build, else nothing
    SPEAK,      // speak the whole screen again
};

struct Binding {
    Uint32 type;    // SDL_KEYDOWN or SDL_CONTROLLERBUTTONDOWN
    int code;       // the key code (modifiers are not looked at) or the controller button
    Intent intent;
};

static const Binding BINDINGS[] = {
    {SDL_KEYDOWN, SDLK_TAB, NEXT},
    {SDL_KEYDOWN, SDLK_RIGHT, NEXT},
    {SDL_KEYDOWN, SDLK_DOWN, NEXT},
    {SDL_KEYDOWN, SDLK_LEFT, PREVIOUS},
    {SDL_KEYDOWN, SDLK_UP, PREVIOUS},
    {SDL_KEYDOWN, SDLK_RETURN, PRESS},
    {SDL_KEYDOWN, SDLK_SPACE, PRESS},
    {SDL_KEYDOWN, SDLK_KP_ENTER, PRESS},
    {SDL_KEYDOWN, SDLK_ESCAPE, BACK},
    {SDL_KEYDOWN, SDLK_F5, SPEAK},     // bound by neither the desktops nor the screen readers
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A, PRESS},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_START, PRESS},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B, CANCEL},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_UP, PREVIOUS},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT, PREVIOUS},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN, NEXT},
    {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, NEXT},
};

// The button pressed, which takes the focus.
static int activate(int i, bool *activated)
{
    if (i < 0 || i >= NB)
        return 0;
    FOCUS = i;
    *activated = true;
    return act(B[i].action);
}

// Carries out an intent; the result is non-zero when the launcher is to end.
static int follow(Intent intent, bool *activated)
{
    switch (intent) {
    case NEXT:
        if (FOCUS < NB - 1)
            FOCUS++;
        return 0;
    case PREVIOUS:
        if (FOCUS > 0)
            FOCUS--;
        return 0;
    case PRESS:
        return activate(FOCUS, activated);
    case BACK:
    case CANCEL:
        if (S.state != ST_WORKING)
            return intent == BACK;
        cancel_build();
        return 0;
    case SPEAK:
        speech_repeat();
        access_repeat();
        return 0;
    }
    return 0;
}

int handle(const SDL_Event &e, bool *activated)
{
    switch (e.type) {
    case SDL_QUIT:
        if (S.state == ST_WORKING)
            cancel_build();
        return 1;
    case SDL_KEYDOWN:
    case SDL_CONTROLLERBUTTONDOWN: {
        int code = e.type == SDL_KEYDOWN ? e.key.keysym.sym : e.cbutton.button;
        // A held key repeats: it may go on moving the focus, but only a new
        // press presses, cancels or leaves.
        bool held = e.type == SDL_KEYDOWN && e.key.repeat;
        for (const Binding &b : BINDINGS)
            if (b.type == e.type && b.code == code && (!held || b.intent == NEXT || b.intent == PREVIOUS))
                return follow(b.intent, activated);
        return 0;
    }
    case SDL_MOUSEMOTION: {
        int i = hit(e.motion.x, e.motion.y);
        if (i >= 0)
            FOCUS = i;
        return 0;
    }
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT)
            return 0;
        return activate(hit(e.button.x, e.button.y), activated);
    case SDL_CONTROLLERDEVICEADDED:
        SDL_GameControllerOpen(e.cdevice.which);
        return 0;
    case SDL_CONTROLLERDEVICEREMOVED:
        // SDL keeps an unplugged controller's descriptor until it is closed.
        SDL_GameControllerClose(SDL_GameControllerFromInstanceID(e.cdevice.which));
        return 0;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            redraw_soon();
        }
        return 0;
    }
    return 0;
}

// An event, unless the screen reader hears it first.
static int heard(const SDL_Event &e, bool *activated)
{
    return access_key(e) ? 0 : handle(e, activated);
}

// ---- the loop ----

static bool where(const char *text, SDL_Rect *box)
{
    if (text)
        return text_box(text, box);
    *box = TRACK_BOX;
    return true;
}

// The build's output taken in, the frame drawn and the desktop told what
// the pass did to the build. Only output ends a build, so the rules that
// follow a build's end ask the state before it was taken in.
static void end_pass()
{
    static pid_t scoped;    // the build child last given to the service manager
    woken();
    int before = S.state;
    pump_build();       // every child that has ended is reaped here, the build's too
    if (S.state != before)
        FOCUS = FOCUS_DEFAULT;
    answer_peers();
    redraw();
    if (S.pid > 0 && S.pid != scoped && build_yields())
        desktop_scope(S.pid);
    scoped = S.pid;
    desktop_hold(S.pid > 0);
    desktop_progress(S.state == ST_WORKING, S.progress);
    // A cancelled build can pass through the failed state on its way out.
    if (before == ST_WORKING && !S.cancelled && (S.state == ST_READY || S.state == ST_FAILED))
        desktop_done(S.state == ST_READY ? _("Orvandel is ready to play") : S.message);
}

int run(int argc, char **argv)
{
    if (getenv("ORVL_GL_PROBE"))
        return gl_probe();
    keep_args(argc, argv);
    resolve_paths();
    language(nullptr);
    const char *shot_path = getenv("ORVL_LAUNCHER_SHOT");
    if (!shot_path) {
        if (claim_home())
            return 0;
        supervise();
        start_gl_probe();
    }
    if (startup(shot_path != nullptr))
        return 1;
    if (shot_path)
        return shot(shot_path);
    if (desktop_open(raise_window))
        glib_start();
    redraw();
    check_status(answer_peers);    // a second launcher started meanwhile is answered
    FOCUS = FOCUS_DEFAULT;

    SDL_Event e;
    int leave = 0;
    // SIGHUP, SIGINT and SIGTERM leave as the window's close button does,
    // whenever they came: a wait that took their wake-up has ended.
    while (!leave && !QUIT_SIGNAL) {
        bool activated = false;
        // A key the screen reader let through comes before what came after it.
        bool let = access_next(&e);
        if (let || wait_event(&e, wait_ms(build_due()))) {
            // An activation ends the batch: what is queued behind it meets
            // the row of the new state, laid out by this pass's redraw.
            leave = let ? handle(e, &activated) : heard(e, &activated);
            while (!leave && !activated && SDL_PollEvent(&e))
                leave = heard(e, &activated);
        }
        int pressed = access_pressed();     // through the accessibility tree
        if (!leave && !activated)
            leave = activate(pressed, &activated);
        end_pass();
        const Look &shown = presented();
        access_pass(desktop_accessibility(), shown.detail, shown.fill, activated, where);
        // One voice: the screen reader's, where it reads the tree.
        speech_on(desktop_screen_reader() && !access_reading());
        speech_pass(activated);
    }
    stop_build(QUIT_GRACE_MS);
    reap_children();
    speech_close();
    access_close();
    desktop_close();
    TTF_Quit();
    SDL_Quit();
    return 0;
}
