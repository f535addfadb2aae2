#pragma once
// The tray icon's picture, its update badge and its tooltip.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyhawk::ui {

inline constexpr int kIconSize = 32;
// Rows top to bottom, four bytes per pixel: red, green, blue, alpha.
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// The program's logo at the tray's size (ui/icon_drawing.h).
const IconPixels& icon_pixels();

// The logo as an app icon for `size` x `size` pixels (rows top to bottom, RGBA), as desktops and
// installers want it beside other programs' icons: with a margin, and drawn for small sizes.
std::vector<std::uint8_t> icon_pixels_at(int size);

// The logo's shapes as an SVG document: the scalable form of the same drawing.
std::string icon_svg();

// A green dot in a white ring, centred on pixel (25, 25), drawn over `pixels`.
void draw_update_badge(IconPixels& pixels);

inline constexpr const char* kTrayTooltip = "Tallyhawk - replay uploader";
// The tooltip, naming the new version while an update is announced.
std::string tray_tooltip(const std::optional<std::string>& update_version, int language);

}  // namespace tallyhawk::ui
