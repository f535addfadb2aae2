#include "ui/tray_icon.h"

#include <gtest/gtest.h>

#include "i18n/native_strings.h"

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

TEST(TrayIcon, TheTooltipNamesANewVersionInTheLanguage) {
  EXPECT_EQ(tray_tooltip(std::nullopt, i18n::kRussian), "Tallyhawk - replay uploader");
  EXPECT_EQ(tray_tooltip("0.4.0", i18n::kEnglish), "Tallyhawk - replay uploader - Update available: v0.4.0");
}

}  // namespace
}  // namespace tallyhawk::ui
