// Frames as the launcher draws them: exact numbers where the layout fixes
// them, presence and place where a font rasterises.
#include "support.h"

#include "screens/screens.h"

#include <algorithm>
#include <string>
#include <vector>

constexpr uint32_t AMBER_PX = 0xfff5b22a, CREAM_PX = 0xfffaf8f0, TRACK_PX = 0xff0e2216;

// The translucent face (28, 58, 40, alpha 210) blended over the background at y.
static uint32_t face_over_band(int y)
{
    const int face[] = {28, 58, 40};
    uint32_t px = 0xff000000;
    for (int c = 0, shift = 16; c < 3; c++, shift -= 8)
        px |= (uint32_t)((face[c] * 210 + (gradient_px(y) >> shift & 255) * (255 - 210)) / 255) << shift;
    return px;
}

// Both ways of drawing the background, bands and then the kept gradient.
TEST(Screens, BackgroundBands)
{
    offscreen();
    reset_state();
    S.state = ST_READY;
    drop_kept();
    for (int frame = 0; frame < 2; frame++) {
        draw();
        int off = 0;
        for (int y = 0; y < CANVAS_H; y++)
            off += pixel(2, y) != gradient_px(y) || pixel(957, y) != gradient_px(y);
        EXPECT_EQ(off, 0) << frame;
        struct {
            int y;
            uint32_t want;
        } named[] = {{0, 0xff122c1e}, {300, 0xff384826}, {500, 0xff1b2c18}, {596, 0xff0e1e12}};
        for (auto c : named)
            EXPECT_EQ(pixel(2, c.y + 3), c.want) << c.y;
    }
}

// The working screen's numbers as drawn: the clock that the elapsed time
// makes, and on the track (48 to 912) amber where the bar or the sweep
// stands, the track's colour elsewhere; a fill above 1 goes on past the
// track, bounded, never an overflowing conversion.
TEST(Screens, WorkingScreenClockBarAndSweep)
{
    offscreen();
    struct {
        double progress;    // -1: the sweep at phase
        uint32_t phase;
        uint32_t elapsed;   // ms
        const char *clock;
        int from, to;       // amber on the track's row, in canvas x; empty when equal
    } cases[] = {
        {0.42, 0, 754000, "12:34", 48, 410}, {1.0, 0, 59999, "0:59", 48, 912}, {0.0, 0, 4503000, "75:03", 0, 0},
        {1.05, 0, 0, "0:00", 48, 955}, {4294967295.0, 0, 4294967295u, "71582:47", 48, 960},
        {1e300, 0, 1000, "0:01", 48, 960}, {-1, 0, 2000, "0:02", 0, 0}, {-1, 100, 3000, "0:03", 48, 148},
        {-1, 500, 4000, "0:04", 332, 548}, {-1, 1000, 5000, "0:05", 832, 912}, {-1, 1079, 6000, "0:06", 911, 912},
        {-1, 1080, 7000, "0:07", 0, 0},
    };
    for (auto c : cases) {
        reset_state();
        shot_fill("working");
        S.progress = c.progress;
        S.started = 0;
        Look l;
        look(&l, c.elapsed);
        if (c.progress < 0)
            l.sweep = (int32_t)c.phase;
        drop_kept();
        RECORD.clear();
        draw_look(l);
        EXPECT_NE(std::find(RECORD.texts.begin(), RECORD.texts.end(), c.clock), RECORD.texts.end()) << c.clock;
        for (int y : {160, 166, 173})
            for (int x = 40; x < CANVAS_W; x++) {
                uint32_t want = x >= c.from && x < c.to ? AMBER_PX : x >= 48 && x < 912 ? TRACK_PX : gradient_px(y);
                EXPECT_EQ(pixel(x, y), want) << c.progress << " " << c.phase << " at " << x << "," << y;
            }
    }
}

// Each state's row (none while checking), from its last button to its
// first: right-aligned at 912, 20 apart, each face max(label width, 116) + 64 wide, 64 high at 488,
// and its label measuring 0 without a button font. The focused button
// (FOCUS brought into the row) has a ring of 4 around a cream face; the
// others' faces show the background through them.
TEST(Screens, RowsRingsAndFacesForEveryState)
{
    offscreen();
    struct {
        int state;
        const char *labels[2];
        int actions[2];
    } cases[] = {
        {ST_CHECKING, {}, {}},
        {ST_SETUP, {"Quit", "Download and Build"}, {ACT_QUIT, ACT_BUILD}},
        {ST_UPDATE, {"Quit", "Build"}, {ACT_QUIT, ACT_BUILD}},
        {ST_WORKING, {"Cancel"}, {ACT_CANCEL}},
        {ST_FAILED, {"Quit", "Try Again"}, {ACT_QUIT, ACT_RETRY}},
        {ST_READY, {"Quit", "Play"}, {ACT_QUIT, ACT_PLAY}},
        {ST_CRASHED, {"Quit", "Play Again"}, {ACT_QUIT, ACT_PLAY}},
    };
    TTF_Font *font = F_BUTTON;
    for (TTF_Font *f : {font, (TTF_Font *)nullptr})
        for (int focus : {FOCUS_DEFAULT, 0})
            for (auto c : cases) {
                reset_state();
                F_BUTTON = f;
                S.state = c.state;
                FOCUS = focus;
                NB = 2;     // the row before
                draw();
                F_BUTTON = font;
                int nb = !c.labels[0] ? 0 : !c.labels[1] ? 1 : 2;
                ASSERT_EQ(NB, nb) << c.state;
                EXPECT_EQ(FOCUS, nb ? SDL_min(focus, nb - 1) : focus) << c.state;
                if (!nb) {
                    EXPECT_EQ(pixel(820, 520), gradient_px(520));     // where "Play" would stand
                }
                for (int i = nb - 1, right = 912; i >= 0; i--) {
                    int w = 0, h;
                    if (f)
                        TTF_SizeUTF8(f, c.labels[i], &w, &h);
                    w = SDL_max(w, 116) + 64;
                    SDL_Rect want = {right - w, 488, w, 64}, got = {B[i].x, B[i].y, B[i].w, B[i].h};
                    right -= w + 20;
                    std::string what = std::to_string(c.state) + " " + c.labels[i] + (f ? "" : " without a font");
                    EXPECT_TRUE(SDL_RectEquals(&got, &want)) << what << ": " << got.x << "," << got.w;
                    EXPECT_EQ(B[i].action, c.actions[i]) << what;
                    EXPECT_STREQ(B[i].label, c.labels[i]);
                    if (i == FOCUS) {
                        EXPECT_EQ(pixel(want.x - 4, want.y - 4), AMBER_PX) << what;
                        EXPECT_EQ(pixel(want.x + want.w + 3, want.y + want.h + 3), AMBER_PX) << what;
                        EXPECT_EQ(pixel(want.x - 1, want.y + 30), AMBER_PX) << what;
                        EXPECT_NE(pixel(want.x - 5, want.y + 30), AMBER_PX) << what;
                        EXPECT_EQ(pixel(want.x + 2, want.y + 2), CREAM_PX) << what;
                    } else {
                        EXPECT_TRUE(near(pixel(want.x + 2, want.y + 2), face_over_band(want.y), 2)) << what;
                        EXPECT_NE(pixel(want.x - 2, want.y + 2), AMBER_PX) << what;
                    }
                }
            }
}

// The step and detail lines of the working screen, as rasterised and where:
// the label alone or after "Step n of m", "Cancelling…" in its place once a
// cancel is taken whatever the steps say, no detail line while there is
// none, and bytes that are not UTF-8 as replacement characters.
TEST(Screens, WorkingScreenLines)
{
    offscreen();
    struct {
        int steps, cancelled;
        const char *detail;
        std::string step_line, detail_line;
    } cases[] = {
        {0, 0, "", "Starting", "(none)"},
        {7, 0, "[1/2] Building", "Step 7 of 7: Starting", "[1/2] Building"},
        {7, 1, "\xff\xfe\xc3(%n)", "Cancelling\u2026", "\ufffd\ufffd\ufffd(%n)"},
    };
    for (auto c : cases) {
        reset_state();
        S.state = ST_WORKING;
        S.steps = S.step = c.steps;
        S.cancelled = c.cancelled;
        snprintf(S.step_label, sizeof S.step_label, "Starting");
        snprintf(S.detail, sizeof S.detail, "%s", c.detail);
        drop_kept();
        RECORD.clear();
        draw();
        ASSERT_EQ(RECORD.texts.size(), RECORD.boxes.size());   // each text rasterised once, in order
        auto at = [](int x, int y) {
            for (size_t i = 0; i < RECORD.boxes.size(); i++)
                if (RECORD.boxes[i].x == x && RECORD.boxes[i].y == y)
                    return RECORD.texts[i];
            return std::string("(none)");
        };
        EXPECT_EQ(at(48, 112), c.step_line);
        EXPECT_EQ(at(48, 196), c.detail_line);
    }
}

TEST(Screens, TextCropsSingleLinesAtTheEdgeAndNeverWrappedOnes)
{
    offscreen();
    reset_state();
    std::string wide(200, 'W');
    int w, h;
    TTF_SizeUTF8(F_BODY, wide.c_str(), &w, &h);
    ASSERT_GT(w, 1000);
    auto column_lit = [&](int x) {
        for (int y = 300; y < 300 + h; y++)
            if ((pixel(x, y) & 0xffffff) == 0xffffff)
                return true;
        return false;
    };
    auto background = [] {
        SDL_SetRenderDrawColor(R, 0, 0, 0, 255);
        SDL_RenderClear(R);
    };
    background();
    text(F_BODY, 48, 300, 0, WHITE, "%s", wide.c_str());
    bool before_edge = false;
    for (int x = 900; x < 920; x++)
        before_edge |= column_lit(x);
    EXPECT_TRUE(before_edge);
    for (int x = 920; x < 960; x++)
        EXPECT_FALSE(column_lit(x)) << x;

    background();
    text(F_BODY, 920, 300, 0, WHITE, "%s", "W");
    text(F_BODY, 930, 300, 0, WHITE, "%s", "W");
    for (int x = 900; x < 960; x++)
        EXPECT_FALSE(column_lit(x)) << x;

    // A per-cent sign in data is drawn literally, and a format of 1500 bytes is cut, not overrun.
    background();
    text(F_BODY, 48, 300, 0, WHITE, "%s", "100% %n");
    EXPECT_TRUE(column_lit(60));
    std::string long_text(1500, 'i');
    text(F_SMALL, 0, 300, 864, WHITE, "%s", long_text.c_str());
    text(nullptr, 48, 300, 0, WHITE, "%s", "no font");
    text(F_BODY, 48, 300, 0, WHITE, "%s", "");
}

// ---- screenshot mode, through the program itself ----
// Each state's image, pixel for pixel, is the screens script's test
// (tests/e2e/screens_test.sh against docs/screens).

TEST(Shot, UnknownStatesGiveTheReadyScreen)
{
    Scratch s;
    ASSERT_EQ(run_shot("ready", s.path("ready.bmp").c_str()), 0);
    std::string ready = read_file(s.path("ready.bmp"));
    for (const char *st : {(const char *)nullptr, "", "Setup", "nonsense"}) {
        ASSERT_EQ(run_shot(st, s.path("other.bmp").c_str()), 0);
        EXPECT_EQ(read_file(s.path("other.bmp")), ready) << (st ? st : "(unset)");
    }
    ASSERT_EQ(run_shot("setup", s.path("setup.bmp").c_str()), 0);
    EXPECT_NE(read_file(s.path("setup.bmp")), ready);
}

TEST(Shot, UnwritablePathsFailWithStatusOne)
{
    Scratch s;
    EXPECT_EQ(run_shot("ready", ""), 1);
    EXPECT_EQ(run_shot("ready", s.path("missing/dir/x.bmp").c_str()), 1);
    EXPECT_FALSE(exists(s.path("missing")));
    // Nothing else is written: no logs folder under the data directory.
    EXPECT_EQ(run_shot("failed", s.path("f.bmp").c_str(), s.path("home").c_str()), 0);
    EXPECT_FALSE(exists(s.path("home")));
}
