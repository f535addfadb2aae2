/*
 * Presents a window stamped with the X server's time, or with GDK_CURRENT_TIME when it is
 * unrealized or not on X11.
 */
#include "frontend/gtk/present.h"

#include <gdk/gdkx.h>

namespace tallyhawk {

void present_now(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
  gtk_window_present_with_time(window, time);
}

}  // namespace tallyhawk
