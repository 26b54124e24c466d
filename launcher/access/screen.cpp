// The tree kept as the screen the last frame presented: an application
// whose frame, named as the window, holds the title as a heading, the
// screen's texts as labels, the bar, and the row's buttons, in the order
// the screen reads. A new screen is a new set of objects, so that a screen
// reader meets its buttons as new; its message (a failure, a crash, a build
// finished) stands in a notification that becomes showing, then the focus
// goes to the default button. Within a screen the labels follow its texts,
// the bar its width, and the focused button FOCUS, however it moved.
#include "access.h"

#include "../core/core.h"

#include <atk/atk.h>
#include <cstring>

enum Part { TITLE, NOTE, STEP, BAR, DETAIL, LEFT, BODY, LOGS, PARTS };

static AtkObject *APP, *FRAME;
static AtkObject *PART[PARTS];          // the screen's, or null where it has none
static AtkObject *ROW[3];
static int ROWS;                        // buttons in ROW
static int SCREEN;                      // serial of the screen built; a button of another presses nothing
static int STATE = -1, NEEDS_DISC;      // what it was built for
static char MESSAGE[sizeof S.message];
static int FILL = -2;                   // the bar's width as last told
static int FOCUSED = -1;                // the button told focused
static int PRESSED = -1;                // the button a "click" pressed, for the loop
static AtkObject *AGAIN;                // the whole screen told again, once asked
static bool REPEAT;                     // asked since the last pass

AtkObject *root()
{
    if (!APP) {
        const char *title = WIN ? SDL_GetWindowTitle(WIN) : "";
        APP = node(K_NODE, ATK_ROLE_APPLICATION, nullptr);
        node_name(APP, title);
        FRAME = node(K_FRAME, ATK_ROLE_FRAME, APP);
        node_name(FRAME, title);
    }
    return APP;
}

// ---- a new screen ----

static void build()
{
    node_drop(FRAME);
    memset(PART, 0, sizeof PART);
    AGAIN = nullptr;
    SCREEN++;
    STATE = S.state;
    NEEDS_DISC = S.needs_disc;
    snprintf(MESSAGE, sizeof MESSAGE, "%s", S.message);
    FILL = -2;
    FOCUSED = -1;
    PART[TITLE] = node(K_BOX, ATK_ROLE_HEADING, FRAME);
    AtkObject *holder = FRAME;
    if (failure(STATE) || STATE == ST_READY)
        holder = PART[NOTE] = node(K_BOX, ATK_ROLE_NOTIFICATION, FRAME);
    if (STATE == ST_WORKING) {
        PART[STEP] = node(K_BOX, ATK_ROLE_LABEL, FRAME);
        PART[BAR] = node(K_BAR, ATK_ROLE_PROGRESS_BAR, FRAME);
        PART[DETAIL] = node(K_BOX, ATK_ROLE_LABEL, FRAME);
        PART[LEFT] = node(K_BOX, ATK_ROLE_LABEL, FRAME);
    }
    PART[BODY] = node(K_BOX, ATK_ROLE_LABEL, holder);
    if (failure(STATE))
        PART[LOGS] = node(K_BOX, ATK_ROLE_LABEL, holder);
    ROWS = NB;
    for (int i = 0; i < ROWS; i++) {
        ROW[i] = node(K_BUTTON, ATK_ROLE_PUSH_BUTTON, FRAME);
        node_button(ROW[i], SCREEN, i);
        node_state(ROW[i], ATK_STATE_FOCUSABLE, true);
    }
}

// ---- what a screen shows ----

static void texts(const char *detail, Where where)
{
    char line[1024];
    node_name(PART[TITLE], title_of(STATE, NEEDS_DISC));
    switch (STATE) {
    case ST_WORKING:
        step_words(line, sizeof line);
        node_name(PART[STEP], line);
        node_name(PART[DETAIL], detail);
        node_name(PART[LEFT], S.left);
        node_name(PART[BODY], screen_text(STATE));
        break;
    case ST_FAILED:
    case ST_CRASHED:
        node_name(PART[BODY], S.message);
        logs_words(line, sizeof line);
        node_name(PART[LOGS], line);
        break;
    case ST_READY:
        ready_words(line, sizeof line);
        node_name(PART[BODY], line);
        break;
    default:
        node_name(PART[BODY], screen_text(STATE));
    }
    SDL_Rect box, all = {0, 0, 0, 0};
    for (int p = 0; p < PARTS; p++)
        if (PART[p] && p != NOTE && where && where(p == BAR ? nullptr : atk_object_get_name(PART[p]), &box)) {
            node_box(PART[p], box);
            if (atk_object_get_parent(PART[p]) == PART[NOTE])
                SDL_UnionRect(&all, &box, &all);
        }
    if (PART[NOTE])
        node_box(PART[NOTE], all);
    for (int i = 0; i < ROWS; i++) {     // ROWS is NB: a row of another size is a new screen
        node_name(ROW[i], B[i].label);
        node_box(ROW[i], {B[i].x, B[i].y, B[i].w, B[i].h});
    }
}

// The bar at the pace the frame shows it: its value moves when its width
// does; a sweeping bar has none.
static void bar(int fill)
{
    if (!PART[BAR] || fill == FILL)
        return;
    FILL = fill;
    node_state(PART[BAR], ATK_STATE_INDETERMINATE, fill < 0);
    node_value(PART[BAR], fill < 0 ? 0.0 : SDL_clamp(S.progress, 0.0, 1.0));
}

// Showing while the window is; a label that shows no text shows nothing.
static void showing(bool shown)
{
    for (int p = 0; p < PARTS; p++)
        if (PART[p] && p != NOTE) {
            const char *name = atk_object_get_name(PART[p]);
            node_state(PART[p], ATK_STATE_SHOWING, shown && (p == BAR || (name && name[0])));
        }
    for (int i = 0; i < ROWS; i++)
        node_state(ROW[i], ATK_STATE_SHOWING, shown);
    node_state(FRAME, ATK_STATE_SHOWING, shown);
    // Last: the message is told once all it holds shows.
    if (PART[NOTE])
        node_state(PART[NOTE], ATK_STATE_SHOWING, shown);
}

static void focus(int f)
{
    if (f == FOCUSED)
        return;
    if (FOCUSED >= 0)
        node_state(ROW[FOCUSED], ATK_STATE_FOCUSED, false);
    FOCUSED = f;
    if (f >= 0)
        node_state(ROW[f], ATK_STATE_FOCUSED, true);
}

// The repeat key's words, as the launcher's own voice says them, in a
// notification of their own that shows anew each time.
static void again()
{
    char words[2048];
    screen_words(words, sizeof words, true);
    if (!AGAIN)
        AGAIN = node(K_NODE, ATK_ROLE_NOTIFICATION, FRAME);
    node_state(AGAIN, ATK_STATE_SHOWING, false);
    node_name(AGAIN, words);
    node_state(AGAIN, ATK_STATE_SHOWING, true);
}

void screen_pass(const char *detail, int fill, bool acted, Where where)
{
    root();
    if (S.state != STATE || S.needs_disc != NEEDS_DISC || NB != ROWS ||
        (failure(S.state) && (acted || strcmp(S.message, MESSAGE) != 0)))
        build();
    Uint32 flags = WIN ? SDL_GetWindowFlags(WIN) : 0;
    bool shown = WIN && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    texts(detail, where);
    bar(fill);
    showing(shown);
    bool active = shown && (flags & SDL_WINDOW_INPUT_FOCUS);
    if (node_state(FRAME, ATK_STATE_ACTIVE, active))
        g_signal_emit_by_name(FRAME, active ? "activate" : "deactivate");
    focus(active && NB > 0 ? SDL_min(FOCUS, NB - 1) : -1);
    if (REPEAT)
        again();
    REPEAT = false;
}

void access_repeat()
{
    REPEAT = access_reading();
}

void press(int screen, int index)
{
    if (screen == SCREEN)
        PRESSED = index;
}

int access_pressed()
{
    int p = PRESSED;
    PRESSED = -1;
    return p;
}
