// The time-left estimate on short builds replayed at chosen times, and the
// record of the build before: used, and ignored when it cannot be trusted.
#include "support.h"

#include "installer/estimate.h"
#include "installer/installer.h"

#include <climits>
#include <vector>

struct At { double t; std::string line; };   // t: seconds since the build started

// The lines of n counts of total, one every gap seconds from start; or the
// same progress as fractions.
static std::vector<At> counts(double start, int from, int n, int total, double gap, bool fractions = false)
{
    std::vector<At> v;
    for (int i = from; i < from + n; i++)
        v.push_back({start + (i - from + 1) * gap,
                     fractions ? "@progress " + std::to_string((double)i / total)
                               : "[" + std::to_string(i) + "/" + std::to_string(total) + "]"});
    return v;
}

static std::vector<At> join(std::vector<At> a, const std::vector<At> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t BASE = 1000;

static uint32_t ms(double t)
{
    return BASE + (uint32_t)(t * 1000 + 0.5);
}

// Replays a build's lines as the window takes them in.
static void replay(const std::vector<At> &lines, const char *record)
{
    reset_state();
    S.state = ST_WORKING;
    est_start(record, BASE);
    for (const At &a : lines) {
        handle_line(a.line.c_str());
        est_take(ms(a.t), S, a.line.c_str());
    }
}

static const std::vector<At> STEADY = join({{0, "@step 1 1 Building"}}, counts(0, 1, 40, 100, 1));

struct Case {
    const char *what;
    std::vector<At> lines;
    double now;
    int low, high;          // seconds; -1 and -1: no figure
    bool step_only;
};

// Replays the case's lines with that record: the figure at now lies within low..high.
static void expect_left(const Case &c, const char *record)
{
    replay(c.lines, record);
    bool only;
    int s = est_seconds(ms(c.now), &only);
    EXPECT_TRUE(c.low < 0 ? s == -1 : s >= c.low && s <= c.high && only == c.step_only) << c.what << ": " << s;
}

TEST(Estimate, ShortBuilds)
{
    std::vector<At> uneven = join(join({{0, "@step 1 1 Building"}}, counts(0, 1, 50, 100, 0.2)), counts(10, 51, 10, 100, 2));
    std::vector<At> ahead = join({{0, "@step 1 2 Fetching"}}, counts(0, 1, 40, 100, 1));
    const Case cases[] = {
        {"steady: 60 counts at one a second", STEADY, 40, 55, 65, false},
        {"nothing in the first seconds", STEADY, 3, -1, -1, false},
        {"no counts, nothing learned", {{0, "@step 1 1 Building"}, {10, "cc"}, {20, "cc"}}, 25, -1, -1, false},
        // Since the start it went at 2 counts a second; lately at one every 2 s.
        {"uneven: the recent pace, not the average", uneven, 30, 70, 90, false},
        {"a stall lets the figure grow", STEADY, 100, 600, INT_MAX, false},
        {"steps ahead unknown: this step only", ahead, 40, 55, 65, true},
    };
    for (const Case &c : cases)
        expect_left(c, nullptr);
}

// The build before took 20 s to fetch and 40 s to build: the next one knows
// the step ahead, and the shape of a step whose last counts are slow.
TEST(Estimate, RecordOfTheBuildBefore)
{
    Scratch dir;
    std::string record = dir.path("build-times");
    const std::vector<At> fetched = join({{0, "@step 1 2 Fetching"}}, counts(0, 1, 20, 20, 1));
    std::vector<At> before = join(fetched, join({{20, "@step 2 2 Building"}}, counts(20, 1, 9, 10, 1)));
    before.push_back({60, "[10/10] linking"});  // the last count took 30 s
    replay(before, record.c_str());
    est_end(record.c_str(), true, ms(60));

    const std::vector<At> half = join({{0, "@step 1 2 Fetching"}}, counts(0, 1, 10, 20, 1));
    const Case cases[] = {
        {"halfway through the fetch: 10 s of it and 40 s ahead", half, 10, 45, 55, false},
        {"nine of ten counts in 9 s, the last 30 s before", {before.begin(), before.end() - 1}, 29.5, 25, 36, false},
        // The last count of the step before is not this step's total.
        {"the same as fractions after a counted step",
         join(join(fetched, {{20, "@step 2 2 Building"}}), counts(20, 1, 9, 10, 1, true)), 29.5, 25, 36, false},
        // A quarter in 10 s: 30 s more at this pace, and the step ahead;
        // taken as the recorded step it would read as twice as slow, 110 s.
        {"another label: the step is new, the one ahead known",
         join({{0, "@step 1 2 Downloading"}}, counts(0, 1, 5, 20, 2)), 10, 65, 75, false},
        {"another count total: the step is new, the one ahead known",
         join({{0, "@step 1 2 Fetching"}}, counts(0, 1, 10, 40, 1)), 10, 65, 75, false},
        // Half done at 0.05 a second; nothing is looked up for a step below 1.
        {"a step numbered below 1: its pace alone, the steps ahead unknown",
         join({{0, "@step -40 2 Fetching"}}, counts(0, 1, 10, 20, 1)), 10, 8, 12, true},
    };
    for (const Case &c : cases)
        expect_left(c, record.c_str());
    // A build cancelled in the second step: its record keeps that step from the build before.
    replay({before.begin(), before.begin() + 25}, record.c_str());
    est_end(record.c_str(), false, ms(24));
    for (const Case &c : cases)
        expect_left(c, record.c_str());

    // A good record knows the step ahead; a record with anything wrong is
    // not used at all, and the fetch's own pace (10 s) is all there is.
    const std::string good = "build-times 2\nsteps 2\n2 10 40000 9000 Building\n";
    const std::string records[] = {
        good,
        good + "1 20 20000 0 Fetching",
        good + "1 20 20000 -5 Fetching\n",
        good + "7 20 20000 0 Fetching\n",
        good + "1 20 20000 30000 Fetching\n",
        good + "1 20 20000 0 Fetching\n1 20 20000 0 Fetching\n",
        "build-times 1\nsteps 2\n2 10 40000 0 0 0 0 0 0 0 0 9000 Building\n",
        "build-times 2\nsteps 4294967298\n2 10 40000 9000 Building\n",  // 2 once cut to 32 bits
        "",
        "\x01\xff\n\n\n",
    };
    for (const std::string &g : records) {
        write_file(record, g);
        expect_left({g.c_str(), half, 10, g == good ? 45 : 8, g == good ? 55 : 12, g != good}, record.c_str());
    }
}

// Over a steady build the shown line only counts down: it never goes back
// to a figure it left, and changes about once a minute.
TEST(Estimate, TheLineMovesCalmly)
{
    std::vector<At> lines = join({{0, "@step 1 1 Building"}}, counts(0, 1, 600, 600, 1));
    replay({}, nullptr);
    std::vector<std::string> shown;
    size_t next = 0;
    for (double t = 0; t < 600; t += 0.5) {
        for (; next < lines.size() && lines[next].t <= t; next++) {
            handle_line(lines[next].line.c_str());
            est_take(ms(lines[next].t), S, lines[next].line.c_str());
        }
        char words[128];
        est_words(words, sizeof words, ms(t));
        if (words[0] && (shown.empty() || shown.back() != words)) {
            for (const std::string &w : shown)
                EXPECT_NE(w, words) << "at " << t << " s the line went back";
            shown.push_back(words);
        }
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), "About 10 minutes left");
    EXPECT_EQ(shown.back(), "Less than a minute left");
    EXPECT_LE(shown.size(), 11u);
}
