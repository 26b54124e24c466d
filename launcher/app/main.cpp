// launcher: the window in front of a game that is built on the user's own
// computer. It asks an outside installer whether the game is built and
// current, runs the installer's download-and-build as a supervised child
// while it shows the progress, and then starts the game.
//
// The main thread does everything but speak. Start-up resolves the
// directories from the environment (core/paths.cpp), takes the data folder
// (app/single.cpp), opens the window with the renderer that suits the
// machine (app/render.cpp) and the fonts, shows the checking screen and runs
// the status query (installer/status.cpp). The loop (app/loop.cpp) then
// sleeps in one wait on everything it listens to (app/wait.cpp) until input,
// the build's output, a second launcher, a bus, a signal, the build's next
// deadline or the next change of the picture is due; turns input into
// actions (act); lets the build job reap and take in its child's output
// (installer/build.cpp, with the time left from installer/estimate.cpp);
// and draws the current screen (screens/draw.cpp) when it would differ from
// the one shown (app/pace.cpp). The desktop's services go through
// desktop/desktop.cpp; the screens are spoken by a thread of
// speech/speech.cpp, from words speech/say.cpp chooses, and kept as a tree on
// the accessibility bus for screen readers by access/. The game is started
// and waited for in game/play.cpp. Every child is started by one spawn
// (core/child.cpp), ended with its descendants and reaped (core/family.cpp);
// the signals wake the loop (core/signals.cpp).
//
// The folders read one way: app/ calls installer/, game/, screens/,
// desktop/, speech/ and access/, which call only core/, where the shared
// records of core.h live. To understand everything else, start reading run().
#include "app.h"

int main(int argc, char **argv)
{
    return run(argc, argv);
}
