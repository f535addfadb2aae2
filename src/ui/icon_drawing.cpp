#include "ui/icon_drawing.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace tallyhawk::ui {

namespace {
struct Rgb {
  double r, g, b;
};
constexpr Rgb kBlue{37, 99, 235};
constexpr Rgb kViolet{124, 58, 237};
constexpr Rgb kGold{255, 210, 76};
constexpr Rgb kWhite{255, 255, 255};
constexpr double kGrid = 32.0;  // the design's size; every length below is on this grid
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
  const double half = kGrid / 2.0;
  const double qx = std::abs(x - half) - (half - kCornerRadius);
  const double qy = std::abs(y - half) - (half - kCornerRadius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - kCornerRadius;
}

// A line with round ends: every point within `radius` of the segment a-b.
struct Stroke {
  double ax, ay, bx, by, radius;
};
// One sword pointing up-left with its hilt at the lower right; the other is its mirror image.
// The raster and the SVG read the same shapes.
constexpr Stroke kSword[] = {
    {7.5, 7.5, 20.0, 20.0, 1.35},    // blade
    {6.3, 6.3, 7.5, 7.5, 0.7},       // tip
    {17.0, 23.0, 23.0, 17.0, 1.1},   // guard
    {20.0, 20.0, 24.0, 24.0, 0.95},  // grip
};
constexpr double kPommelX = 25.0, kPommelY = 25.0, kPommelRadius = 1.5;

// On either sword (the second is the first's mirror image, pointing up-right); every stroke is
// at least `min_radius` wide on each side.
bool on_sword(double x, double y, double min_radius) {
  for (const double sx : {x, kGrid - x}) {
    for (const Stroke& s : kSword)
      if (segment_distance(sx, y, s.ax, s.ay, s.bx, s.by) <= std::max(s.radius, min_radius)) return true;
    if (std::hypot(sx - kPommelX, y - kPommelY) <= std::max(kPommelRadius, min_radius)) return true;
  }
  return false;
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

void put_u16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// The logo in the `size` x `size` image, inset by `margin` pixels on every side.
std::vector<std::uint8_t> draw(int size, int margin) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  const int drawn = size - 2 * margin;
  if (drawn <= 0) return out;
  const double unit = kGrid / drawn;  // grid units per pixel
  // Small sizes take more samples, so that the edges keep their weight.
  const int samples = std::max(4, static_cast<int>(std::ceil(4 * unit)));
  // Below this size thin diagonal strokes smoothed over neighbouring pixels read as a checker
  // pattern: the swords are then decided at each pixel's centre, whole pixels white or not, and
  // every stroke is at least a pixel wide.
  const bool crisp = drawn < 24;
  for (int y = 0; y < drawn; ++y) {
    for (int x = 0; x < drawn; ++x) {
      const bool sword_here = crisp && on_sword((x + 0.5) * unit, (y + 0.5) * unit, 0.5 * unit);
      double r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double px = (x + (sx + 0.5) / samples) * unit;
          const double py = (y + (sy + 0.5) / samples) * unit;
          const double edge = square_distance(px, py);
          if (edge > 0) continue;
          Rgb c;
          if (edge > -std::max(kBorder, crisp ? unit : 0.0)) {
            c = kGold;
          } else if (crisp ? sword_here : on_sword(px, py, 0.0)) {
            c = kWhite;
          } else {
            const double t = (px + py) / (2.0 * kGrid);
            c = {kBlue.r + (kViolet.r - kBlue.r) * t, kBlue.g + (kViolet.g - kBlue.g) * t,
                 kBlue.b + (kViolet.b - kBlue.b) * t};
          }
          r += c.r;
          g += c.g;
          b += c.b;
          covered += 1;
        }
      }
      auto* p = &out[static_cast<std::size_t>(((y + margin) * size + x + margin) * 4)];
      if (covered == 0) continue;  // transparent corner
      p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
      p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
      p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (samples * samples)));
    }
  }
  return out;
}

// One icon image: a BITMAPINFOHEADER of twice the height (colour and mask), the colour rows
// bottom to top in blue, green, red, alpha, then the 1-bit mask rows, each padded to 4 bytes.
std::string icon_image(int size) {
  const auto pixels = draw_app_icon(size);
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t mask_stride = (n + 31) / 32 * 4;
  std::string out;
  put_u32(out, 40);
  put_u32(out, n);
  put_u32(out, n * 2);
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);  // uncompressed
  put_u32(out, n * n * 4 + mask_stride * n);
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const auto* p = &pixels[static_cast<std::size_t>((y * size + x) * 4)];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  // The mask marks fully transparent pixels, for programs that ignore the alpha.
  for (int y = size - 1; y >= 0; --y) {
    std::string row(mask_stride, '\0');
    for (int x = 0; x < size; ++x)
      if (pixels[static_cast<std::size_t>((y * size + x) * 4 + 3)] == 0)
        row[static_cast<std::size_t>(x / 8)] = static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}
}  // namespace

std::vector<std::uint8_t> draw_logo(int size) {
  return draw(size, 0);
}

int app_icon_margin(int size) {
  return std::max(1, static_cast<int>(std::lround(size / 16.0)));
}

std::vector<std::uint8_t> draw_app_icon(int size) {
  return draw(size, app_icon_margin(size));
}

std::string logo_icon_file(std::span<const int> sizes) {
  std::vector<std::string> images;
  for (const int size : sizes) images.push_back(icon_image(size));
  std::string out;
  put_u16(out, 0);
  put_u16(out, 1);  // an icon, not a cursor
  put_u16(out, static_cast<unsigned>(sizes.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    out += static_cast<char>(size >= 256 ? 0 : size);  // 0 stands for 256
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += '\0';  // no palette
    out += '\0';
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out += image;
  return out;
}

std::string logo_svg() {
  // The app icon's margin in grid units: a sixteenth of the whole, as draw_app_icon() keeps it.
  const double margin = kGrid / 14.0;
  const std::string size = number(kGrid);
  const std::string inner = number(kGrid - 2 * kBorder);
  const std::string whole = number(kGrid + 2 * margin);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + whole + "\" height=\"" + whole +
                    "\" viewBox=\"" + number(-margin) + " " + number(-margin) + " " + whole + " " + whole + "\">\n";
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
    auto mx = [mirror](double x) { return mirror ? kGrid - x : x; };
    for (const Stroke& s : kSword)
      svg += "<line x1=\"" + number(mx(s.ax)) + "\" y1=\"" + number(s.ay) + "\" x2=\"" + number(mx(s.bx)) +
             "\" y2=\"" + number(s.by) + "\" stroke-width=\"" + number(2 * s.radius) + "\"/>\n";
    svg += "<circle cx=\"" + number(mx(kPommelX)) + "\" cy=\"" + number(kPommelY) + "\" r=\"" +
           number(kPommelRadius) + "\" stroke=\"none\"/>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace tallyhawk::ui
