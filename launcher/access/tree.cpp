// What ATK and at-spi2's bridge see of the tree: the objects as GObject
// subclasses of AtkObject, each with the interfaces its role needs (where it
// stands for every one but the application, a window's signals for the
// frame, the "click" action for a button, the value for the bar), and the
// toolkit's hooks: the root, the toolkit's name and version, and the global
// and key event listeners through which the bridge hears of every change.
// ATK's objects are the library's to allocate; the launcher keeps a handful.
#include "access.h"

#include "../core/core.h"

#include <atk/atk.h>
#include <cstring>
#include <iterator>

constexpr int KIDS = 12;                // the most a screen shows: title, texts, bar, notification, buttons
constexpr const char *CLICK = "click";  // a push button's one action, by the name screen readers look for

struct Node {
    AtkObject base;
    uint64_t states;                    // the ATK states held, a bit each
    SDL_Rect box;                       // on the canvas; empty: the whole window
    int screen, index;                  // a button's screen and place in the row
    double value;                       // the bar's
    AtkObject *kid[KIDS];
    int kids;
};
struct NodeClass {
    AtkObjectClass base;
};
static_assert(ATK_STATE_LAST_DEFINED < 64, "a bit for every state");

// ---- the node ----

typedef Node OrvlNode, OrvlBox, OrvlFrame, OrvlButton, OrvlBar;
typedef NodeClass OrvlNodeClass, OrvlBoxClass, OrvlFrameClass, OrvlButtonClass, OrvlBarClass;

static Node *N(void *o)
{
    return (Node *)o;
}

static AtkStateSet *ref_states(AtkObject *o)
{
    AtkStateSet *set = atk_state_set_new();
    for (int s = 0; s < ATK_STATE_LAST_DEFINED; s++)
        if (N(o)->states >> s & 1)
            atk_state_set_add_state(set, (AtkStateType)s);
    return set;
}

static AtkObject *ref_child(AtkObject *o, gint i)
{
    return i >= 0 && i < N(o)->kids ? (AtkObject *)g_object_ref(N(o)->kid[i]) : nullptr;
}

static gint index_in_parent(AtkObject *o)
{
    AtkObject *p = atk_object_get_parent(o);
    for (int i = 0; p && i < N(p)->kids; i++)
        if (N(p)->kid[i] == o)
            return i;
    return -1;
}

G_DEFINE_TYPE(OrvlNode, orvl_node, ATK_TYPE_OBJECT)
static void orvl_node_init(OrvlNode *) {}
static void orvl_node_class_init(OrvlNodeClass *c)
{
    c->base.ref_state_set = ref_states;
    c->base.get_n_children = [](AtkObject *o) { return N(o)->kids; };
    c->base.ref_child = ref_child;
    c->base.get_index_in_parent = index_in_parent;
}

// ---- where a node stands ----

// In the window's pixels: the canvas is scaled and letterboxed into it.
static SDL_Rect in_window(AtkObject *o)
{
    SDL_Rect b = N(o)->box, r = {0, 0, 0, 0};
    if (!WIN)
        return r;
    if (SDL_RectEmpty(&b)) {
        SDL_GetWindowSize(WIN, &r.w, &r.h);
        return r;
    }
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (R) {
        SDL_RenderLogicalToWindow(R, b.x, b.y, &x0, &y0);
        SDL_RenderLogicalToWindow(R, b.x + b.w, b.y + b.h, &x1, &y1);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

static void extents(AtkComponent *c, gint *x, gint *y, gint *w, gint *h, AtkCoordType type)
{
    AtkObject *o = ATK_OBJECT(c), *p = atk_object_get_parent(o);
    SDL_Rect r = in_window(o);
    int ox = 0, oy = 0;
    if (type == ATK_XY_SCREEN && WIN)
        SDL_GetWindowPosition(WIN, &ox, &oy);
    else if (type == ATK_XY_PARENT && p && ATK_IS_COMPONENT(p)) {
        SDL_Rect q = in_window(p);
        ox = -q.x;
        oy = -q.y;
    }
    *x = r.x + ox;
    *y = r.y + oy;
    *w = r.w;
    *h = r.h;
}

// The deepest node at a point, for the pointer's and the magnifier's sake.
static AtkObject *at_point(AtkComponent *c, gint x, gint y, AtkCoordType type)
{
    Node *n = N(c);
    for (int i = n->kids - 1; i >= 0; i--)
        if (ATK_IS_COMPONENT(n->kid[i]) && atk_component_contains(ATK_COMPONENT(n->kid[i]), x, y, type)) {
            AtkObject *deeper = atk_component_ref_accessible_at_point(ATK_COMPONENT(n->kid[i]), x, y, type);
            return deeper ? deeper : (AtkObject *)g_object_ref(n->kid[i]);
        }
    return nullptr;
}

static void component_init(AtkComponentIface *iface)
{
    iface->get_extents = extents;
    iface->ref_accessible_at_point = at_point;
}

// ---- a button's action, the bar's value ----

static const gchar *action_name(AtkAction *, gint i)
{
    return i == 0 ? CLICK : nullptr;
}

// The bridge calls this while it dispatches a message: the press itself
// waits for the loop.
static gboolean do_action(AtkAction *a, gint i)
{
    if (i != 0)
        return FALSE;
    press(N(a)->screen, N(a)->index);
    return TRUE;
}

static void action_init(AtkActionIface *iface)
{
    iface->do_action = do_action;
    iface->get_n_actions = [](AtkAction *) { return 1; };
    iface->get_name = action_name;
    iface->get_localized_name = action_name;
}

static void value_and_text(AtkValue *v, gdouble *value, gchar **text)
{
    *value = N(v)->value;
    if (text)
        *text = nullptr;
}

static void value_init(AtkValueIface *iface)
{
    iface->get_value_and_text = value_and_text;
    iface->get_range = [](AtkValue *) { return atk_range_new(0, 1, nullptr); };
}

// ---- the subtypes: each adds one interface to its parent, nothing else ----

static void window_init(AtkWindowIface *) {}

#define WITH_INTERFACE(Type, type, parent, iface, init)                                                \
    G_DEFINE_TYPE_WITH_CODE(Type, type, parent, G_IMPLEMENT_INTERFACE(iface, init))                    \
    static void type##_init(Type *) {}                                                                 \
    static void type##_class_init(Type##Class *) {}

WITH_INTERFACE(OrvlBox, orvl_box, orvl_node_get_type(), ATK_TYPE_COMPONENT, component_init)
WITH_INTERFACE(OrvlFrame, orvl_frame, orvl_box_get_type(), ATK_TYPE_WINDOW, window_init)
WITH_INTERFACE(OrvlButton, orvl_button, orvl_box_get_type(), ATK_TYPE_ACTION, action_init)
WITH_INTERFACE(OrvlBar, orvl_bar, orvl_box_get_type(), ATK_TYPE_VALUE, value_init)

// ---- nodes ----

AtkObject *node(Kind kind, int role, AtkObject *parent)
{
    static GType (*const types[])() = {orvl_node_get_type, orvl_box_get_type, orvl_frame_get_type,
                                       orvl_button_get_type, orvl_bar_get_type};
    static_assert(std::size(types) == K_BAR + 1, "a type for every kind");
    AtkObject *o = ATK_OBJECT(g_object_new(types[kind](), nullptr));
    atk_object_initialize(o, nullptr);
    o->role = (AtkRole)role;
    N(o)->states = 1ull << ATK_STATE_ENABLED | 1ull << ATK_STATE_SENSITIVE | 1ull << ATK_STATE_VISIBLE;
    Node *p = parent ? N(parent) : nullptr;
    if (p && p->kids < KIDS) {
        p->kid[p->kids++] = o;
        atk_object_set_parent(o, parent);
        g_signal_emit_by_name(parent, "children-changed::add", p->kids - 1, o);
    }
    return o;
}

void node_drop(AtkObject *parent)
{
    Node *p = N(parent);
    while (p->kids > 0) {
        AtkObject *o = p->kid[--p->kids];
        node_drop(o);
        N(o)->states |= 1ull << ATK_STATE_DEFUNCT;
        g_signal_emit_by_name(parent, "children-changed::remove", p->kids, o);
        g_object_unref(o);
    }
}

void node_name(AtkObject *o, const char *text)
{
    // D-Bus refuses a string that is not UTF-8: the text as the screens draw it.
    char clean[2048];
    clean_text(clean, sizeof clean, text, false);
    const char *now = atk_object_get_name(o);
    if (!now || strcmp(now, clean) != 0)
        atk_object_set_name(o, clean);
}

bool node_state(AtkObject *o, int state, bool on)
{
    uint64_t bit = 1ull << state;
    if (((N(o)->states & bit) != 0) == on)
        return false;
    N(o)->states ^= bit;
    atk_object_notify_state_change(o, (AtkState)state, on);
    return true;
}

void node_box(AtkObject *o, SDL_Rect box)
{
    N(o)->box = box;
}

void node_button(AtkObject *o, int screen, int index)
{
    N(o)->screen = screen;
    N(o)->index = index;
}

void node_value(AtkObject *o, double value)
{
    N(o)->value = value;
    g_object_notify(G_OBJECT(o), "accessible-value");
}

// ---- the toolkit's hooks ----

static AtkObject *ROOT;
static struct {
    guint signal;
    gulong hook;
} HOOKED[64];                           // the bridge hooks about thirty signals
static struct {
    AtkKeySnoopFunc fn;
    gpointer data;
} SNOOPS[4];

static const gchar *toolkit_version()
{
    static char version[32];
    SDL_version v;
    SDL_GetVersion(&v);
    snprintf(version, sizeof version, "%d.%d.%d", v.major, v.minor, v.patch);
    return version;
}

// "Toolkit:Type:signal": every emission of that signal of that type. The
// "window:" events are not ours to make up: the bridge then asks for
// AtkWindow's signals, which the frame emits.
static guint add_global(GSignalEmissionHook listener, const gchar *event)
{
    char type[64], signal[64];
    if (sscanf(event, "%*[^:]:%63[^:]:%63[^:]", type, signal) != 2)
        return 0;
    GType t = g_type_from_name(type);
    if (!t)
        return 0;
    // A signal exists once its type's class or interface is made.
    if (G_TYPE_IS_INTERFACE(t))
        g_type_default_interface_ref(t);
    else if (G_TYPE_IS_CLASSED(t))
        g_type_class_ref(t);
    guint sig = g_signal_lookup(signal, t);
    for (guint i = 0; sig && i < std::size(HOOKED); i++)
        if (!HOOKED[i].hook) {
            HOOKED[i] = {sig, g_signal_add_emission_hook(sig, 0, listener, nullptr, nullptr)};
            return i + 1;
        }
    return 0;
}

static void remove_global(guint id)
{
    if (id >= 1 && id <= std::size(HOOKED) && HOOKED[id - 1].hook) {
        g_signal_remove_emission_hook(HOOKED[id - 1].signal, HOOKED[id - 1].hook);
        HOOKED[id - 1] = {0, 0};
    }
}

static guint add_snoop(AtkKeySnoopFunc fn, gpointer data)
{
    for (guint i = 0; i < std::size(SNOOPS); i++)
        if (!SNOOPS[i].fn) {
            SNOOPS[i] = {fn, data};
            return i + 1;
        }
    return 0;
}

static void remove_snoop(guint id)
{
    if (id >= 1 && id <= std::size(SNOOPS))
        SNOOPS[id - 1] = {nullptr, nullptr};
}

void hooks(AtkObject *root)
{
    ROOT = root;
    AtkUtilClass *c = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    c->get_root = [] { return ROOT; };
    c->get_toolkit_name = []() -> const gchar * { return "SDL"; };
    c->get_toolkit_version = toolkit_version;
    c->add_global_event_listener = add_global;
    c->remove_global_event_listener = remove_global;
    c->add_key_event_listener = add_snoop;
    c->remove_key_event_listener = remove_snoop;
}

bool keys_wanted()
{
    for (auto &s : SNOOPS)
        if (s.fn)
            return true;
    return false;
}

bool keys_heard(AtkKeyEventStruct *k)
{
    bool consumed = false;
    for (auto &s : SNOOPS)
        if (s.fn)
            consumed |= s.fn(k, s.data) != 0;
    return consumed;
}
