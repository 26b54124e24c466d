// The launcher on the accessibility bus, where screen readers, braille
// displays and magnifiers read programs: the screen as a tree of ATK objects
// that at-spi2's bridge serves, its changes told as they are shown, its
// buttons pressed through it, and the keys offered to the screen reader
// before the launcher acts on them. Nothing of it runs (no bus is asked, no
// GLib type is made) until the desktop says that assistive technologies are
// enabled. The buses answer on GLib's default main context, which the
// caller dispatches; a bus that dies or never answers leaves the launcher
// as it is without one.
#pragma once

#include <SDL.h>

// Where the presented frame shows a text of the tree, or the bar (text null).
typedef bool (*Where)(const char *text, SDL_Rect *box);

// Once a pass, after the frame. enabled: the desktop's word that assistive
// technologies listen; detail and fill: the build's latest line and the
// bar's filled width (-1 while it sweeps) as the presented frame shows
// them; acted: a button was pressed this pass.
void access_pass(bool enabled, const char *detail, int fill, bool acted, Where where);
bool access_reading();                  // a screen reader reads the tree and hears what changes
void access_repeat();                   // the repeat key: the whole screen told again, where it reads
bool access_key(const SDL_Event &e);    // the screen reader hears it first: nothing to do with it now
bool access_next(SDL_Event *e);         // a key the screen reader let through, to act on now
int access_pressed();                   // the button the tree pressed since the last call, or -1
void access_close();                    // off the bus, before the exit

// Within the room: screen.cpp keeps the tree as the screen, tree.cpp is
// what ATK and the bridge see of it, bus.cpp finds the buses and the
// screen reader on them and passes it the keys.
typedef struct _AtkObject AtkObject;
typedef struct _AtkKeyEventStruct AtkKeyEventStruct;
enum Kind { K_NODE, K_BOX, K_FRAME, K_BUTTON, K_BAR };     // K_NODE has no place on the screen
AtkObject *node(Kind kind, int role, AtkObject *parent);   // added last among parent's children, told
void node_drop(AtkObject *parent);      // its children removed, told and let go
void node_name(AtkObject *o, const char *text);    // told when it changes
bool node_state(AtkObject *o, int state, bool on); // told when it changes: true then
void node_box(AtkObject *o, SDL_Rect box);      // where it stands on the canvas; empty: the whole window
void node_button(AtkObject *o, int screen, int index);
void node_value(AtkObject *o, double value);    // the bar's, told
void hooks(AtkObject *root);            // ATK's toolkit hooks, before the bridge starts
bool keys_wanted();                     // the bridge listens to keys
bool keys_heard(AtkKeyEventStruct *k);  // true: consumed by the screen reader
void press(int screen, int index);      // a button's "click", to be carried out by the loop
AtkObject *root();                      // the application, the tree made at the first call
void screen_pass(const char *detail, int fill, bool acted, Where where);    // the tree made the screen
