/*
 * Helpers behind the tests. Global launcher state is reset between cases, the offscreen canvas is
 * read back pixel by pixel, and the process's environment is set per test and restored. Wrappers
 * stand in for one SDL2_ttf call and one SDL call, note each rasterised text and copied box in
 * RECORD, and then forward to the library's own definition. Screenshot runs go through a shell in
 * a separate process.
 */
#include "support.h"

#include "core/signals.h"
#include "installer/installer.h"

#include <SDL.h>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>

Scratch::Scratch()
{
    char tmpl[] = "/tmp/launcher-test-XXXXXX";
    // mkdtemp replaces the trailing X's to create a new folder with a unique name.
    dir = mkdtemp(tmpl);
}

Scratch::~Scratch()
{
    // The folder name is single-quoted for the shell.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

void reset_state()
{
    supervise();    // a child's end wakes the launcher's waits, as in the launcher
    // The build is stopped before S is overwritten, because overwriting S would lose its
    // descriptor.
    if (S.fd >= 0)
        stop_build(1000);
    S = S_INITIAL;
    NB = 0;
    FOCUS = 0;
}

void write_file(const std::string &path, const std::string &content, int mode)
{
    // The temporary stream is closed at the end of this statement, so chmod applies to the written
    // file.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void fake_installer(const std::string &body)
{
    snprintf(g_python, sizeof g_python, "%s/tests/standin", SOURCE_DIR);
    setenv("STANDIN_STATUS", body.c_str(), 1);
    setenv("STANDIN_DOWNLOAD", body.c_str(), 1);
}

void offscreen()
{
    // Once R exists, startup has already run, so a second call does nothing.
    if (R)
        return;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(startup(true), 0) << SDL_GetError();
}

bool eventually(const std::function<bool()> &pred, int ms, int step)
{
    // pred is checked before each sleep, and the unsigned subtraction still works when the tick
    // count wraps.
    for (Uint32 begin = SDL_GetTicks(); !pred(); SDL_Delay(step))
        if (SDL_GetTicks() - begin > (Uint32)ms)
            return false;
    return true;
}

bool pump_until_done(int seconds)
{
    return eventually([] {
        if (S.fd >= 0)
            pump_build();
        return S.fd < 0;
    }, seconds * 1000, 2);
}

uint32_t pixel(int x, int y)
{
    uint32_t p = 0;
    SDL_Rect r = {x, y, 1, 1};
    // This reads one pixel with a pitch of 4 bytes; if the read fails, p stays 0.
    SDL_RenderReadPixels(R, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4);
    return p;
}

uint32_t at(const SDL_Surface *s, int x, int y)
{
    if (x < 0 || y < 0 || x >= s->w || y >= s->h)
        return 0;
    // pitch is counted in bytes, so the row start is computed on a char pointer before indexing
    // 32-bit pixels.
    return ((const uint32_t *)((const char *)s->pixels + y * s->pitch))[x];
}

bool near(uint32_t a, uint32_t b, int levels)
{
    // All four channels are compared, alpha included.
    for (int shift = 0; shift < 32; shift += 8)
        if (abs((int)(a >> shift & 255) - (int)(b >> shift & 255)) > levels)
            return false;
    return true;
}

uint32_t gradient_px(int y)
{
    const int top[] = {18, 44, 30}, middle[] = {56, 72, 38}, bottom[] = {14, 30, 18};
    // y - y % 4 gives the first row of y's band. For y = 300, t is 0.5, the second branch applies
    // and the colour is 56, 72, 38, which is 0xff384826.
    double t = (y - y % 4) / 600.0;
    uint32_t px = 0xff000000;
    for (int c = 0; c < 3; c++) {
        double v = t < 0.5 ? top[c] + (middle[c] - top[c]) * 2 * t : middle[c] + (bottom[c] - middle[c]) * 2 * (t - 0.5);
        px |= (uint32_t)v << (16 - 8 * c);
    }
    return px;
}

// The library's own definition of a call that this program defines in its place.
template <typename F>
static F next(F, const char *name)
{
    // RTLD_NEXT skips this program's own definition and finds the library's.
    return (F)dlsym(RTLD_NEXT, name);
}

Record RECORD;

SDL_Surface *TTF_RenderUTF8_Blended(TTF_Font *f, const char *s, SDL_Color c)
{
    static auto real = next(&TTF_RenderUTF8_Blended, "TTF_RenderUTF8_Blended");
    // The text is recorded before rendering, so it is recorded even when rendering fails.
    RECORD.texts.push_back(s);
    return real(f, s, c);
}

int SDL_RenderCopy(SDL_Renderer *r, SDL_Texture *t, const SDL_Rect *src, const SDL_Rect *dst)
{
    static auto real = next(&SDL_RenderCopy, "SDL_RenderCopy");
    int w = 0, h = 0;
    // The texture's full size is recorded, not dst's, so the box stays uncropped.
    if (dst && SDL_QueryTexture(t, nullptr, nullptr, &w, &h) == 0)
        RECORD.boxes.push_back({dst->x, dst->y, w, h});
    return real(r, t, src, dst);
}

int run_shot(const char *state, const char *path, const char *home)
{
    // system() starts the shell without allocating in the child (SDL's
    // threads may hold the allocator's lock); env sets the launcher's environment.
    std::string cmd = std::string("env -u ORVL_LAUNCHER_STATE SDL_VIDEODRIVER=offscreen ORVL_PYTHON=/nonexistent/python"
                                  " LC_ALL=C ORVL_HOME='") + home + "' ORVL_LAUNCHER_SHOT='" + path + "'";
    if (state)
        cmd += std::string(" ORVL_LAUNCHER_STATE='") + state + "'";
    int status = system((cmd + " " LAUNCHER_BIN).c_str());
    // Returns -1 when the child did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SDL_Surface *load_shot(const std::string &path)
{
    SDL_Surface *raw = SDL_LoadBMP(path.c_str());
    if (!raw)
        return nullptr;
    SDL_Surface *s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    // The file keeps no alpha worth reading.
    for (int y = 0; s && y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            ((uint32_t *)((char *)s->pixels + y * s->pitch))[x] |= 0xff000000;
    return s;
}

std::string command(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    // This skips "." and "..".
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    // Subtracting one leaves out the descriptor that opendir holds.
    return n - 1;   // the listing itself
}

Env::Env(const char *n, const char *value) : name(n)
{
    const char *v = getenv(n);
    had = v != nullptr;
    old = v ? v : "";
    if (value)
        setenv(n, value, 1);
    else
        unsetenv(n);
}

Env::~Env()
{
    // The variable is put back as it was before the test, or removed if it had not been set.
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}
