/*
 * Checks how the data folder, its logs folder, the share folder and the interpreter are found from
 * the environment, that overlong values are cut to 1023 bytes, that env_or counts only an empty or
 * unset variable as absent, and that mkdirs makes every missing folder of the logs path.
 */
#include "support.h"

#include <string>
#include <sys/stat.h>

TEST(Paths, HomeFallsBackThroughXdgAndHome)
{
    struct Case {
        const char *orvl_home, *xdg, *home;
        const char *g_home, *g_logs;
    } cases[] = {
        {"/x", "/d", "/h", "/x", "/x/logs"},
        {"", "/d", "/h", "/d/orvandel", "/d/orvandel/logs"},
        {nullptr, "/d", "/h", "/d/orvandel", "/d/orvandel/logs"},
        {nullptr, "", "/h", "/h/.local/share/orvandel", "/h/.local/share/orvandel/logs"},
        {nullptr, nullptr, nullptr, "./.local/share/orvandel", "./.local/share/orvandel/logs"},
        {"", "", "", "./.local/share/orvandel", "./.local/share/orvandel/logs"},
        {"/x/", nullptr, nullptr, "/x/", "/x//logs"},
        {" ", nullptr, nullptr, " ", " /logs"},
    };
    for (const Case &c : cases) {
        // The Env guards set or unset each variable for one case: an empty ORVL_HOME falls through
        // to XDG_DATA_HOME, then to HOME, then to the current folder, and whatever value is used
        // is kept as it stands, a trailing slash or a space included.
        Env a("ORVL_HOME", c.orvl_home), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        resolve_paths();
        EXPECT_STREQ(g_home, c.g_home) << (c.orvl_home ? c.orvl_home : "(unset)");
        EXPECT_STREQ(g_logs, c.g_logs);
    }
}

TEST(Paths, DefaultsAndOverlongValues)
{
    {
        Env a("ORVL_SHARE", nullptr), b("ORVL_PYTHON", "");
        resolve_paths();
        EXPECT_STREQ(g_share, "/app/share/orvandel");
        EXPECT_STREQ(g_python, "/app/venv/bin/python3");
    }
    // Values longer than the fields are cut to 1023 bytes, and the logs path is built from the cut
    // home.
    std::string share(2000, 's'), home(1500, 'h');
    Env a("ORVL_SHARE", share.c_str()), b("ORVL_HOME", home.c_str());
    resolve_paths();
    EXPECT_EQ(std::string(g_share), share.substr(0, 1023));
    EXPECT_EQ(std::string(g_home), home.substr(0, 1023));
    EXPECT_EQ(std::string(g_logs), home.substr(0, 1023) + "/logs");
}

TEST(Paths, EnvOrTreatsOnlyTheEmptyValueAsAbsent)
{
    const char *cases[][2] = {{" ", " "}, {"", "fb"}, {nullptr, "fb"}};
    for (auto &c : cases) {
        Env a("LAUNCHER_TEST_VAR", c[0]);
        EXPECT_STREQ(env_or("LAUNCHER_TEST_VAR", "fb"), c[1]) << (c[0] ? c[0] : "(unset)");
    }
}

TEST(Paths, MkdirsCreatesNestedAbsoluteAndRelativePathsUpToAPlainFile)
{
    Scratch s;
    // The doubled slash must not make an empty folder name stop the walk.
    snprintf(g_logs, sizeof g_logs, "%s/a//b/c/logs", s.dir.c_str());
    mkdirs();
    EXPECT_TRUE(exists(s.path("a/b/c/logs")));

    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    snprintf(g_logs, sizeof g_logs, "./.local/share/orvandel/logs");
    mkdirs();
    EXPECT_TRUE(exists(s.path(".local/share/orvandel/logs")));
    mkdirs();   // all there already: nothing to report
    EXPECT_TRUE(exists(s.path(".local/share/orvandel/logs")));
    ASSERT_EQ(chdir("/"), 0);

    // At a plain file it stops, silently.
    write_file(s.path("file"), "x");
    snprintf(g_logs, sizeof g_logs, "%s/file/sub/logs", s.dir.c_str());
    mkdirs();
    EXPECT_FALSE(exists(s.path("file/sub")));
    EXPECT_EQ(read_file(s.path("file")), "x");
}
