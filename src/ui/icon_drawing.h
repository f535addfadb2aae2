#pragma once
// The program's logo drawn at any size, and the Windows icon file that carries it at several:
// the tray, the window and the .exe's icon resource all come from this one drawing.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallyhawk::ui {

// The logo is designed on a 32-pixel grid: a rounded square with a blue-to-violet gradient, a
// golden border and two white crossed swords; the corners are transparent. Rows top to bottom,
// four bytes per pixel: red, green, blue, alpha.
std::vector<std::uint8_t> draw_logo(int size);

// The logo as desktops and installers show it beside other programs' icons: inset by
// app_icon_margin(size) pixels (a sixteenth) on every side, and below 24 pixels drawn for its size.
std::vector<std::uint8_t> draw_app_icon(int size);
int app_icon_margin(int size);

// The app icon's shapes as an SVG document: its scalable form, with the same margin.
std::string logo_svg();

// The sizes of the .exe's icon: what Explorer, the taskbar and the title bar ask for at 100 to
// 200 % display scale.
inline constexpr int kIconFileSizes[] = {16, 20, 24, 32, 48, 256};

// An .ico file holding the app icon at each of `sizes` (1 to 256), as 32-bit images with alpha.
std::string logo_icon_file(std::span<const int> sizes);

}  // namespace tallyhawk::ui
