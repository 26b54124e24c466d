// Keys, pad buttons and the mouse on a row of buttons, and the actions they reach.
#include "support.h"

#include "installer/installer.h"
#include "screens/screens.h"

#include <iterator>

static SDL_Event key(SDL_Keycode sym, Uint16 mod = 0)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

static SDL_Event pad(Uint8 button)
{
    SDL_Event e = {};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = button;
    return e;
}

// The mouse moved to x on the row's line, or with a button released there.
static SDL_Event mouse(int x, Uint8 button = 0)
{
    SDL_Event e = {};
    if (!button) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = 500;
    } else {
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.x = x;
        e.button.y = 500;
    }
    return e;
}

// The ready screen with Quit, and a button whose action that screen does
// not offer: pressing it presses a button but does nothing.
static void ready_row()
{
    reset_state();
    S.state = ST_READY;
    NB = 2;
    B[0] = {"Quit", ACT_QUIT, 532, 488, 180, 64};
    B[1] = {"Cancel", ACT_CANCEL, 732, 488, 180, 64};
}

TEST(Input, HitIncludesLeftAndTopEdgesOnly)
{
    ready_row();
    struct {
        int x, y, want;
    } cases[] = {
        {532, 488, 0}, {711, 551, 0}, {712, 500, -1}, {731, 500, -1}, {732, 500, 1},
        {911, 551, 1}, {912, 500, -1}, {800, 552, -1}, {800, 487, -1}, {0, 0, -1},
    };
    for (auto c : cases)
        EXPECT_EQ(hit(c.x, c.y), c.want) << c.x << "," << c.y;
    NB = 0;
    EXPECT_EQ(hit(600, 500), -1);
}

// In turn, from Quit focused: where each event leaves the focus, whether it
// pressed a button, and whether the launcher is to end. The focus does not
// wrap; a press presses the focused button, the mouse's the one under it.
TEST(Input, FocusMovesAndPressesByKeysPadAndMouse)
{
    ready_row();
    FOCUS = 0;
    struct {
        SDL_Event e;
        int focus;
        bool pressed = false;
        int leave = 0;
    } steps[] = {
        {key(SDLK_LEFT), 0},
        {key(SDLK_TAB, KMOD_LSHIFT), 1},    // Shift+Tab moves forward like Tab
        {key(SDLK_RIGHT), 1},
        {key(SDLK_DOWN), 1},
        {key(SDLK_UP), 0},
        {pad(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 1}, {pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN), 1},
        {pad(SDL_CONTROLLER_BUTTON_DPAD_LEFT), 0}, {pad(SDL_CONTROLLER_BUTTON_DPAD_UP), 0},
        {key(SDLK_TAB), 1},
        {pad(SDL_CONTROLLER_BUTTON_X), 1},  // other buttons do nothing
        {key(SDLK_RETURN), 1, true}, {key(SDLK_SPACE), 1, true}, {key(SDLK_KP_ENTER), 1, true},
        {pad(SDL_CONTROLLER_BUTTON_A), 1, true}, {pad(SDL_CONTROLLER_BUTTON_START), 1, true},
        {key(SDLK_LEFT), 0},
        {key(SDLK_RETURN), 0, true, 1},
        {mouse(800), 1},
        {mouse(100), 1},                    // off every button: the focus stays
        {mouse(600, SDL_BUTTON_RIGHT), 1},
        {mouse(100, SDL_BUTTON_LEFT), 1},
        {mouse(600, SDL_BUTTON_LEFT), 0, true, 1},
        {mouse(800, SDL_BUTTON_LEFT), 1, true},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        bool pressed = false;
        EXPECT_EQ(handle(steps[i].e, &pressed), steps[i].leave) << i;
        EXPECT_EQ(FOCUS, steps[i].focus) << i;
        EXPECT_EQ(pressed, steps[i].pressed) << i;
    }
}

// Outside a build Escape and a close leave and B does nothing; with no row
// laid out yet a press presses nothing. (Escape during a build cancels it:
// the supervision tests press it under Xvfb.)
TEST(Input, EscapeAndCloseLeaveOutsideABuild)
{
    SDL_Event close = {};
    close.type = SDL_QUIT;
    for (int st : {ST_SETUP, ST_UPDATE, ST_FAILED, ST_READY, ST_CRASHED, ST_CHECKING}) {
        reset_state();
        S.state = st;
        FOCUS = 99;
        bool pressed = false;
        EXPECT_EQ(handle(key(SDLK_ESCAPE), &pressed), 1) << st;
        EXPECT_EQ(handle(close, &pressed), 1) << st;
        EXPECT_EQ(handle(pad(SDL_CONTROLLER_BUTTON_B), &pressed), 0) << st;
        EXPECT_EQ(handle(key(SDLK_RETURN), &pressed), 0) << st;
        EXPECT_EQ(handle(pad(SDL_CONTROLLER_BUTTON_A), &pressed), 0) << st;
        EXPECT_FALSE(pressed) << st;
    }
}

TEST(Input, ActIgnoresUnknownCodesAndActionsNotOnScreen)
{
    reset_state();
    S.state = ST_READY;
    EXPECT_EQ(act(0), 0);
    EXPECT_EQ(act(6), 0);
    EXPECT_EQ(act(-1), 0);
    EXPECT_EQ(act(ACT_QUIT), 1);
    // The ready screen offers no build: a stale "Download and Build" starts nothing.
    EXPECT_EQ(act(ACT_BUILD), 0);
    EXPECT_EQ(S.pid, 0);
    EXPECT_EQ(S.state, ST_READY);
    S.state = ST_WORKING;
    EXPECT_EQ(act(ACT_RETRY), 0);
    EXPECT_EQ(S.pid, 0);
}
