#include "ui/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "i18n/native_strings.h"

namespace tallyhawk::ui {

namespace {
struct Rgb {
  double r, g, b;
};
constexpr Rgb kBlue{37, 99, 235};
constexpr Rgb kViolet{124, 58, 237};
constexpr Rgb kGold{255, 210, 76};
constexpr Rgb kWhite{255, 255, 255};
constexpr double kCornerRadius = 7.0;
constexpr double kBorder = 2.0;

// Distance from a point to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Signed distance to the edge of the rounded square: negative inside.
double square_distance(double x, double y) {
  const double half = kIconSize / 2.0;
  const double qx = std::abs(x - half) - (half - kCornerRadius);
  const double qy = std::abs(y - half) - (half - kCornerRadius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - kCornerRadius;
}

// One sword pointing up-left with its hilt at the lower right; `mirror` points it up-right.
bool on_sword(double x, double y, bool mirror) {
  if (mirror) x = kIconSize - x;
  const bool blade = segment_distance(x, y, 7.5, 7.5, 20.0, 20.0) <= 1.35;
  const bool tip = segment_distance(x, y, 6.3, 6.3, 7.5, 7.5) <= 0.7;
  const bool guard = segment_distance(x, y, 17.0, 23.0, 23.0, 17.0) <= 1.1;
  const bool grip = segment_distance(x, y, 20.0, 20.0, 24.0, 24.0) <= 0.95;
  const bool pommel = std::hypot(x - 25.0, y - 25.0) <= 1.5;
  return blade || tip || guard || grip || pommel;
}

IconPixels draw_icon() {
  IconPixels out{};
  constexpr int kSamples = 4;  // per axis: smooth edges without a drawing library
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples;
          const double py = y + (sy + 0.5) / kSamples;
          const double edge = square_distance(px, py);
          if (edge > 0) continue;
          Rgb c;
          if (edge > -kBorder) {
            c = kGold;
          } else if (on_sword(px, py, false) || on_sword(px, py, true)) {
            c = kWhite;
          } else {
            const double t = (px + py) / (2.0 * kIconSize);
            c = {kBlue.r + (kViolet.r - kBlue.r) * t, kBlue.g + (kViolet.g - kBlue.g) * t,
                 kBlue.b + (kViolet.b - kBlue.b) * t};
          }
          r += c.r;
          g += c.g;
          b += c.b;
          covered += 1;
        }
      }
      auto* p = &out[static_cast<std::size_t>((y * kIconSize + x) * 4)];
      if (covered == 0) continue;  // transparent corner
      p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
      p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
      p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return out;
}
}  // namespace

const IconPixels& icon_pixels() {
  static const IconPixels pixels = draw_icon();
  return pixels;
}

void draw_update_badge(IconPixels& pixels) {
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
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
