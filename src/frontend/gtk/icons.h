#pragma once
// The program's logo at the sizes desktops ask for: drawn from its vector form (the web app's
// logo.svg) where the system can read SVG, from the 32 px picture otherwise.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace tallyhawk {

// The logo as SVG text, with the update badge when asked; none when SVG cannot be read here.
std::optional<std::string> logo_svg(bool badged);
// Every size a window manager or task switcher may show.
void set_window_icons(GtkWindow* window);

}  // namespace tallyhawk
