/*
 * Runs play and the play action against a shell script put where the game binary is expected,
 * under a scratch home. The fixture sets the home and logs folders, starts on the ready screen
 * with the window shown, and passes an argument vector whose first entry stands for the launcher.
 * The tests check the game's argument vector and its cap, which ends count as a crash or a failed
 * start, the window and message afterwards, the single kept generation of orvl.log, and that on a
 * terminal the game writes there and no log is made.
 */
#include "support.h"

#include "game/game.h"
#include "installer/installer.h"

#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct Play : ::testing::Test {
    Scratch s;
    std::string game, log, previous;
    void SetUp() override
    {
        offscreen();
        reset_state();
        snprintf(g_home, sizeof g_home, "%s/home", s.dir.c_str());
        snprintf(g_logs, sizeof g_logs, "%s/logs", g_home);
        game = std::string(g_home) + "/build/host/orvl";
        log = std::string(g_logs) + "/orvl.log";
        previous = std::string(g_logs) + "/orvl.1.log";
        S.state = ST_READY;
        SDL_ShowWindow(WIN);
    }
    void fake_game(const std::string &body)
    {
        command("mkdir -p " + std::string(g_home) + "/build/host");
        write_file(game, "#!/bin/sh\n" + body + "\n", 0755);
    }
    // Prepends "launcher" as the program name and ends the vector with a null; the array holds 100
    // entries, so a call may pass at most 98 arguments.
    int run(std::initializer_list<const char *> args = {})
    {
        char *argv[100];
        int argc = 0;
        argv[argc++] = const_cast<char *>("launcher");
        for (const char *a : args)
            argv[argc++] = const_cast<char *>(a);
        argv[argc] = nullptr;
        return play(WIN, argc, argv);
    }
    char name[9] = "launcher";
    char *self[2] = {name, nullptr};
    bool hidden() { return SDL_GetWindowFlags(WIN) & SDL_WINDOW_HIDDEN; }
};

// game_argv puts the executable, --game, the game folder and --run first, then the caller's
// arguments from the second on, dropping its program name: argc 1 gives 4 entries, argc 59 gives 4
// + 58 = 62 ending a58, and from argc 60 on the count stays 63 ending a59, with the null in
// argv[63].
TEST(GameArgv, FixedEntriesThenAtMost59Arguments)
{
    char exe[] = "/h/build/host/orvl", dir[] = "/h/game";
    char *own[80];
    char names[80][8];
    for (int i = 0; i < 80; i++) {
        snprintf(names[i], sizeof names[i], "a%d", i);
        own[i] = names[i];
    }
    char *argv[64];
    struct {
        int argc, n;
        const char *last;
    } cases[] = {{1, 4, "--run"}, {59, 62, "a58"}, {60, 63, "a59"}, {61, 63, "a59"}, {80, 63, "a59"}};
    for (auto c : cases) {
        EXPECT_EQ(game_argv(argv, exe, dir, c.argc, own), c.n) << c.argc;
        EXPECT_STREQ(argv[c.n - 1], c.last) << c.argc;
        EXPECT_EQ(argv[c.n], nullptr) << c.argc;
    }
    EXPECT_STREQ(argv[0], exe);
    EXPECT_STREQ(argv[1], "--game");
    EXPECT_STREQ(argv[2], dir);
    EXPECT_STREQ(argv[3], "--run");
    EXPECT_STREQ(argv[4], "a1");
}

TEST_F(Play, GameGetsItsCommandLineAndOnlyTheStandardStreams)
{
    fake_game("for a; do echo \"$a\"; done > " + s.path("args") + "; ls /proc/self/fd | tr '\\n' ' '; exit 0");
    // The game sees its fixed entries first, then the launcher's own arguments unchanged, a
    // literal %s included.
    EXPECT_EQ(run({"--game", "x y", "--run", "%s"}), 0);
    EXPECT_EQ(read_file(s.path("args")),
              "--game\n" + std::string(g_home) + "/game\n--run\n--game\nx y\n--run\n%s\n");
    EXPECT_EQ(read_file(log), "0 1 2 3 ");   // 3 is the listing of ls itself
}

// Play pressed: after a normal end the window stays hidden and the launcher
// ends; a crash, also the second in a row, brings the window back with its
// message.
TEST_F(Play, EndsOfTheGame)
{
    struct {
        const char *body;       // null: no game at all
        const char *message;    // null: a normal end
    } cases[] = {
        {"exit 0", nullptr}, {"exit 1", nullptr}, {"exit 2", nullptr}, {"exit 255", nullptr},
        {"exit 3", "The game stopped unexpectedly."}, {"kill -SEGV $$", "The game stopped unexpectedly."},
        {"kill -9 $$", "The game stopped unexpectedly."},
        {"exit 127", "The game could not start."}, {nullptr, "The game could not start."},
    };
    keep_args(1, self);
    for (auto c : cases) {
        const char *what = c.body ? c.body : "no game";
        if (c.body)
            fake_game(c.body);
        else
            unlink(game.c_str());
        snprintf(S.message, sizeof S.message, "earlier");
        SDL_ShowWindow(WIN);
        // act returns 1 on a normal end and 0 otherwise: exits 0, 1, 2 and 255 are normal, 127 or
        // a missing file is a failed start, and any other exit or a signal is a crash.
        EXPECT_EQ(act(ACT_PLAY), c.message ? 0 : 1) << what;
        EXPECT_EQ(S.state, c.message ? ST_CRASHED : ST_READY) << what;
        EXPECT_STREQ(S.message, c.message ? c.message : "earlier") << what;
        EXPECT_EQ(hidden(), !c.message) << what;
    }
    // The last, a game that is not there, leaves one line in its log.
    EXPECT_EQ(read_file(log), "cannot run " + game + ": No such file or directory\n");
}

TEST_F(Play, LogRotationKeepsOneGeneration)
{
    fake_game("echo \"run $$\"");
    mkdirs();
    write_file(previous, "old previous\n");
    EXPECT_EQ(run(), 0);    // no current log: the previous one stays
    EXPECT_EQ(read_file(previous), "old previous\n");
    std::string first = read_file(log);
    EXPECT_EQ(first.rfind("run ", 0), 0u);
    EXPECT_EQ(run(), 0);    // now the first run's log replaces it
    EXPECT_EQ(read_file(previous), first);
    EXPECT_NE(read_file(log), first);
}

TEST_F(Play, OnATerminalTheGameWritesThereAndNoLogIsMade)
{
    fake_game("echo on-terminal >&2; exit 0");
    mkdirs();
    write_file(log, "earlier run\n");
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        char *argv[] = {const_cast<char *>("launcher"), nullptr};
        _exit(play(WIN, 1, argv) == 0 ? 0 : 1);
    }
    std::string seen;
    char buf[256];
    ssize_t n;
    // Reads the terminal until the child's side is closed, when read returns 0 or -1.
    while ((n = read(master, buf, sizeof buf)) > 0)
        seen.append(buf, n);
    int status;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(seen.find("on-terminal"), std::string::npos);
    EXPECT_FALSE(exists(log));
    EXPECT_EQ(read_file(previous), "earlier run\n");
}
