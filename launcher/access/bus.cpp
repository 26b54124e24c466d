// The accessibility bus found and joined without a wait, the screen reader
// on it, and the keys offered to it.
//
// The bridge itself finds the bus with calls that block (the address from
// the session bus, the bus's own hello), and waits up to half a second for
// the registry's word on every key. So the bus is first found here through
// GDBus, asynchronously: the session bus, the bus launcher's address, a
// connection of our own to that bus, the registry's list of the events that
// screen readers listen to. Only once all of them have answered is the
// bridge started, on that address; the same connection tells whether a
// screen reader listens (one voice: the launcher's own keeps quiet then).
// A key waits for the registry to answer a ping before the bridge is given
// it: a registry that has stopped answering holds that one key half a
// second at most, never a frame, and the keys after it go to the launcher
// until it answers again.
#include "access.h"

#include "../core/core.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <cstdlib>
#include <cstring>
#include <gio/gio.h>
#include <iterator>
// Last: Xlib's macros (None, Status, Bool) would meet GLib's names.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

constexpr int ASK_MS = 5000;            // a service that has not answered by then is not there
constexpr int PING_MS = 500;            // the bridge's own bound on the registry's word on a key
constexpr const char *REGISTRY = "org.a11y.atspi.Registry", *REGISTRY_PATH = "/org/a11y/atspi/registry";
constexpr auto NO_START = G_DBUS_CALL_FLAGS_NO_AUTO_START;

static bool STARTED;                    // the buses asked
static bool ENABLED;                    // the desktop's word, as of the last pass
static bool BRIDGED;                    // the bridge serves the tree
static GDBusConnection *SESSION, *BUS;  // GLib's shared session bus; our own to the accessibility bus
static char ADDRESS[1024];              // the accessibility bus's
static int EVENTS;                      // the events screen readers listen to, by the registry's last answer

// ---- finding the bus ----

static void bridge()
{
    if (BRIDGED)
        return;
    hooks(root());
    // The bridge takes the address from here before it would ask anyone.
    char before[1024];
    const char *was = getenv("AT_SPI_BUS_ADDRESS");
    snprintf(before, sizeof before, "%.1023s", was ? was : "");
    setenv("AT_SPI_BUS_ADDRESS", ADDRESS, 1);
    BRIDGED = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
    if (was)
        setenv("AT_SPI_BUS_ADDRESS", before, 1);
    else
        unsetenv("AT_SPI_BUS_ADDRESS");
}

static void on_events(GObject *bus, GAsyncResult *res, gpointer)
{
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
    if (G_DBUS_CONNECTION(bus) == BUS)
        EVENTS = 0;
    if (r && G_DBUS_CONNECTION(bus) == BUS) {
        GVariant *list = g_variant_get_child_value(r, 0);
        EVENTS = (int)g_variant_n_children(list);
        g_variant_unref(list);
        bridge();
    }
    if (r)
        g_variant_unref(r);
}

static void ask_events()
{
    // Asked again at every change rather than counted: a change can come
    // before the answer to the first question.
    g_dbus_connection_call(BUS, REGISTRY, REGISTRY_PATH, REGISTRY, "GetRegisteredEvents", nullptr,
                           G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, ASK_MS, nullptr, on_events, nullptr);
}

static void on_listeners(GDBusConnection *bus, const char *, const char *, const char *, const char *, GVariant *,
                         gpointer)
{
    if (bus == BUS)
        ask_events();
}

static void on_closed(GDBusConnection *bus, gboolean, GError *, gpointer)
{
    if (bus != BUS)
        return;
    g_object_unref(BUS);
    BUS = nullptr;
    EVENTS = 0;
}

static void on_bus(GObject *, GAsyncResult *res, gpointer)
{
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(res, nullptr);
    if (!bus)
        return;
    if (BUS)
        on_closed(BUS, FALSE, nullptr, nullptr);
    BUS = bus;
    g_signal_connect(bus, "closed", G_CALLBACK(on_closed), nullptr);
    g_dbus_connection_signal_subscribe(bus, REGISTRY, REGISTRY, nullptr, REGISTRY_PATH, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_listeners, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", REGISTRY, G_DBUS_SIGNAL_FLAGS_NONE, on_listeners,
                                       nullptr, nullptr);
    ask_events();
}

static void join(const char *address)
{
    snprintf(ADDRESS, sizeof ADDRESS, "%.1023s", address);
    g_dbus_connection_new_for_address(ADDRESS,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, on_bus, nullptr);
}

static void on_address(GObject *bus, GAsyncResult *res, gpointer)
{
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
    if (!r)
        return;
    const char *address;
    g_variant_get(r, "(&s)", &address);
    join(address);
    g_variant_unref(r);
}

static void ask_address()
{
    // Flatpak gives its sandbox the bus this way, by a proxy of its own.
    const char *given = getenv("AT_SPI_BUS_ADDRESS");
    if (given && given[0]) {
        join(given);
        return;
    }
    // Never started for the launcher's sake: without it no screen reader runs.
    g_dbus_connection_call(SESSION, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           G_VARIANT_TYPE("(s)"), NO_START, ASK_MS, nullptr, on_address, nullptr);
}

// The bus launcher started again: a new bus to find.
static void on_launcher(GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *args,
                        gpointer)
{
    const char *name, *was, *now;
    g_variant_get(args, "(&s&s&s)", &name, &was, &now);
    if (now[0])
        ask_address();
}

static void on_session(GObject *, GAsyncResult *res, gpointer)
{
    SESSION = g_bus_get_finish(res, nullptr);
    if (!SESSION)
        return;
    // GLib's shared connection, which the bridge uses too, would end the
    // program with the bus.
    g_dbus_connection_set_exit_on_close(SESSION, FALSE);
    g_dbus_connection_signal_subscribe(SESSION, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", "org.a11y.Bus", G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_launcher, nullptr, nullptr);
    ask_address();
}

// ---- keys ----

struct Held {
    SDL_Event e;                        // as SDL gave it
    AtkKeyEventStruct k;                // as the X server did
    char text[32];                      // k's string
};
static Held HELD[8];
static int HEAD, COUNT;
static bool PINGING;                    // a ping is on its way
static bool ANSWERED;                   // the registry answered it: the held keys may go to the bridge
static bool STUCK;                      // it did not: keys go to the launcher alone until it answers
static XKeyEvent XKEY;                  // the X server's key event behind SDL's next one
static bool XKEYED;

static void on_ping(GObject *bus, GAsyncResult *res, gpointer)
{
    GVariant *r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
    PINGING = false;
    ANSWERED = r != nullptr;
    STUCK = !r;
    if (r)
        g_variant_unref(r);
}

static void ping()
{
    if (!BUS)
        STUCK = true;
    if (PINGING || !BUS)
        return;
    PINGING = true;
    g_dbus_connection_call(BUS, REGISTRY, REGISTRY_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, PING_MS, nullptr, on_ping, nullptr);
}

// The key as GTK describes it: its text when it types a visible character,
// else its name.
static void describe(Held *h, XKeyEvent *x)
{
    char buf[8];
    KeySym sym = NoSymbol;
    int n = XLookupString(x, buf, sizeof buf, &sym, nullptr);
    unsigned char c = n == 1 ? (unsigned char)buf[0] : 0;
    if (c > ' ' && c != 0x7f) {
        // Latin-1, as XLookupString gives it
        if (c < 0x80)
            snprintf(h->text, sizeof h->text, "%c", c);
        else
            snprintf(h->text, sizeof h->text, "%c%c", 0xc0 | c >> 6, 0x80 | (c & 0x3f));
    } else {
        const char *name = XKeysymToString(sym);
        snprintf(h->text, sizeof h->text, "%.31s", name ? name : "");
    }
    h->k = {x->type == KeyPress ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE, x->state, (guint)sym,
            (gint)strlen(h->text), h->text, (guint16)x->keycode, (guint32)x->time};
}

bool access_key(const SDL_Event &e)
{
    if (e.type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg *m = e.syswm.msg;
        if (m && m->subsystem == SDL_SYSWM_X11 &&
            (m->msg.x11.event.type == KeyPress || m->msg.x11.event.type == KeyRelease)) {
            XKEY = m->msg.x11.event.xkey;
            XKEYED = true;
        }
        return true;
    }
    if ((e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) || !keys_wanted())
        return false;
    // X repeats a held key as a release and a press, of which SDL keeps
    // the press: a release is paired with SDL's only when one follows.
    bool paired = XKEYED && (XKEY.type == KeyPress) == (e.type == SDL_KEYDOWN);
    XKEYED = false;
    if (!paired || COUNT == (int)std::size(HELD))
        return false;
    if (STUCK) {
        ping();
        return false;
    }
    Held &h = HELD[(HEAD + COUNT++) % std::size(HELD)];
    h.e = e;
    describe(&h, &XKEY);
    if (!ANSWERED)
        ping();
    return true;
}

bool access_next(SDL_Event *e)
{
    while (COUNT > 0 && (ANSWERED || STUCK)) {
        Held &h = HELD[HEAD];
        HEAD = (HEAD + 1) % std::size(HELD);
        COUNT--;
        if (ANSWERED && keys_heard(&h.k))
            continue;
        *e = h.e;
        return true;
    }
    if (COUNT == 0)
        ANSWERED = false;
    return false;
}

// ---- the room's front ----

void access_pass(bool enabled, const char *detail, int fill, bool acted, Where where)
{
    ENABLED = enabled;
    // Every toolkit's bridge stays away where this is set.
    if (enabled && !STARTED && strcmp(env_or("NO_AT_BRIDGE", ""), "1") != 0) {
        STARTED = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session, nullptr);
    }
    if (!BRIDGED)
        return;
    // The X server's key events are asked of SDL while the bridge wants keys.
    SDL_EventState(SDL_SYSWMEVENT, keys_wanted() ? SDL_ENABLE : SDL_IGNORE);
    screen_pass(detail, fill, acted, where);
}

bool access_reading()
{
    return ENABLED && BRIDGED && BUS && EVENTS > 0;
}

void access_close()
{
    if (BRIDGED)
        atk_bridge_adaptor_cleanup();
    if (BUS)
        on_closed(BUS, FALSE, nullptr, nullptr);
}
