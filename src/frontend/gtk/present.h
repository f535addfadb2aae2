#pragma once
// Bringing one of the program's windows to the front when the player asked for it elsewhere.

#include <gtk/gtk.h>

namespace tallyhawk {

// Shows, raises and focuses `window` with a request window managers honour: one newer than the
// player's last action. The asking click was in the tray, which the panel's process received, so
// this process has no event time of its own; on X11 the server's time now stands for it (a
// request without any time only makes the window ask for attention under focus-stealing
// prevention, as KDE's and xfwm4's do).
void present_now(GtkWindow* window);

}  // namespace tallyhawk
