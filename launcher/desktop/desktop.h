// The launcher on the desktop, through the desktop's D-Bus services: no
// sleep while a build runs, a notification when a build ends unnoticed, the
// build's progress on the taskbar, the build in a scope of its own under the
// user's service manager, whether a screen reader is on. Without a
// bus, without a service behind a name or with ORVL_DESKTOP=0 every call
// quietly does nothing; none waits.
#pragma once

// Once at start-up; true when the desktop is asked at all: its replies then
// come in on GLib's default main context, which the caller must dispatch.
// raise: called when the player activates the launcher's notification.
bool desktop_open(void (*raise)());
void desktop_hold(bool building);               // holds or lets go of the sleep inhibitor
void desktop_progress(bool building, double fraction);  // negative: no fraction to show
void desktop_done(const char *sentence);        // a build ended: a word if nobody looked
void desktop_scope(int pid);                    // a build child of its own, below the player's programs
bool desktop_screen_reader();                   // the desktop says a screen reader is on
bool desktop_accessibility();                   // it says an assistive technology listens
void desktop_close();                           // lets go of everything before the exit
