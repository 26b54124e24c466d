/* Preloaded into the launcher by frames_test.py: appends one line per
 * presented frame to the file $PRESENTS, "<CLOCK_MONOTONIC ns> <renderer>
 * <hash of the pixels of the detail line>". */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

void SDL_RenderPresent(SDL_Renderer *r)
{
    static void (*real)(SDL_Renderer *);
    static int fd = -2;
    static Uint32 px[864 * 24];
    if (!real)
        real = (void (*)(SDL_Renderer *))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    if (fd == -2)
        fd = getenv("PRESENTS") ? open(getenv("PRESENTS"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    /* Read before the present, after which the back buffer is undefined. */
    SDL_Rect detail = {48, 196, 864, 24};
    unsigned long long hash = 14695981039346656037ULL;
    if (SDL_RenderReadPixels(r, &detail, SDL_PIXELFORMAT_ARGB8888, px, 864 * 4) == 0)
        for (size_t i = 0; i < sizeof px / sizeof *px; i++)
            hash = (hash ^ px[i]) * 1099511628211ULL;
    real(r);
    SDL_RendererInfo info = {0};
    SDL_GetRendererInfo(r, &info);
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[160];
    int n = snprintf(line, sizeof line, "%lld %s %llx\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec,
                     info.name ? info.name : "?", hash);
    if (fd >= 0 && write(fd, line, n) < 0)
        fd = -1;
}
