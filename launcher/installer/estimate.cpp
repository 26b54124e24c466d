// The time left in a build. Two sources: the rate of the current step's
// progress over recent time, and the record of the build before (how long
// each step took and when its progress passed nine tenths), which knows the
// steps still ahead and the shape of the current one: a long linking tail.
// The raw figure is then rounded and held so that the line moves calmly.
#include "estimate.h"

#include "../core/core.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

constexpr int STEPS_MAX = 32;           // steps a record holds; more are not learned
constexpr double TAIL = 0.9;            // a step's last tenth, where the long links are
constexpr uint32_t SETTLE_MS = 5000;    // nothing in a step's first seconds
constexpr uint32_t WINDOW_MIN_MS = 15000, WINDOW_MAX_MS = 120000;
constexpr uint32_t SAMPLE_MS = 250;     // progress closer than this shares one sample
constexpr int RING = 512;               // covers WINDOW_MAX_MS at SAMPLE_MS
constexpr uint32_t CHANGE_EVERY_MS = 5000;  // the shown figure changes at most this often
constexpr long long STEP_MS_MAX = 24ll * 3600 * 1000;  // a recorded step longer than a day is garbage
constexpr double RATIO_MIN = 0.5, RATIO_MAX = 2.0;  // how far this build may differ from the last
constexpr int RECORD_LINE = 512;

static_assert(RING * SAMPLE_MS >= WINDOW_MAX_MS, "the ring covers the window");

struct Past {
    int32_t total;              // the step's count total, 0 for fractions or none
    uint32_t ms;                // how long it took; 0: not known
    uint32_t tail;              // ms into the step when progress passed TAIL; 0: not reached
    char label[160];
};

// Step 0 holds a step that cannot be recorded (numbered outside the
// record); it is never written or looked up.
struct Record {
    int32_t steps;
    Past step[STEPS_MAX + 1];
};

static Record BEFORE;           // the build before, as read at the start
static Record THIS;             // this build, as it goes; steps: the build's own count

static struct {
    uint32_t started, step_at;  // the build's and the current step's start
    int32_t step;               // the current step; its label and total are in THIS
    double f;                   // its progress, or -1
    struct { uint32_t t; double f; } ring[RING];
    int head, count;            // samples in ring; head: the newest
} E;

static struct {
    int key;                    // minutes shown, 0: less than one; -1: nothing shown
    bool step_only;
    uint32_t at;                // when the key last changed
} CALM = {-1, false, 0};

// ---- the record file ----

// A record is never trusted: every number is bounded and every line must
// parse, or the whole record is dropped as if there were none. A line:
// number, count total, ms, tail, then the label.
static bool parse_step(char *line, Record *r)
{
    long long v[4];
    char *p = line, *end = line;
    for (long long &x : v) {
        x = strtoll(p, &end, 10);
        if (end == p || x < 0)
            return false;
        p = end;
    }
    char *nl = strchr(end, '\n');
    if (v[0] < 1 || v[0] > r->steps || v[1] > INT32_MAX || v[2] < 1 || v[2] > STEP_MS_MAX || v[3] > v[2] ||
        *end != ' ' || !nl)
        return false;
    *nl = '\0';
    Past &s = r->step[v[0]];
    s = {(int32_t)v[1], (uint32_t)v[2], (uint32_t)v[3], ""};
    copy_bytes(s.label, sizeof s.label, end + 1, sizeof s.label - 1);
    return true;
}

static void read_record(const char *path, Record *r)
{
    memset(r, 0, sizeof *r);
    FILE *f = path ? fopen_regular(path, O_RDONLY) : nullptr;
    if (!f)
        return;
    char line[RECORD_LINE];
    long steps = 0;
    bool ok = fgets(line, sizeof line, f) && strcmp(line, "build-times 2\n") == 0 && fgets(line, sizeof line, f) &&
              sscanf(line, "steps %ld", &steps) == 1 && steps >= 1 && steps <= STEPS_MAX;
    r->steps = (int32_t)steps;
    for (long n = 0; ok && fgets(line, sizeof line, f); n++)
        ok = n < steps && parse_step(line, r);
    fclose(f);
    if (!ok)
        memset(r, 0, sizeof *r);
}

static void write_record(const char *path, const Record &r)
{
    char tmp[1200];
    snprintf(tmp, sizeof tmp, "%.*s.tmp", (int)(sizeof tmp - sizeof ".tmp"), path);
    // Whatever stands there (a crash's leftover, a FIFO) is removed, never written through.
    unlink(tmp);
    FILE *f = fopen_regular(tmp, O_WRONLY | O_CREAT | O_EXCL);
    if (!f)
        return;
    fprintf(f, "build-times 2\nsteps %d\n", r.steps);
    for (int i = 1; i <= r.steps; i++) {
        const Past &s = r.step[i];
        if (!s.ms)
            continue;
        // A label is one line; a newline in it would end the record's line.
        fprintf(f, "%d %d %u %u %.*s\n", i, s.total, s.ms, s.tail, (int)sizeof s.label - 1, s.label);
    }
    bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path) != 0)
        unlink(tmp);
}

// ---- what the build tells ----

// This build's entry for the current step.
static Past &current()
{
    bool recorded = E.step >= 1 && E.step <= THIS.steps && THIS.steps <= STEPS_MAX;
    return THIS.step[recorded ? E.step : 0];
}

// The record's step that this one repeats: same place, same label, the same
// count total once one is known; otherwise the step counts as new.
static const Past *known(int step)
{
    if (BEFORE.steps != THIS.steps || step < 1 || step > BEFORE.steps)
        return nullptr;
    const Past &p = BEFORE.step[step], &c = current();
    if (!p.ms || (step == E.step && (strcmp(p.label, c.label) != 0 || (c.total && p.total != c.total))))
        return nullptr;
    return &p;
}

void est_start(const char *record, uint32_t now)
{
    read_record(record, &BEFORE);
    memset(&THIS, 0, sizeof THIS);
    memset(&E, 0, sizeof E);
    E.started = E.step_at = now;
    E.f = -1;
    CALM = {-1, false, 0};
}

static void sample(uint32_t now, double f)
{
    auto &newest = E.ring[E.head];
    if (E.count > 1 && now - newest.t < SAMPLE_MS) {
        newest.f = f;
        return;
    }
    E.head = (E.head + 1) % RING;
    E.ring[E.head] = {now, f};
    E.count = SDL_min(E.count + 1, RING);
}

void est_take(uint32_t now, const LauncherState &s, const char *line)
{
    if (s.step != E.step || s.steps != THIS.steps || strncmp(s.step_label, current().label, sizeof s.step_label)) {
        current().ms = SDL_max(now - E.step_at, 1u);
        if (s.steps != THIS.steps) {
            memset(&THIS, 0, sizeof THIS);
            THIS.steps = s.steps;
        }
        E.step = s.step;
        E.step_at = now;
        E.f = -1;
        E.count = 0;
        Past &begun = current();
        begun = {};
        copy_bytes(begun.label, sizeof begun.label, s.step_label, sizeof s.step_label);
    }
    // A count's total is the step's own only on the line that carries it.
    Past &c = current();
    const char *count = line[0] == '[' ? strchr(line, '/') : nullptr;
    long m = count ? strtol(count + 1, nullptr, 10) : 0;
    c.total = m > 0 && m <= INT32_MAX ? (int32_t)m : c.total;
    if (s.progress < 0 || s.progress == E.f)
        return;
    E.f = SDL_min(s.progress, 1.0);
    sample(now, E.f);
    if (!c.tail && E.f >= TAIL)
        c.tail = SDL_max(now - E.step_at, 1u);
}

void est_end(const char *record, bool done, uint32_t now)
{
    if (done)
        current().ms = SDL_max(now - E.step_at, 1u);
    if (!record || THIS.steps < 1 || THIS.steps > STEPS_MAX)
        return;
    // What this build did not reach (a failure, a cancel) is kept from the
    // build before, so that a retry still knows the steps ahead.
    Record r = THIS;
    if (BEFORE.steps == r.steps)
        for (int i = 1; i <= r.steps; i++)
            if (!r.step[i].ms)
                r.step[i] = BEFORE.step[i];
    write_record(record, r);
    THIS.steps = 0;     // one record per build, however it ends
}

// ---- the estimate ----

// ms into the recorded step at which it had come as far as f now is: its
// progress taken as even up to TAIL and from there to the end.
static double recorded_at(const Past &p, double f)
{
    double tail = p.tail ? p.tail : TAIL * p.ms;
    return f <= TAIL ? tail * f / TAIL : tail + (p.ms - tail) * (f - TAIL) / (1 - TAIL);
}

// The step's own rate: the progress over a recent window, not since the
// step's start, so that a slower phase (the links after the compiles, a
// download that slows down) shows within the window. The window is a third
// of the step's time so far, between 15 s and 2 min: long enough to smooth
// the jitter of single counts, short enough to follow a change of pace. It
// always reaches back past the sample before the newest, so it holds at
// least one advance, and it ends now: while nothing advances the rate falls
// and the figure grows.
static double step_rate(uint32_t now)
{
    if (E.count < 2)
        return 0;
    auto at = [](int back) { return E.ring[(E.head - back + RING) % RING]; };
    uint32_t span = SDL_clamp((now - E.step_at) / 3, WINDOW_MIN_MS, WINDOW_MAX_MS);
    span = SDL_max(span, now - at(1).t);
    span = SDL_min(span, now - at(E.count - 1).t);
    uint32_t start = now - span;
    double from = at(E.count - 1).f;
    for (int back = E.count - 1; back >= 0 && (int32_t)(at(back).t - start) <= 0; back--)
        from = at(back).f;
    double gained = E.f - from;
    return span > 0 && gained > 0 ? gained / span : 0;
}

int est_seconds(uint32_t now, bool *step_only)
{
    *step_only = false;
    uint32_t in_step = now - E.step_at;
    if (in_step < SETTLE_MS)
        return -1;
    const Past *p = known(E.step);

    // This build's pace against the record's, over the steps it repeats;
    // past the record's last step nothing is known.
    double recorded = 0;
    bool whole_past = true;
    for (int i = 1; i < E.step && i <= STEPS_MAX + 1; i++) {
        const Past *q = known(i);
        whole_past = whole_past && q;
        recorded += q ? q->ms : 0;
    }
    double at = p ? (E.f >= 0 ? recorded_at(*p, E.f) : SDL_min((double)in_step, (double)p->ms)) : 0;
    // The steps before tell the pace steadily; the current step's own
    // ratio is noisy while little of it is done, so it takes over only
    // gradually, wholly from its middle on.
    bool paced = whole_past && recorded > 1000;
    double ratio = paced ? SDL_clamp((E.step_at - E.started) / recorded, RATIO_MIN, RATIO_MAX) : 1;
    if (p && at > 1000) {
        double own = SDL_clamp(in_step / at, RATIO_MIN, RATIO_MAX);
        ratio += (own - ratio) * (paced ? SDL_min(2 * at / p->ms, 1.0) : 1.0);
    }

    double left;
    double rate = E.f >= 0 ? step_rate(now) : 0;
    if (p && E.f >= 0) {
        left = (p->ms - at) * ratio;
        // A stall shows in the recent rate before it shows in the ratio.
        if (rate > 0)
            left = SDL_max(left, SDL_min((1 - E.f) / rate, 2.0 * left));
    } else if (p) {
        // No progress inside the step: the record's length, and past it a
        // figure that grows with the overrun.
        double due = p->ms * ratio;
        left = in_step < due ? due - in_step : (in_step - due) / 2;
    } else if (rate > 0) {
        left = (1 - E.f) / rate;
    } else {
        return -1;
    }

    // The steps ahead, each known, or the figure is this step's alone.
    double ahead = 0;
    for (int i = E.step; i < THIS.steps && !*step_only; i++) {
        const Past *q = known(i + 1);
        *step_only = !q;
        ahead += q ? q->ms : 0;
    }
    left += *step_only ? 0 : ahead * ratio;
    return (int)SDL_min(left / 1000 + 0.5, (double)INT32_MAX);
}

// ---- the line ----

// Minutes as shown: under one, whole minutes below an hour, tens of minutes above.
static int quantise(double minutes)
{
    if (minutes < 1)
        return 0;
    if (minutes < 59.5)
        return (int)(minutes + 0.5);
    return (int)(minutes / 10 + 0.5) * 10;
}

// Whether the shown key still fits: the raw figure must leave a band around
// it wider than the rounding, so that it does not flicker between two values.
static bool holds(int key, double minutes)
{
    if (key == 0)
        return minutes < 1.25;
    double band = key < 60 ? 0.75 : 7.5;
    return SDL_fabs(minutes - key) < band;
}

void est_words(char *out, size_t size, uint32_t now)
{
    bool step_only;
    int seconds = est_seconds(now, &step_only);
    out[0] = '\0';
    if (seconds < 0) {
        CALM.key = -1;
        return;
    }
    double minutes = seconds / 60.0;
    if (CALM.key < 0 || step_only != CALM.step_only ||
        (!holds(CALM.key, minutes) && now - CALM.at >= CHANGE_EVERY_MS)) {
        CALM.key = quantise(minutes);
        CALM.step_only = step_only;
        CALM.at = now;
    }
    int k = CALM.key, h = k / 60, m = k % 60;
    if (k == 0 && step_only)
        snprintf(out, size, "%s", _("Less than a minute left in this step"));
    else if (k == 0)
        snprintf(out, size, "%s", _("Less than a minute left"));
    else if (h == 0 && step_only)
        snprintf(out, size, ngettext("About %d minute left in this step", "About %d minutes left in this step", m), m);
    else if (h == 0)
        snprintf(out, size, ngettext("About %d minute left", "About %d minutes left", m), m);
    else if (m == 0 && step_only)
        snprintf(out, size, ngettext("About %d hour left in this step", "About %d hours left in this step", h), h);
    else if (m == 0)
        snprintf(out, size, ngettext("About %d hour left", "About %d hours left", h), h);
    else if (step_only)
        // TRANSLATORS: the minutes are always a multiple of ten.
        snprintf(out, size, ngettext("About %d hour %d minutes left in this step",
                                     "About %d hours %d minutes left in this step", h), h, m);
    else
        // TRANSLATORS: the minutes are always a multiple of ten.
        snprintf(out, size, ngettext("About %d hour %d minutes left", "About %d hours %d minutes left", h), h, m);
}
