// The accessibility tree as ATK sees it, in-process and without a bus: the
// screens the road under Xvfb does not pass (tests/e2e/access_test.py), the
// bar at the pace of the frame, and a button of a screen that is gone.
#include "support.h"

#include "access/access.h"
#include "screens/screens.h"

#include <atk/atk.h>

// The tree holds its objects: the references the tests are given go at once.
static AtkObject *child(AtkObject *o, int i)
{
    AtkObject *c = atk_object_ref_accessible_child(o, i);
    g_object_unref(c);
    return c;
}

// "role: name" of o's children, depth first, a child's own indented.
static void tree(AtkObject *o, std::vector<std::string> *out, const std::string &indent = "")
{
    for (int i = 0; i < atk_object_get_n_accessible_children(o); i++) {
        AtkObject *c = child(o, i);
        const char *name = atk_object_get_name(c);
        out->push_back(indent + atk_role_get_name(atk_object_get_role(c)) + ": " + (name ? name : ""));
        tree(c, out, indent + "  ");
    }
}

// The frame after a pass of state's screen.
static AtkObject *pass(int state, const char *detail = "", int fill = -1)
{
    S.state = state;
    lay_out(state);
    screen_pass(detail, fill, false, nullptr);
    return child(root(), 0);
}

TEST(Access, Screens)
{
    offscreen();
    std::string logs = std::string("  label: The logs are in ") + g_logs;
    struct {
        int state, needs_disc;
        const char *message;
        std::vector<std::string> want;
    } cases[] = {
        {ST_CHECKING, 1, "", {"heading: Orvandel", "label: Checking the game\u2026"}},
        {ST_UPDATE, 0, "", {"heading: Updating Orvandel", "label: This version needs the game rebuilt, which takes a "
                            "few minutes. Your parks and saves are kept.", "push button: Quit", "push button: Build"}},
        {ST_WORKING, 0, "", {"heading: Updating Orvandel", "label: Step 2 of 5: Building", "progress bar: ",
                             "label: compiling parks", "label: About 3 minutes left",
                             "label: You can leave it running; it needs no help.", "push button: Cancel"}},
        // Text from outside as the screen draws it: a broken sequence one
        // replacement, an escape sequence gone.
        {ST_FAILED, 1, "Disk \xff full.\x1b[1m", {"heading: Set up Orvandel", "notification: ",
                                                   "  label: Disk \uFFFD full.", logs, "push button: Quit",
                                                   "push button: Try Again"}},
        {ST_CRASHED, 0, "The game stopped unexpectedly.",
         {"heading: Orvandel", "notification: ", "  label: The game stopped unexpectedly.", logs,
          "push button: Quit", "push button: Play Again"}},
    };
    for (auto &c : cases) {
        reset_state();
        S.needs_disc = c.needs_disc;
        S.step = 2;
        S.steps = 5;
        snprintf(S.step_label, sizeof S.step_label, "Building");
        snprintf(S.detail, sizeof S.detail, "a newer line than the frame shows");
        snprintf(S.left, sizeof S.left, "About 3 minutes left");
        snprintf(S.message, sizeof S.message, "%s", c.message);
        std::vector<std::string> got;
        tree(pass(c.state, "compiling parks"), &got);
        EXPECT_EQ(got, c.want) << c.state;
    }
}

TEST(Access, BarAtThePaceOfTheFrame)
{
    offscreen();
    reset_state();
    struct {
        double progress;
        int fill;               // as the frame shows it
        double want;
    } cases[] = {{-1, -1, 0}, {0.25, 216, 0.25}, {0.5, 216, 0.25}, {0.5, 432, 0.5}, {1.5, 960, 1}, {-1, -1, 0}};
    for (auto c : cases) {
        S.progress = c.progress;
        AtkObject *bar = child(pass(ST_WORKING, "", c.fill), 2);
        double v = -1;
        atk_value_get_value_and_text(ATK_VALUE(bar), &v, nullptr);
        EXPECT_DOUBLE_EQ(v, c.want) << c.progress << " " << c.fill;
        AtkStateSet *s = atk_object_ref_state_set(bar);
        EXPECT_EQ(atk_state_set_contains_state(s, ATK_STATE_INDETERMINATE), c.fill < 0);   // sweeping
        g_object_unref(s);
    }
}

TEST(Access, ButtonOfAScreenGonePressesNothing)
{
    offscreen();
    reset_state();
    // Quit is the first of its row, as Cancel is of the next screen's.
    AtkObject *quit = child(pass(ST_SETUP), 2);
    g_object_ref(quit);
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(quit), 0));
    EXPECT_EQ(access_pressed(), 0);
    EXPECT_EQ(access_pressed(), -1);    // once
    AtkObject *frame = pass(ST_WORKING);
    atk_action_do_action(ATK_ACTION(quit), 0);
    EXPECT_EQ(access_pressed(), -1);
    g_object_unref(quit);
    atk_action_do_action(ATK_ACTION(child(frame, 6)), 0);    // Cancel
    EXPECT_EQ(access_pressed(), 0);
}
