/*
 * Supplies the tray icon's pixels, its update badge and its tooltip, leaving the logo itself to
 * the icon drawing code. The shared icon is constant, so a badge has to be drawn on a copy.
 */
#include "ui/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "i18n/native_strings.h"
#include "ui/icon_drawing.h"

namespace tallyhawk::ui {

const IconPixels& icon_pixels() {
  // Drawn on the first call and kept for the life of the program.
  static const IconPixels pixels = [] {
    IconPixels out{};
    const auto drawn = draw_logo(kIconSize);
    std::copy(drawn.begin(), drawn.end(), out.begin());
    return out;
  }();
  return pixels;
}

std::vector<std::uint8_t> icon_pixels_at(int size) {
  if (size <= 0) return {};
  return draw_app_icon(size);
}

std::string icon_svg() {
  return logo_svg();
}

void draw_update_badge(IconPixels& pixels) {
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Squared distance, which avoids a root: green up to 4 pixels from the centre, white up to
      // 6. 25 + 6 = 31 is the icon's last row and column.
      const int d = (y - 25) * (y - 25) + (x - 25) * (x - 25);
      if (d > 36) continue;
      auto* p = &pixels[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (d < 17) {
        p[0] = 0x22, p[1] = 0xC5, p[2] = 0x5E, p[3] = 0xFF;
      } else {
        p[0] = p[1] = p[2] = p[3] = 0xFF;
      }
    }
  }
}

std::string tray_tooltip(const std::optional<std::string>& update_version, int language) {
  if (!update_version) return kTrayTooltip;
  return std::string(kTrayTooltip) + " - " +
         i18n::fill(i18n::text(i18n::Key::kStatusUpdateAvailable, language),
                    {{"{version}", *update_version}});
}

}  // namespace tallyhawk::ui
