/* A keyboard for sway without input devices: a virtual keyboard
 * (zwp_virtual_keyboard_v1) on its seat, kept there until standard input
 * ends. Each line of standard input is answered on standard output:
 *   key CODE HOLD_MS   an evdev key pressed for that long; "ok" once it is up
 *   token              an activation token, as a dock asks one for a program
 *                      it starts; empty when the compositor gives none
 * The keymap (with its NUL) is in before any key: a client told of a key
 * before its keymap may crash. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include "xdg-activation-v1-client-protocol.h"

/* The protocol's interfaces, as its description gives them. */
static const struct wl_interface *none[4];
extern const struct wl_interface keyboard_interface;
static const struct wl_interface *create_types[] = {&wl_seat_interface, &keyboard_interface};
static const struct wl_message keyboard_requests[] = {{"keymap", "uhu", none}, {"key", "uuu", none}};
const struct wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 2, keyboard_requests, 0, NULL};
static const struct wl_message manager_requests[] = {{"create_virtual_keyboard", "on", create_types}};
static const struct wl_interface manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests,
                                                      0, NULL};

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

static void global_remove(void *data, struct wl_registry *r, uint32_t name)
{
    (void)data, (void)r, (void)name;
}

static void token_done(void *data, struct xdg_activation_token_v1 *t, const char *given)
{
    (void)data, (void)t;
    snprintf(token, sizeof token, "%s", given);
}

static const struct wl_registry_listener registry_listener = {global, global_remove};
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

static void key(struct wl_display *d, struct wl_proxy *kb, int code, int state)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    wl_proxy_marshal(kb, 1, (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000), (uint32_t)code, (uint32_t)state);
    wl_display_roundtrip(d);
}

int main(void)
{
    struct wl_display *d = wl_display_connect(NULL);
    if (d) {
        wl_registry_add_listener(wl_display_get_registry(d), &registry_listener, NULL);
        wl_display_roundtrip(d);
    }
    struct xkb_context *ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *map = xkb_keymap_new_from_names(ctx, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char *text = map ? xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    size_t size = text ? strlen(text) + 1 : 0;
    if (!seat || !manager || !text || fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "vkey: no Wayland display with a virtual keyboard, or no keymap\n");
        return 1;
    }
    struct wl_proxy *kb = wl_proxy_marshal_constructor(manager, 0, &keyboard_interface, seat, NULL);
    wl_proxy_marshal(kb, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    wl_display_roundtrip(d);
    printf("ready\n");
    fflush(stdout);

    char line[64];
    int code, hold;
    while (fgets(line, sizeof line, stdin)) {
        if (sscanf(line, "key %d %d", &code, &hold) == 2) {
            key(d, kb, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            usleep((useconds_t)hold * 1000);
            key(d, kb, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            printf("ok\n");
        } else {
            token[0] = '\0';
            struct xdg_activation_token_v1 *t = activation ? xdg_activation_v1_get_activation_token(activation) : NULL;
            if (t) {
                xdg_activation_token_v1_add_listener(t, &token_listener, NULL);
                xdg_activation_token_v1_commit(t);
                wl_display_roundtrip(d);
            }
            printf("%s\n", token);
        }
        fflush(stdout);
    }
    return 0;
}
