#include "support.h"

#include "installer/installer.h"

#include <cmath>
#include <string>

static void lines(const std::string &bytes)
{
    feed(bytes.data(), bytes.size());
}

TEST(Protocol, StepLines)
{
    reset_state();
    snprintf(S.detail, sizeof S.detail, "kept");
    S.progress = 0.5;
    lines("@step 3 7 Compiling\n");
    EXPECT_EQ(S.step, 3);
    EXPECT_EQ(S.steps, 7);
    EXPECT_STREQ(S.step_label, "Compiling");
    EXPECT_LT(S.progress, 0);
    EXPECT_STREQ(S.detail, "kept");

    lines("@step 4 7\n");
    EXPECT_EQ(S.step, 4);
    EXPECT_STREQ(S.step_label, "");
    lines("@step  -2   +9   \t Two  words \n");
    EXPECT_EQ(S.step, -2);
    EXPECT_EQ(S.steps, 9);
    EXPECT_STREQ(S.step_label, "Two  words ");

    // Fewer than two numbers: no effect at all, and nothing shown.
    for (const char *bad : {"@step 5\n", "@step \n", "@step x 3 y\n", "@step 1 -\n"}) {
        lines(bad);
        EXPECT_EQ(S.step, -2) << bad;
        EXPECT_STREQ(S.detail, "kept") << bad;
    }
    // Numbers beyond an int saturate instead of overflowing.
    lines("@step 99999999999999999999 -99999999999 Big\n");
    EXPECT_EQ(S.step, INT32_MAX);
    EXPECT_EQ(S.steps, INT32_MIN);
    std::string label(300, 'L');
    lines("@step 1 2 " + label + "\n");
    EXPECT_EQ(std::string(S.step_label), label.substr(0, 159));
}

TEST(Protocol, ErrorLinesFailAndKeepTheLatestText)
{
    reset_state();
    S.state = ST_WORKING;
    lines("@error The disc is unreadable.\n");
    EXPECT_EQ(S.state, ST_FAILED);
    EXPECT_STREQ(S.message, "The disc is unreadable.");
    lines("@error Second.\n");
    EXPECT_STREQ(S.message, "Second.");
    lines("@error \n");
    EXPECT_STREQ(S.message, "");
    EXPECT_STREQ(S.detail, "");
}

// In turn, each line and the progress after it: a progress line clamps
// and takes any number, a count line is also the detail line.
TEST(Protocol, ProgressAndCountLines)
{
    reset_state();
    struct {
        const char *line;
        double progress;
    } cases[] = {
        {"@progress 0.5", 0.5}, {"@progress 50", 1.0}, {"@progress -0.5", -1.0},
        {"@progress words", 0.0}, {"@progress    0.25xyz", 0.25}, {"@progress 1e400", 1.0},
        {"[74/176] Building C object a.c.o", 74.0 / 176},
        {"[12/0] zero", 74.0 / 176},
        {"[9/4] over", 2.25},
        {"[ 3/ 6 no bracket", 0.5},
        {"[3 /6] space before the slash", 0.5},
        {"[4294967295/1]", 4294967295.0},
        {"[99999999999999/2]", 4294967295.0 / 2},    // beyond 32 bits: saturated, defined
        {"[-1/4294967295]", 1.0},                     // a sign wraps as an unsigned scan does
        {" [1/2] not first", 1.0},
    };
    for (auto c : cases) {
        lines(c.line + std::string("\n"));
        EXPECT_DOUBLE_EQ(S.progress, c.progress) << c.line;
        EXPECT_STREQ(S.detail, c.line[0] == '@' ? "" : c.line);
    }
}

TEST(Protocol, NearMissesAreShownAsDetail)
{
    for (const char *l : {"@step", "@step3 4 x", "@progress0.5", "@error", "@errorX", "@done!",
                          "@done ", "@STEP 1 2 x", "@warn hm", "plain text", "100% done %n %s"}) {
        reset_state();
        lines(std::string(l) + "\n");
        EXPECT_STREQ(S.detail, l);
        EXPECT_EQ(S.state, ST_CHECKING) << l;
        EXPECT_EQ(S.steps, 0) << l;
        EXPECT_LT(S.progress, 0) << l;
    }
    reset_state();
    lines("@done\n\n\r\n");
    EXPECT_STREQ(S.detail, "");
}

TEST(Protocol, LineSplitting)
{
    reset_state();
    lines("a\rb\n");
    EXPECT_STREQ(S.detail, "ab");
    lines("par");     // a line is carried across reads
    lines("tial\n");
    EXPECT_STREQ(S.detail, "partial");

    // 10,000 bytes then a newline: 8191 handled, the 8192nd dropped, 1808 left.
    reset_state();
    std::string big;
    for (int i = 0; i < 10000; i++)
        big += (char)('a' + i % 26);
    lines("@error " + big.substr(7) + "\n");
    EXPECT_EQ(S.state, ST_FAILED);
    EXPECT_EQ(std::string(S.message), big.substr(7, 511));
    EXPECT_EQ(std::string(S.detail), big.substr(8192, 255));
    EXPECT_EQ(S.line_len, 0u);

    // A text longer than its field ends before the character that would not fit whole.
    std::string letters;
    for (int i = 0; i < 300; i++)
        letters += "\xd0\x9e";
    lines("@step 1 2 " + letters + "\n@error " + letters + "\n" + letters + "\n");
    EXPECT_EQ(std::string(S.step_label), letters.substr(0, sizeof S.step_label - 2));
    EXPECT_EQ(std::string(S.message), letters.substr(0, sizeof S.message - 2));
    EXPECT_EQ(std::string(S.detail), letters.substr(0, sizeof S.detail - 2));

    // Carriage returns do not count towards the limit, wherever they stand.
    reset_state();
    lines(std::string(8190, 'a') + "\r\r" + "xyz\n");
    EXPECT_EQ(std::string(S.detail), "z");  // "x" was the 8191st byte, "y" ended that line
    reset_state();
    lines(std::string(8191, 'b'));
    lines("\r");                           // ends the full line, like any byte, and is dropped
    lines("c\n");
    EXPECT_STREQ(S.detail, "c");

    // Every byte value: the fields stay bounded, and a NUL ends the text.
    reset_state();
    std::string junk;
    for (int i = 0; i < 100000; i++)
        junk += (char)((i * 7919) % 256);
    lines(junk + "\n");
    lines(std::string("\xff\xfe\0tail\n", 8));
    EXPECT_STREQ(S.detail, "\xff\xfe");
    EXPECT_LT(strlen(S.message), sizeof S.message);
    EXPECT_LT(strlen(S.step_label), sizeof S.step_label);
    EXPECT_LE(S.line_len, 8191u);

    // A last line without its newline is never handled.
    reset_state();
    lines("@error unfinished");
    EXPECT_EQ(S.state, ST_CHECKING);
    EXPECT_EQ(S.line_len, 17u);
}

TEST(Status, ByteSearchOfTheLastObject)
{
    struct {
        const char *out;
        int state, needs_disc;
    } cases[] = {
        {"{\"ready\": true, \"needs_disc\": true}", ST_READY, 0},
        {"{\"ready\": false, \"needs_disc\": true}", ST_SETUP, 1},
        {"{\"ready\": false, \"needs_disc\": false}", ST_UPDATE, 0},
        {"{\"ready\":true}", ST_UPDATE, 0},
        {"log line\n{\"x\": 1}\nmore {\"needs_disc\": true}\n", ST_SETUP, 1},
        {"{\"needs_disc\": true, \"extra\": {\"a\": 1}}", ST_UPDATE, 0},
        {"no object at all", ST_FAILED, 7},
        {"", ST_FAILED, 7},
    };
    for (auto c : cases) {
        reset_state();
        S.needs_disc = 7;
        read_status(c.out, strlen(c.out));
        EXPECT_EQ(S.state, c.state) << c.out;
        EXPECT_EQ(S.needs_disc, c.state == ST_READY || c.state == ST_FAILED ? 7 : c.needs_disc) << c.out;
    }
    // A NUL byte does not hide what follows it.
    reset_state();
    std::string out("junk\0{\"ready\": true}", 20);
    read_status(out.data(), out.size());
    EXPECT_EQ(S.state, ST_READY);
}

TEST(Status, ArgumentVector)
{
    snprintf(g_python, sizeof g_python, "/py");
    snprintf(g_share, sizeof g_share, "/share");
    snprintf(g_home, sizeof g_home, "/home/u");
    auto vector = [](const char *mode) {
        char *argv[16];
        int n = -1;
        install_argv(argv, &n, mode);
        std::string all;
        for (int i = 0; argv[i]; i++)
            all += std::string(argv[i]) + "|";
        EXPECT_EQ(argv[n], nullptr);
        return all;
    };
    const std::string fixed = "/py|-I|/share/src/orvl/tools/install/install.py|--dest|/home/u|--vantrel|/share/src/vantrel|";
    struct {
        const char *ffmpeg, *vorbis, *mode, *tail;
    } cases[] = {
        {"", nullptr, "--status", "--status|"},
        {"/ff", "/vo", "--download", "--ffmpeg|/ff|--vorbis|/vo|--download|"},
        {nullptr, " ", "--status", "--vorbis| |--status|"},
    };
    for (auto c : cases) {
        Env f("ORVL_FFMPEG", c.ffmpeg), v("ORVL_VORBIS", c.vorbis);
        EXPECT_EQ(vector(c.mode), fixed + c.tail) << c.tail;
    }
}
