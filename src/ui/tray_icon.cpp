#include "ui/tray_icon.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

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

// The logo is drawn in a 32-unit square; the raster and the SVG read the same shapes.
constexpr double kDesign = 32.0;

// A line with round ends: every point within `radius` of the segment a-b.
struct Stroke {
  double ax, ay, bx, by, radius;
};
// One sword pointing up-left with its hilt at the lower right; the other is its mirror image.
constexpr Stroke kSword[] = {
    {7.5, 7.5, 20.0, 20.0, 1.35},   // blade
    {6.3, 6.3, 7.5, 7.5, 0.7},      // tip
    {17.0, 23.0, 23.0, 17.0, 1.1},  // guard
    {20.0, 20.0, 24.0, 24.0, 0.95}, // grip
};
constexpr double kPommelX = 25.0, kPommelY = 25.0, kPommelRadius = 1.5;

// Distance from a point to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Signed distance to the edge of the rounded square: negative inside.
double square_distance(double x, double y) {
  const double half = kDesign / 2.0;
  const double qx = std::abs(x - half) - (half - kCornerRadius);
  const double qy = std::abs(y - half) - (half - kCornerRadius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - kCornerRadius;
}

bool on_sword(double x, double y, bool mirror) {
  if (mirror) x = kDesign - x;
  for (const Stroke& s : kSword)
    if (segment_distance(x, y, s.ax, s.ay, s.bx, s.by) <= s.radius) return true;
  return std::hypot(x - kPommelX, y - kPommelY) <= kPommelRadius;
}

std::vector<std::uint8_t> draw_icon(int size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  constexpr int kSamples = 4;  // per axis: smooth edges without a drawing library
  const double unit = kDesign / size;  // design units per pixel
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = (x + (sx + 0.5) / kSamples) * unit;
          const double py = (y + (sy + 0.5) / kSamples) * unit;
          const double edge = square_distance(px, py);
          if (edge > 0) continue;
          Rgb c;
          if (edge > -kBorder) {
            c = kGold;
          } else if (on_sword(px, py, false) || on_sword(px, py, true)) {
            c = kWhite;
          } else {
            const double t = (px + py) / (2.0 * kDesign);
            c = {kBlue.r + (kViolet.r - kBlue.r) * t, kBlue.g + (kViolet.g - kBlue.g) * t,
                 kBlue.b + (kViolet.b - kBlue.b) * t};
          }
          r += c.r;
          g += c.g;
          b += c.b;
          covered += 1;
        }
      }
      auto* p = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      if (covered == 0) continue;  // transparent corner
      p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
      p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
      p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return out;
}

std::string hex_colour(const Rgb& c) {
  static const char* digits = "0123456789abcdef";
  std::string out = "#";
  for (double v : {c.r, c.g, c.b}) {
    const auto n = static_cast<int>(v);
    out += digits[n / 16];
    out += digits[n % 16];
  }
  return out;
}

std::string number(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}
}  // namespace

const IconPixels& icon_pixels() {
  static const IconPixels pixels = [] {
    IconPixels out{};
    const auto drawn = draw_icon(kIconSize);
    std::copy(drawn.begin(), drawn.end(), out.begin());
    return out;
  }();
  return pixels;
}

std::vector<std::uint8_t> icon_pixels_at(int size) {
  if (size <= 0) return {};
  return draw_icon(size);
}

std::string icon_svg() {
  const std::string size = number(kDesign);
  const std::string inner = number(kDesign - 2 * kBorder);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size +
                    "\" viewBox=\"0 0 " + size + " " + size + "\">\n";
  // The field's colour runs along the diagonal, (x + y) / 64 from blue to violet.
  svg += "<defs><linearGradient id=\"field\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"" + size +
         "\" y2=\"" + size + "\"><stop offset=\"0\" stop-color=\"" + hex_colour(kBlue) +
         "\"/><stop offset=\"1\" stop-color=\"" + hex_colour(kViolet) + "\"/></linearGradient></defs>\n";
  svg += "<rect width=\"" + size + "\" height=\"" + size + "\" rx=\"" + number(kCornerRadius) + "\" fill=\"" +
         hex_colour(kGold) + "\"/>\n";
  svg += "<rect x=\"" + number(kBorder) + "\" y=\"" + number(kBorder) + "\" width=\"" + inner + "\" height=\"" +
         inner + "\" rx=\"" + number(kCornerRadius - kBorder) + "\" fill=\"url(#field)\"/>\n";
  svg += "<g fill=\"" + hex_colour(kWhite) + "\" stroke=\"" + hex_colour(kWhite) + "\" stroke-linecap=\"round\">\n";
  for (const bool mirror : {false, true}) {
    auto mx = [mirror](double x) { return mirror ? kDesign - x : x; };
    for (const Stroke& s : kSword)
      svg += "<line x1=\"" + number(mx(s.ax)) + "\" y1=\"" + number(s.ay) + "\" x2=\"" + number(mx(s.bx)) +
             "\" y2=\"" + number(s.by) + "\" stroke-width=\"" + number(2 * s.radius) + "\"/>\n";
    svg += "<circle cx=\"" + number(mx(kPommelX)) + "\" cy=\"" + number(kPommelY) + "\" r=\"" +
           number(kPommelRadius) + "\" stroke=\"none\"/>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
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
