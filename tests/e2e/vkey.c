/* A keyboard for a wlroots compositor (sway) without input devices: a
 * virtual keyboard (zwp_virtual_keyboard_v1) on its seat. It reads commands
 * from standard input, one a line, and answers each on standard output:
 *   key CODE HOLD_MS   presses an evdev key for that long; "ok" once it is up
 *   token              asks the compositor for an activation token, as a
 *                      dock does for a program it starts; the token, or an
 *                      empty line
 * The keyboard stays on the seat until standard input ends, as a real one
 * stays plugged in.
 *
 * The keymap is sent, with its terminating NUL, and waited for before any
 * key: a client told of modifiers before it has a keymap may crash. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include "xdg-activation-v1-client-protocol.h"

/* The protocol's two interfaces, as its description gives them. */
static const struct wl_interface *nothing[4];
extern const struct wl_interface keyboard_interface;
static const struct wl_interface *create_types[] = {&wl_seat_interface, &keyboard_interface};
static const struct wl_message keyboard_requests[] = {
    {"keymap", "uhu", nothing}, {"key", "uuu", nothing}, {"modifiers", "uuuu", nothing}, {"destroy", "", nothing}};
const struct wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, NULL};
static const struct wl_message manager_requests[] = {{"create_virtual_keyboard", "on", create_types}};
static const struct wl_interface manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0,
                                                      NULL};
enum { KEYMAP, KEY, MODIFIERS, DESTROY };

static struct wl_seat *seat;
static struct wl_proxy *manager;
static struct xdg_activation_v1 *activation;
static char token[256];

static void global(void *data, struct wl_registry *r, uint32_t name, const char *iface, uint32_t version)
{
    (void)data, (void)version;
    if (strcmp(iface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
    else if (strcmp(iface, manager_interface.name) == 0)
        manager = wl_registry_bind(r, name, &manager_interface, 1);
    else if (strcmp(iface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(r, name, &xdg_activation_v1_interface, 1);
}

static void token_done(void *data, struct xdg_activation_token_v1 *t, const char *given)
{
    (void)data, (void)t;
    snprintf(token, sizeof token, "%s", given);
}

static const struct xdg_activation_token_v1_listener token_listener = {token_done};

static void global_remove(void *data, struct wl_registry *r, uint32_t name)
{
    (void)data, (void)r, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void)
{
    struct wl_display *d = wl_display_connect(NULL);
    if (!d) {
        fprintf(stderr, "vkey: no Wayland display\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(d), &registry_listener, NULL);
    wl_display_roundtrip(d);
    if (!seat || !manager) {
        fprintf(stderr, "vkey: the compositor offers no virtual keyboard\n");
        return 1;
    }
    struct xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *map = xkb_keymap_new_from_names(ctx, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char *text = map ? xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    if (!text) {
        fprintf(stderr, "vkey: no keymap\n");
        return 1;
    }
    size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size)
        return 1;
    struct wl_proxy *kb = wl_proxy_marshal_constructor(manager, 0, &keyboard_interface, seat, NULL);
    wl_proxy_marshal(kb, KEYMAP, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    wl_display_roundtrip(d);
    printf("ready\n");
    fflush(stdout);

    char line[64];
    int code, hold;
    while (fgets(line, sizeof line, stdin)) {
        if (sscanf(line, "key %d %d", &code, &hold) == 2) {
            wl_proxy_marshal(kb, KEY, now_ms(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_PRESSED);
            wl_display_flush(d);
            pause_ms(hold);
            wl_proxy_marshal(kb, KEY, now_ms(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(d);
            printf("ok\n");
        } else if (strcmp(line, "token\n") == 0) {
            token[0] = '\0';
            if (activation) {
                struct xdg_activation_token_v1 *t = xdg_activation_v1_get_activation_token(activation);
                xdg_activation_token_v1_add_listener(t, &token_listener, NULL);
                xdg_activation_token_v1_commit(t);
                wl_display_roundtrip(d);
                xdg_activation_token_v1_destroy(t);
            }
            printf("%s\n", token);
        }
        fflush(stdout);
    }
    wl_proxy_marshal(kb, DESTROY);
    wl_proxy_destroy(kb);
    wl_display_roundtrip(d);
    wl_display_disconnect(d);
    return 0;
}
