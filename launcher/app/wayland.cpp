// The window on a Wayland desktop: SDL's Wayland driver asked for first
// where a session runs a compositor, the app_id that docks find the desktop
// entry by, the compositor's connection read in the loop's one wait, and
// activation (xdg-activation) for a second start and for the game.
#include "app.h"

#include "../core/core.h"

#include <SDL_syswm.h>
#include <wayland-client.h>
#include "xdg-activation-v1-client-protocol.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

// SDL 2.26 reads the window's class from these variables, not from hints,
// once, as its video starts.
static const char *const CLASS_VARS[] = {"SDL_VIDEO_WAYLAND_WMCLASS", "SDL_VIDEO_X11_WMCLASS"};

static struct {
    wl_display *display;            // SDL's connection, or null off Wayland
    wl_surface *surface;            // WIN's
    wl_event_queue *queue;          // ours, made at the first ask: the activation global and its tokens
    xdg_activation_v1 *activation;  // null where the compositor has none
    bool prepared;                  // a read of display is prepared
    char token[TOKEN_MAX];          // the newest token the compositor gave
} WL;

static bool wayland_session()
{
    char path[1100];
    snprintf(path, sizeof path, "%.1023s/wayland-0", env_or("XDG_RUNTIME_DIR", ""));
    return *env_or("WAYLAND_DISPLAY", "") || (path[0] == '/' && access(path, F_OK) == 0);
}

int start_video(Uint32 subsystems, bool shot)
{
    // A hint of normal priority: SDL_VIDEODRIVER in the environment wins.
    if (!shot && wayland_session())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland,x11");
    bool set[std::size(CLASS_VARS)] = {};
    for (size_t i = 0; i < std::size(CLASS_VARS); i++)
        set[i] = !getenv(CLASS_VARS[i]) && setenv(CLASS_VARS[i], APP_ID, 0) == 0;
    int result = SDL_Init(subsystems);
    // The game and the installer take their own.
    for (size_t i = 0; i < std::size(CLASS_VARS); i++)
        if (set[i])
            unsetenv(CLASS_VARS[i]);
    return result;
}

// ---- the connection in the loop's one wait ----

int wl_open(const SDL_SysWMinfo &info)
{
    if (info.subsystem != SDL_SYSWM_WAYLAND)
        return -1;
    WL.display = info.info.wl.display;
    WL.surface = info.info.wl.surface;
    return wl_display_get_fd(WL.display);
}

// libwayland's rule for a reader of its own: prepare, flush, poll, then read
// or cancel. Preparing fails while SDL's queue holds events read earlier
// (by a present, a round trip): SDL dispatches them first.
bool wl_prepare()
{
    if (!WL.display || WL.prepared)
        return true;
    if (wl_display_prepare_read(WL.display) != 0)
        return false;
    WL.prepared = true;
    wl_display_flush(WL.display);
    return true;
}

void wl_read(short revents)
{
    if (!WL.prepared)
        return;
    WL.prepared = false;
    if (revents)
        wl_display_read_events(WL.display);
    else
        wl_display_cancel_read(WL.display);
}

// X servers repeat a held key themselves; on Wayland SDL repeats it on its
// own clock, seen only when it is asked for events.
bool wl_key_held()
{
    if (!WL.display)
        return false;
    int n = 0;
    const Uint8 *keys = SDL_GetKeyboardState(&n);
    return memchr(keys, SDL_PRESSED, n) != nullptr;
}

// ---- activation ----

// SDL's connection, asked for here too: a second launcher may knock before
// the loop's first wait.
static bool wayland()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!WL.display && WIN && SDL_GetWindowWMInfo(WIN, &info))
        wl_open(info);
    return WL.display != nullptr;
}

static void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        WL.activation = static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

static const wl_registry_listener REGISTRY = {global, [](void *, wl_registry *, uint32_t) {}};

// The activation global on a queue of our own, so that its events never
// pass through SDL's.
static bool activation()
{
    if (!wayland())
        return false;
    if (!WL.queue) {
        WL.queue = wl_display_create_queue(WL.display);
        auto *wrapped = static_cast<wl_display *>(wl_proxy_create_wrapper(WL.display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapped), WL.queue);
        wl_registry *registry = wl_display_get_registry(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        wl_registry_add_listener(registry, &REGISTRY, nullptr);
        wl_display_roundtrip_queue(WL.display, WL.queue);
        wl_registry_destroy(registry);
    }
    return WL.activation != nullptr;
}

void wl_raise(const char *token)
{
    if (!wayland())
        return;
    if (token[0] && activation()) {
        xdg_activation_v1_activate(WL.activation, token, WL.surface);
        wl_display_flush(WL.display);
    } else {
        // Without a token a compositor raises nothing: the window asks for
        // the player's attention instead.
        SDL_FlashWindow(WIN, SDL_FLASH_UNTIL_FOCUSED);
    }
}

static void token_done(void *, xdg_activation_token_v1 *, const char *token)
{
    snprintf(WL.token, sizeof WL.token, "%.*s", (int)sizeof WL.token - 1, token);
}

static const xdg_activation_token_v1_listener TOKEN = {token_done};

const char *wl_token()
{
    WL.token[0] = '\0';
    if (!activation())
        return WL.token;
    xdg_activation_token_v1 *t = xdg_activation_v1_get_activation_token(WL.activation);
    xdg_activation_token_v1_add_listener(t, &TOKEN, nullptr);
    xdg_activation_token_v1_set_surface(t, WL.surface);
    xdg_activation_token_v1_commit(t);
    // The compositor answers the commit with the token or, refusing, with
    // nothing: one round trip either way.
    wl_display_roundtrip_queue(WL.display, WL.queue);
    xdg_activation_token_v1_destroy(t);
    return WL.token;
}
