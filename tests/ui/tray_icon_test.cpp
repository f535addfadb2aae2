#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "i18n/native_strings.h"
#include "ui/icon_drawing.h"

namespace tallyhawk::ui {
namespace {

std::array<std::uint8_t, 4> pixel(const IconPixels& p, int x, int y) {
  const auto* at = &p[static_cast<std::size_t>((y * kIconSize + x) * 4)];
  return {at[0], at[1], at[2], at[3]};
}

TEST(TrayIcon, TheLogoHasTransparentCornersAGoldenBorderAndWhiteSwords) {
  const auto& icon = icon_pixels();
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(pixel(icon, x, y)[3], 0) << x << "," << y;
  EXPECT_EQ(pixel(icon, 16, 0), (std::array<std::uint8_t, 4>{255, 210, 76, 255}));
  EXPECT_EQ(pixel(icon, 16, 16),
            (std::array<std::uint8_t, 4>{255, 255, 255, 255}));  // where the blades cross
  // Blue at the top left, violet at the bottom right of the field.
  const auto top_left = pixel(icon, 4, 10), bottom_right = pixel(icon, 27, 20);
  EXPECT_GT(top_left[2], top_left[0]);
  EXPECT_GT(bottom_right[0], top_left[0]);
  EXPECT_EQ(top_left[3], 255);
}

TEST(TrayIcon, TheBadgeIsAGreenDotInAWhiteRingAndLeavesTheRestAlone) {
  IconPixels badged = icon_pixels();
  draw_update_badge(badged);
  struct Case {
    int x, y;
    std::array<std::uint8_t, 4> expected;
  };
  const std::array<std::uint8_t, 4> green{0x22, 0xC5, 0x5E, 0xFF}, white{0xFF, 0xFF, 0xFF, 0xFF};
  for (const Case& c : {Case{25, 25, green}, Case{29, 25, green},  // d = 16: still the dot
                        Case{25, 21, green}, Case{29, 26, white},  // d = 17: the ring begins
                        Case{31, 25, white},                       // d = 36: the ring's outer edge
                        Case{25, 19, white}})
    EXPECT_EQ(pixel(badged, c.x, c.y), c.expected) << c.x << "," << c.y;
  // d = 37 and everything farther is untouched.
  for (auto [x, y] : {std::pair{31, 26}, {16, 16}, {0, 0}, {19, 24}})
    EXPECT_EQ(pixel(badged, x, y), pixel(icon_pixels(), x, y)) << x << "," << y;
}

// Desktops and installers get the logo in many sizes from the same drawing, inset by a margin like
// other programs' icons: at every size the same places show the same parts.
TEST(TrayIcon, TheAppIconAtAnySizeShowsTheSameShapesInTheSamePlacesInsideItsMargin) {
  enum class Part { clear, gold, white, field };
  struct Place {
    double x, y;  // in the 32-unit drawing
    Part part;
  };
  const Place places[] = {
      {0.3, 0.3, Part::clear},   {31.7, 31.7, Part::clear}, {16.0, 0.9, Part::gold}, {0.9, 16.0, Part::gold},
      {16.0, 16.0, Part::white}, {25.0, 25.0, Part::white}, {7.0, 25.0, Part::white}, {5.0, 16.0, Part::field},
      {16.0, 27.0, Part::field},
  };
  for (int size : {16, 48, 128, 512}) {
    const auto image = icon_pixels_at(size);
    ASSERT_EQ(image.size(), static_cast<std::size_t>(size * size * 4));
    const int margin = size / 16;
    for (int i = 0; i < size; ++i) {
      for (const auto& [x, y] : {std::pair{i, margin - 1}, {margin - 1, i}, {i, size - margin}, {size - margin, i}})
        ASSERT_EQ(image[static_cast<std::size_t>((y * size + x) * 4 + 3)], 0) << size << " px: the margin at " << x
                                                                                << "," << y;
    }
    const double scale = (size - 2.0 * margin) / 32;
    for (const Place& p : places) {
      const int x = margin + static_cast<int>(p.x * scale), y = margin + static_cast<int>(p.y * scale);
      const auto* px = &image[static_cast<std::size_t>((y * size + x) * 4)];
      const auto where = std::to_string(size) + " px at " + std::to_string(x) + "," + std::to_string(y);
      switch (p.part) {
        case Part::clear:  // the rounded corner, smoothed: at most a trace
          EXPECT_LT(px[3], 16) << where;
          break;
        case Part::gold:
          EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), (std::array<int, 4>{255, 210, 76, 255}))
              << where;
          break;
        case Part::white:
          EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), (std::array<int, 4>{255, 255, 255, 255}))
              << where;
          break;
        case Part::field:  // between blue and violet: blue the strongest channel, fully opaque
          EXPECT_EQ(px[3], 255) << where;
          EXPECT_GT(px[2], px[0]) << where;
          EXPECT_GT(px[2], px[1]) << where;
          EXPECT_LT(px[0], 200) << where;
          break;
      }
    }
  }
  EXPECT_TRUE(icon_pixels_at(0).empty());
}

// At menu sizes a sword smoothed over its neighbours turns into a checker pattern of pale blue
// pixels: each pixel inside the border is a sword's white or the field's colour (where the border's
// inner edge meets the field, gold and field mix, which reads fine), and the border is whole.
TEST(TrayIcon, TheSmallAppIconsAreDrawnInWholePixels) {
  for (int size : {16, 20, 22}) {
    const auto image = icon_pixels_at(size);
    const int margin = app_icon_margin(size), last = size - 1 - margin;
    auto at = [&](int x, int y) { return &image[static_cast<std::size_t>((y * size + x) * 4)]; };
    int white = 0;
    for (int y = margin + 2; y < last - 1; ++y) {
      for (int x = margin + 2; x < last - 1; ++x) {
        const auto* p = at(x, y);
        const bool is_white = p[0] == 255 && p[1] == 255 && p[2] == 255;
        // The field is at most 124 red; a mix with the border's gold has little blue.
        const bool white_on_field = !is_white && p[0] >= 140 && p[2] >= 200;
        EXPECT_FALSE(white_on_field) << size << " px at " << x << "," << y << ": " << int(p[0]) << ","
                                     << int(p[1]) << "," << int(p[2]);
        white += is_white;
      }
    }
    EXPECT_GT(white, size) << size << " px: the swords are there";
    for (int i = margin + 4; i <= last - 4; ++i) {
      for (const auto& [x, y] : {std::pair{i, margin}, {margin, i}, {i, last}, {last, i}}) {
        const auto* p = at(x, y);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{255, 210, 76, 255}))
            << size << " px: the border at " << x << "," << y;
      }
    }
  }
}

TEST(TrayIcon, TheTooltipNamesANewVersionInTheLanguage) {
  EXPECT_EQ(tray_tooltip(std::nullopt, i18n::kRussian), "Tallyhawk - replay uploader");
  EXPECT_EQ(tray_tooltip("0.4.0", i18n::kEnglish), "Tallyhawk - replay uploader - Update available: v0.4.0");
}

}  // namespace
}  // namespace tallyhawk::ui
