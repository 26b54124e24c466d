// Shared helpers of the in-process tests: a fresh state, scratch folders,
// small executable scripts standing in for the installer and the game,
// pixels and images of screenshot mode.
#pragma once

#include "app/app.h"
#include "core/core.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A scratch folder under /tmp, removed with everything in it at the end.
struct Scratch {
    std::string dir;
    Scratch();
    ~Scratch();
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

void reset_state();
void write_file(const std::string &path, const std::string &content, int mode = 0644);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
// Makes the tests' stand-in installer (tests/standin) g_python, running this
// shell code for a status query and for a build.
void fake_installer(const std::string &body);
// Starts SDL with the offscreen driver, as the launcher starts, once per process.
void offscreen();
// Whether pred comes to hold within ms, asked every step ms.
bool eventually(const std::function<bool()> &pred, int ms, int step = 10);
// Runs pump_build until the build output has ended, or fails after seconds.
bool pump_until_done(int seconds);
// Pixel of the last frame drawn, as 0xAARRGGBB.
uint32_t pixel(int x, int y);
// Pixel of a surface of 32 bits, 0 outside it.
uint32_t at(const SDL_Surface *s, int x, int y);
// Whether two pixels differ by at most levels in every channel (blending may
// round either way).
bool near(uint32_t a, uint32_t b, int levels);
// The background's colour of canvas row y, as 0xAARRGGBB: bands of 4 rows,
// each the colour of its first row between the stops at the top, middle and
// bottom, each channel truncated.
uint32_t gradient_px(int y);
// What the launcher asked of the libraries since the last clear(), seen by
// wrappers of their calls: each text or run SDL2_ttf rasterised on one line
// (not the wrapped ones), and the box of each texture copied to the canvas,
// uncropped (at 960x600).
struct Record {
    std::vector<std::string> texts;
    std::vector<SDL_Rect> boxes;
    void clear() { texts.clear(), boxes.clear(); }
};
extern Record RECORD;
// Runs the launcher in screenshot mode in a child, with the offscreen driver
// and untranslated texts: the screen of state (null: none named) written to
// path, for the data folder home. Its exit status, or -1.
int run_shot(const char *state, const char *path, const char *home = "/data/u");
// An image of screenshot mode as opaque ARGB8888, or null.
SDL_Surface *load_shot(const std::string &path);
// What a shell command writes to its standard output.
std::string command(const std::string &cmd);
// Open descriptors of this process.
int open_fds();
// Environment variable for one test.
struct Env {
    std::string name;
    bool had;
    std::string old;
    Env(const char *n, const char *value);  // value null: unset
    ~Env();
};
