// What decides whether a frame is drawn: the values of the picture that
// look() takes.
#include "support.h"

#include "screens/screens.h"

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

// Builds the working screen from the same reset state each time (its start at 1000 ms, the default
// focus), applies the one change if any, and takes its look at the given time, so two results
// differ only by that change and the clock.
static Look working_look(void (*change)(), uint32_t now)
{
    reset_state();
    shot_fill("working");
    S.started = 1000;
    FOCUS = FOCUS_DEFAULT;
    if (change)
        change();
    Look l;
    look(&l, now);
    return l;
}

// Each case is held against the unchanged base: from a start of 1000, NOW is 99000 ms on and NOW +
// 999 is 99999 ms, both expected to give the base look, while NOW + 1000 must not; a progress step
// of 1/TRACK_W is one pixel of the bar.
TEST(Look, TellsWhatChangesTheWorkingScreen)
{
    offscreen();
    const uint32_t NOW = 100000;
    Look base = working_look(nullptr, NOW);
    struct Case {
        const char *what;
        void (*change)();
        uint32_t now;
        bool differs;
    } cases[] = {
        {"nothing", nullptr, NOW, false},
        {"the same clock second", nullptr, NOW + 999, false},
        {"the next clock second", nullptr, NOW + 1000, true},
        {"a fraction within the same pixel", [] { S.progress += 0.0001; }, NOW, false},
        {"the bar's next pixel", [] { S.progress += 1.0 / TRACK_W; }, NOW, true},
        {"the detail line", [] { snprintf(S.detail, sizeof S.detail, "[75/176] next"); }, NOW, true},
        {"the step label", [] { snprintf(S.step_label, sizeof S.step_label, "Linking"); }, NOW, true},
        {"the step number", [] { S.step = 6; }, NOW, true},
        {"the cancel", [] { S.cancelled = 1; }, NOW, true},
        {"the focus clamped as the row draws it", [] { FOCUS = 0; }, NOW, false},
        {"a message the screen does not show", [] { snprintf(S.message, sizeof S.message, "x"); }, NOW, false},
        {"the state", [] { S.state = ST_READY; }, NOW, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!same_look(working_look(c.change, c.now), base), c.differs) << c.what;
}

// Every frame presented, whole, in order: SDL's present is taken here and
// then called through.
static std::vector<std::string> PRESENTED;
// Defined in the test program, this takes the place of SDL's present: it copies the whole canvas
// as ARGB8888, four bytes a pixel and CANVAS_W * 4 a row, before handing over to the library's own
// function found through RTLD_NEXT.
extern "C" void SDL_RenderPresent(SDL_Renderer *r)
{
    static auto real = reinterpret_cast<void (*)(SDL_Renderer *)>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    std::string px(CANVAS_W * CANVAS_H * 4, '\0');
    SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, &px[0], CANVAS_W * 4);
    PRESENTED.push_back(px);
    real(r);
}

TEST(Look, PaceHoldsOutputBackButNotAtTheEndAndPresentsABurstsLastFrameAgain)
{
    offscreen();
    working_look(nullptr, 0);
    S.started = SDL_GetTicks();
    struct Step {
        const char *what;
        void (*change)();
        size_t presented;   // frames presented so far
        int due;            // the next frame is due within (0, due] ms; -1: none is; 0: not looked at
    } steps[] = {
        {"the first frame", [] { snprintf(S.detail, sizeof S.detail, "line 1"), redraw_soon(); }, 1, 0},
        {"the bar, by output alone: at the sweep's pace", [] { S.progress = 0.52; }, 1, (int)SWEEP_STEP_MS},
        {"a line held back for a reader", [] { S.progress = 0.42, snprintf(S.detail, sizeof S.detail, "line 2"); }, 1,
         0},
        {"the build's end: its newest line first, then the screen after; the second once more ~100 ms later",
         [] { S.state = ST_READY; }, 3, 100},
        {"the burst's last frame again", [] { SDL_Delay(wait_ms(-1)); }, 4, -1},
        {"the working screen with line 2", [] { S.state = ST_WORKING, redraw_soon(); }, 5, 0},
    };
    for (const Step &c : steps) {
        c.change();
        redraw();
        ASSERT_EQ(PRESENTED.size(), c.presented) << c.what;
        // due is the wait until the next frame, -1 when none is due; a step whose due is 0 is not
        // checked.
        int due = wait_ms(-1);
        if (c.due) {
            ASSERT_TRUE(c.due < 0 ? due == -1 : due > 0 && due <= c.due) << c.what << ": " << due;
        }
    }
    EXPECT_TRUE(PRESENTED[3] == PRESENTED[2]) << "the burst's last frame, again";
    EXPECT_TRUE(PRESENTED[1] == PRESENTED[4]) << "what the held-back frame showed";
    EXPECT_FALSE(PRESENTED[1] == PRESENTED[0]);
}
