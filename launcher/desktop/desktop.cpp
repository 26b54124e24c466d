// The desktop's services, reached with GLib's GDBus: logind's sleep
// inhibitor, desktop notifications, the launcher-entry signal that docks and
// task managers read for a progress bar, the build's scope under the user's
// service manager, and the accessibility bus's word on a screen reader.
// Inside a Flatpak sandbox the system bus and most names are out of reach:
// the inhibitor and the notification go through the desktop portal, and no
// scope is asked for (the service manager would read the sandbox's process
// ids as its own).
// Every call is asynchronous, so a slow or missing service can never hold
// the loop. GDBus authenticates step by step, as the filtering proxy in front
// of a sandbox's bus needs.
#include "desktop.h"

#include "../core/core.h"

#include <cstring>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <initializer_list>
#include <unistd.h>

constexpr const char *ENTRY_URI = "application://" APP_ID ".desktop";
constexpr const char *ENTRY_PATH = "/org/orvandel/launcher";
constexpr const char *REASON = N_("Building Orvandel");  // shown by the desktop beside the inhibitor
constexpr const char *PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char *PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr uint32_t PORTAL_SUSPEND_IDLE = 4 | 8;
constexpr const char *PORTAL_NOTE = "build";   // our one notification, replaced by the next
constexpr const char *PORTAL_SHOW = "show";    // its action: the window to the front
constexpr Uint32 ENTRY_EVERY_MS = 250;  // docks redraw on every update: a few a second is plenty
constexpr Uint32 CLOSE_FLUSH_MS = 250;
// A scope's weights against the default 100 of the player's programs: as a
// niceness of 10 weighs against 0.
constexpr uint64_t SCOPE_CPU_WEIGHT = 10, SCOPE_IO_WEIGHT = 10;
constexpr int SCOPE_TIMEOUT_MS = 1000;
constexpr auto NO_START = G_DBUS_CALL_FLAGS_NO_AUTO_START;

static bool ON;                 // ORVL_DESKTOP is not "0"
static bool SANDBOXED;          // inside Flatpak: the portals, and no scope
static GDBusConnection *SYSTEM, *SESSION;   // once connected
static bool HELD;               // the inhibitor is wanted
static int INHIBITOR = -1;      // logind's inhibitor: held while open
static char REQUEST[256];       // the portal's inhibit request, closed to let go
static uint32_t NOTE;           // id of the latest notification
static void (*RAISE)();         // the top's: our notification was activated
static double SHOWN = -1;       // fraction on the taskbar, or negative for none
static Uint32 SHOWN_AT;         // SDL_GetTicks() of the last update
static guint BEHIND;            // a newer fraction waits for ENTRY_EVERY_MS to pass: its timeout
static int UNSCOPED;            // a build child given before the session bus answered

// The reply of a call, or null for an error of any kind.
static GVariant *reply(GObject *bus, GAsyncResult *res)
{
    return g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
}

static bool live(GDBusConnection *bus)
{
    return bus && !g_dbus_connection_is_closed(bus);
}

// A call on a live connection, whose reply, if any, goes to done with data.
static void call(GDBusConnection *bus, const char *name, const char *path, const char *iface,
                 const char *method, GVariant *args, GAsyncReadyCallback done = nullptr, gpointer data = nullptr,
                 GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE, int timeout_ms = -1)
{
    g_dbus_connection_call(bus, name, path, iface, method, args, nullptr, flags, timeout_ms, nullptr, done, data);
}

static void close_request(const char *handle)
{
    if (live(SESSION))
        call(SESSION, PORTAL, handle, "org.freedesktop.portal.Request", "Close", nullptr);
}

// A reply can come after the build has ended, or after an earlier request
// was granted: then the inhibitor is let go at once.
static void on_inhibit(GObject *bus, GAsyncResult *res, gpointer)
{
    GUnixFDList *fds = nullptr;
    GVariant *r = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds, res, nullptr);
    int fd = -1;
    if (r && fds && g_variant_is_of_type(r, G_VARIANT_TYPE("(h)"))) {
        int32_t i;
        g_variant_get(r, "(h)", &i);
        fd = g_unix_fd_list_get(fds, i, nullptr);
    }
    if (fd >= 0 && HELD && INHIBITOR < 0)
        INHIBITOR = fd;
    else if (fd >= 0)
        close(fd);
    if (fds)
        g_object_unref(fds);
    if (r)
        g_variant_unref(r);
}

static void on_portal_inhibit(GObject *bus, GAsyncResult *res, gpointer)
{
    GVariant *r = reply(bus, res);
    const char *handle = nullptr;
    if (r && g_variant_is_of_type(r, G_VARIANT_TYPE("(o)")))
        g_variant_get(r, "(&o)", &handle);
    if (handle && HELD && !REQUEST[0] && strlen(handle) < sizeof REQUEST)
        snprintf(REQUEST, sizeof REQUEST, "%.255s", handle);
    else if (handle)
        close_request(handle);
    if (r)
        g_variant_unref(r);
}

static void ask_inhibit()
{
    if (SANDBOXED && live(SESSION)) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(_(REASON)));
        call(SESSION, PORTAL, PORTAL_PATH, "org.freedesktop.portal.Inhibit", "Inhibit",
             g_variant_new("(sua{sv})", "", PORTAL_SUSPEND_IDLE, &options), on_portal_inhibit);
    } else if (!SANDBOXED && live(SYSTEM)) {
        g_dbus_connection_call_with_unix_fd_list(
            SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "sleep", "Orvandel", _(REASON), "block"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, on_inhibit, nullptr);
    }
}

static void on_notified(GObject *bus, GAsyncResult *res, gpointer)
{
    if (GVariant *r = reply(bus, res)) {
        if (g_variant_is_of_type(r, G_VARIANT_TYPE("(u)")))
            g_variant_get(r, "(u)", &NOTE);
        g_variant_unref(r);
    }
}

// Every program's notifications share the signal: only ours raise the window.
static void on_action(GDBusConnection *, const char *, const char *, const char *, const char *,
                      GVariant *args, gpointer)
{
    uint32_t id = 0;
    if (g_variant_is_of_type(args, G_VARIANT_TYPE("(us)")))
        g_variant_get(args, "(u&s)", &id, nullptr);
    if (id != 0 && id == NOTE)
        RAISE();
}

// The portal tells the sandboxed app alone of its own notifications.
static void on_portal_action(GDBusConnection *, const char *, const char *, const char *, const char *,
                             GVariant *args, gpointer)
{
    const char *id = "", *action = "";
    if (g_variant_is_of_type(args, G_VARIANT_TYPE("(ssav)")))
        g_variant_get(args, "(&s&sav)", &id, &action, nullptr);
    if (strcmp(id, PORTAL_NOTE) == 0 && strcmp(action, PORTAL_SHOW) == 0)
        RAISE();
}

// ---- screen reader ----
// The accessibility bus launcher's status object says whether a screen reader
// is on: ScreenReaderEnabled, or IsEnabled on desktops without that one.
constexpr const char *A11Y_NAME = "org.a11y.Bus", *A11Y_PATH = "/org/a11y/bus";
constexpr const char *A11Y_STATUS = "org.a11y.Status";
static const char READER_KEY[] = "ScreenReaderEnabled", ENABLED_KEY[] = "IsEnabled";

static int READER = -1;         // ScreenReaderEnabled, or -1 while the desktop has not named it
static bool ENABLED;            // IsEnabled: an assistive technology listens

static void status(const char *key, bool on)
{
    if (strcmp(key, READER_KEY) == 0)
        READER = on;
    else
        ENABLED = on;
}

static void on_reader(GObject *bus, GAsyncResult *res, gpointer key)
{
    GVariant *r = reply(bus, res), *v = nullptr;
    if (r && g_variant_is_of_type(r, G_VARIANT_TYPE("(v)")))
        g_variant_get(r, "(v)", &v);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        status((const char *)key, g_variant_get_boolean(v));
    if (v)
        g_variant_unref(v);
    if (r)
        g_variant_unref(r);
}

static void on_reader_changed(GDBusConnection *, const char *, const char *, const char *, const char *,
                              GVariant *args, gpointer)
{
    const char *iface;
    GVariant *changed;
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    g_variant_get(args, "(&s@a{sv}@as)", &iface, &changed, nullptr);
    gboolean on;
    for (const char *key : {READER_KEY, ENABLED_KEY})
        if (strcmp(iface, A11Y_STATUS) == 0 && g_variant_lookup(changed, key, "b", &on))
            status(key, on);
    g_variant_unref(changed);
}

bool desktop_screen_reader()
{
    return READER >= 0 ? READER == 1 : ENABLED;
}

bool desktop_accessibility()
{
    return ENABLED || desktop_screen_reader();
}

// ---- the connections ----

// What was wanted before the bus answered is asked for once it has.
static void on_connected(GObject *, GAsyncResult *res, gpointer slot)
{
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(res, nullptr);
    if (!bus)
        return;
    *(GDBusConnection **)slot = bus;
    if (bus == SESSION) {
        if (SANDBOXED)
            g_dbus_connection_signal_subscribe(bus, PORTAL, "org.freedesktop.portal.Notification", "ActionInvoked",
                                               PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_action,
                                               nullptr, nullptr);
        else
            g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Notifications", "ActionInvoked",
                                               "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               on_action, nullptr, nullptr);
        g_dbus_connection_signal_subscribe(bus, A11Y_NAME, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                           A11Y_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_reader_changed,
                                           nullptr, nullptr);
        // Asking must not start the accessibility bus: without it no screen reader runs.
        for (const char *key : {READER_KEY, ENABLED_KEY})
            call(bus, A11Y_NAME, A11Y_PATH, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", A11Y_STATUS, key), on_reader, (gpointer)key, NO_START);
    }
    if (HELD && (bus == SESSION) == SANDBOXED)
        ask_inhibit();
    if (HELD && bus == SESSION && UNSCOPED > 0)
        desktop_scope(UNSCOPED);
}

// The buses libsystemd and libdbus find: the address in the environment, else
// the well-known socket. Never a bus started for the launcher's sake.
static void connect(const char *variable, const char *socket, GDBusConnection **slot)
{
    char address[1024];
    const char *given = getenv(variable);
    if (given && *given)
        snprintf(address, sizeof address, "%.1023s", given);
    else if (socket[0] && access(socket, F_OK) == 0)
        snprintf(address, sizeof address, "unix:path=%.1000s", socket);
    else
        return;
    g_dbus_connection_new_for_address(address,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, on_connected, slot);
}

bool desktop_open(void (*raise)())
{
    RAISE = raise;
    ON = strcmp(env_or("ORVL_DESKTOP", "1"), "0") != 0;
    if (!ON)
        return false;
    // Flatpak marks its sandbox with this file and the app's id.
    SANDBOXED = access("/.flatpak-info", F_OK) == 0 || *env_or("FLATPAK_ID", "");
    char bus[1024];
    snprintf(bus, sizeof bus, "%.1000s/bus", env_or("XDG_RUNTIME_DIR", ""));
    connect("DBUS_SESSION_BUS_ADDRESS", getenv("XDG_RUNTIME_DIR") ? bus : "", &SESSION);
    if (!SANDBOXED)
        connect("DBUS_SYSTEM_BUS_ADDRESS", "/run/dbus/system_bus_socket", &SYSTEM);
    return true;
}

void desktop_hold(bool building)
{
    if (building == HELD)
        return;
    HELD = building;
    if (building) {
        ask_inhibit();
        return;
    }
    if (INHIBITOR >= 0)
        close(INHIBITOR);
    INHIBITOR = -1;
    if (REQUEST[0])
        close_request(REQUEST);
    REQUEST[0] = '\0';
}

void desktop_progress(bool building, double fraction)
{
    double show = building && fraction >= 0 ? SDL_min(fraction, 1.0) : -1.0;
    if (show == SHOWN || !live(SESSION))
        return;
    // The latest fraction goes out with the first pass that may send it,
    // which the timeout brings about; the build's end is never held back.
    Uint32 now = SDL_GetTicks();
    if (building && now - SHOWN_AT < ENTRY_EVERY_MS) {
        if (!BEHIND)
            BEHIND = g_timeout_add(ENTRY_EVERY_MS - (now - SHOWN_AT),
                                   [](gpointer) -> gboolean { BEHIND = 0; return G_SOURCE_REMOVE; }, nullptr);
        return;
    }
    SHOWN = show;
    SHOWN_AT = now;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (show >= 0)
        g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(show));
    g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(show >= 0));
    g_dbus_connection_emit_signal(SESSION, nullptr, ENTRY_PATH, "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", ENTRY_URI, &props), nullptr);
}

// The build is already niced; a scope adds a low weight against the
// desktop's other groups. The launcher's own signals and reaping stay the
// authority over the build: the scope ends by itself when its processes do.
// Whatever the manager answers, or if it never does, the build runs on.
static void on_scope(GObject *bus, GAsyncResult *res, gpointer)
{
    if (GVariant *r = reply(bus, res))
        g_variant_unref(r);
}

void desktop_scope(int pid)
{
    UNSCOPED = live(SESSION) ? 0 : pid;
    if (SANDBOXED || UNSCOPED)
        return;
    char unit[64];
    snprintf(unit, sizeof unit, "orvandel-build-%d.scope", pid);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a(sv)"));
    uint32_t pids[] = {(uint32_t)pid};
    g_variant_builder_add(&props, "(sv)", "PIDs",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, pids, 1, sizeof pids[0]));
    g_variant_builder_add(&props, "(sv)", "CPUWeight", g_variant_new_uint64(SCOPE_CPU_WEIGHT));
    g_variant_builder_add(&props, "(sv)", "IOWeight", g_variant_new_uint64(SCOPE_IO_WEIGHT));
    g_variant_builder_add(&props, "(sv)", "Description", g_variant_new_string(_(REASON)));
    call(SESSION, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
         "StartTransientUnit", g_variant_new("(ssa(sv)a(sa(sv)))", unit, "fail", &props, nullptr), on_scope,
         nullptr, NO_START, SCOPE_TIMEOUT_MS);
}

// D-Bus refuses a string that is not UTF-8: the sentence is cleaned as the
// screens draw it (a message cut at 511 bytes can end mid-character). The
// notification servers that show markup read the body as markup: for them
// it is escaped; the portal's body is plain text.
static void body_text(const char *in, char *out, size_t size, bool markup)
{
    char clean[sizeof S.message];
    clean_text(clean, sizeof clean, in, false);
    if (!markup) {
        snprintf(out, size, "%s", clean);
        return;
    }
    size_t len = 0;
    for (const char *p = clean; *p; p++) {
        const char *put = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
        size_t k = put ? strlen(put) : 1;
        if (len + k >= size)
            break;
        memcpy(out + len, put ? put : p, k);
        len += k;
    }
    out[len] = '\0';
}

void desktop_done(const char *sentence)
{
    if (!ON || (SDL_GetWindowFlags(WIN) & SDL_WINDOW_INPUT_FOCUS))
        return;
    SDL_FlashWindow(WIN, SDL_FLASH_UNTIL_FOCUSED);
    if (!live(SESSION))
        return;
    char body[sizeof S.message * sizeof "&amp;"];   // room for every byte as an entity
    body_text(sentence, body, sizeof body, !SANDBOXED);
    if (SANDBOXED) {
        const char *icon[] = {APP_ID, nullptr};
        GVariantBuilder note;
        g_variant_builder_init(&note, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&note, "{sv}", "title", g_variant_new_string("Orvandel"));
        g_variant_builder_add(&note, "{sv}", "body", g_variant_new_string(body));
        g_variant_builder_add(&note, "{sv}", "icon", g_variant_new("(sv)", "themed", g_variant_new_strv(icon, -1)));
        g_variant_builder_add(&note, "{sv}", "default-action", g_variant_new_string(PORTAL_SHOW));
        call(SESSION, PORTAL, PORTAL_PATH, "org.freedesktop.portal.Notification", "AddNotification",
             g_variant_new("(sa{sv})", PORTAL_NOTE, &note));
        return;
    }
    const char *actions[] = {"default", _("Open"), nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(APP_ID));
    call(SESSION, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications", "Notify",
         g_variant_new("(susss^asa{sv}i)", "Orvandel", 0u, APP_ID, "Orvandel", body, actions, &hints, -1),
         on_notified);
}

static int FLUSHING;            // connections whose last messages are still on their way out
static bool LATE;               // the moment for them is over

// The last messages (the taskbar cleared, the portal's request closed) get a
// bounded moment to leave; a stuck bus cannot hold the exit.
void desktop_close()
{
    if (!ON)
        return;
    desktop_hold(false);
    desktop_progress(false, -1);
    for (GDBusConnection *bus : {SYSTEM, SESSION})
        if (live(bus)) {
            FLUSHING++;
            g_dbus_connection_flush(bus, nullptr, [](GObject *, GAsyncResult *, gpointer) { FLUSHING--; }, nullptr);
        }
    guint late = g_timeout_add(CLOSE_FLUSH_MS, [](gpointer) -> gboolean { LATE = true; return G_SOURCE_REMOVE; },
                               nullptr);
    while (FLUSHING > 0 && !LATE)
        g_main_context_iteration(nullptr, TRUE);
    if (!LATE)
        g_source_remove(late);
}
