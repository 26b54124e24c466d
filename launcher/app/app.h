// The top of the program: start-up, the loop and its one wait, input,
// screenshot mode, and one launcher per data folder. It calls every other
// folder; none of them calls it.
#pragma once

#include <SDL.h>

// loop.cpp
int run(int argc, char **argv);         // the whole program; main's result
int startup(bool shot);                 // 0, or 1 after "launcher: ..." on stderr
int sdl_failed();                       // "launcher: <SDL's error>" on stderr; 1
void keep_args(int argc, char **argv);  // the launcher's arguments, for the game
int act(int action);                    // non-zero when the launcher is to end
int handle(const SDL_Event &e, bool *activated);  // the same, for one event

// wait.cpp: an event, 1; or 0 when the timeout (-1: none) passed or
// something else wants the pass.
int wait_event(SDL_Event *e, int timeout);

// pads.cpp: the open game controllers' own descriptors, for the wait
constexpr int PADS_MAX = 8;             // controllers looked up; more are asked for in slices
// Fills out with SDL's descriptors on the open controllers' device nodes;
// *sliced set when some open controller has none (then SDL is to be asked
// in slices). How many were added.
int pads_watch(struct pollfd out[PADS_MAX], bool *sliced);
bool pads_heard(const struct pollfd *p, int n);  // after the wait: a controller has input for SDL

// glib.cpp: GLib's default main context, for the rooms that talk through it
constexpr int GLIB_FDS = 11;            // a bus connection needs one; a context with more is seen in slices
void glib_start();                      // from now on the wait folds the context in
int glib_watch(struct pollfd out[GLIB_FDS], int *ms);  // its descriptors; *ms lowered to its timeout
void glib_dispatch(const struct pollfd *in);  // after the poll: what is ready on those descriptors
void glib_iterate();                    // what is ready, without waiting, where the wait cannot poll

// render.cpp
int gl_probe();                         // ORVL_GL_PROBE: prints the OpenGL renderer -1 gets
void start_gl_probe();                  // asks that of a copy of the program, in the background
bool open_window(bool shot);            // WIN with its icon, and R chosen for it
void raise_window();                    // WIN shown, restored and in front, however it was hidden

// pace.cpp
void redraw();                          // draws and presents when the picture would change
void redraw_soon();                     // the window needs drawing whatever it shows
int wait_ms(int bound);                 // how long the loop may wait before the next change; -1 none
const struct Look &presented();         // what the last presented frame shows

// shot.cpp
void shot_fill(const char *state);
int shot(const char *path);

// single.cpp
int claim_home();                       // 1 when another launcher has this data folder
void answer_peers();                    // raises the window for a second launcher
int peers_fd();                         // where a second launcher knocks, or -1

// wayland.cpp
struct SDL_SysWMinfo;
constexpr int TOKEN_MAX = 256;          // an activation token with its NUL, at most
int start_video(Uint32 subsystems, bool shot);  // SDL_Init: Wayland first where it runs, with the app_id
int wl_open(const SDL_SysWMinfo &info); // the compositor's connection for the wait, or -1 off Wayland
bool wl_prepare();                      // before the poll; false: SDL has events to take first
void wl_read(short revents);            // after it: the connection read, or the read given up
bool wl_key_held();                     // SDL repeats a held key: the wait looks again soon
void wl_raise(const char *token);       // activates WIN with the token, else asks for attention
const char *wl_token();                 // a token for a program the launcher starts; empty if none
