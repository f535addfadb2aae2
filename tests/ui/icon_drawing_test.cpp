/*
 * Checks the logo against the tray's pixels, then by sampled points at each icon size, and last as
 * the bytes of the finished icon file. Drawings are RGBA rows from the top, four bytes a pixel,
 * while the file keeps BGRA rows from the bottom, so the last test converts positions and channels
 * before it compares. It walks the file with u16 and u32, which read little-endian numbers.
 */
#include "ui/icon_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/tray_icon.h"

namespace tallyhawk::ui {
namespace {

// Without the casts a signed char such as 0xFF would extend to a negative number and spoil the
// upper bits. The bytes 00 01 give 256. The caller makes sure that both bytes exist.
std::uint32_t u16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t u32(const std::string& s, std::size_t at) {
  return u16(s, at) | u16(s, at + 2) << 16;
}

TEST(IconDrawing, TheTraysLogoIsTheDrawingAtThirtyTwoPixels) {
  const auto drawn = draw_logo(kIconSize);
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), icon_pixels().begin(), icon_pixels().end()));
}

TEST(IconDrawing, EverySizeIsTheSameLogo) {
  for (const int size : kIconFileSizes) {
    const auto p = draw_logo(size);
    ASSERT_EQ(p.size(), static_cast<std::size_t>(size * size * 4));
    auto at = [&](int x, int y) { return &p[static_cast<std::size_t>((y * size + x) * 4)]; };
    EXPECT_EQ(at(0, 0)[3], 0) << size << ": a transparent corner";
    EXPECT_EQ(at(size - 1, size - 1)[3], 0) << size;
    EXPECT_EQ(at(size / 2, 0)[3], 255) << size << ": the golden border at the top edge";
    EXPECT_GT(at(size / 2, 0)[0], 200) << size;
    // The swords cross in the middle: white; the gradient beside them is blue at the upper left.
    const auto* middle = at(size / 2, size / 2);
    EXPECT_TRUE(middle[0] > 200 && middle[1] > 200 && middle[2] > 200) << size;
    // At size 32 this is x = 5, y = 16: inside the left edge and away from the middle.
    const auto* left = at(size / 8 + 1, size / 2);
    EXPECT_GT(left[2], left[0]) << size;
  }
}

TEST(IconDrawing, TheIconFileHoldsEverySizeWithItsPixels) {
  const std::string ico = logo_icon_file(kIconFileSizes);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(u16(ico, 0), 0u);
  EXPECT_EQ(u16(ico, 2), 1u);
  const std::size_t count = std::size(kIconFileSizes);
  ASSERT_EQ(u16(ico, 4), count);
  // The images start after a 6-byte header and one 16-byte entry each; two images would start at 6
  // + 32 = 38.
  std::size_t expected_offset = 6 + 16 * count;
  for (std::size_t i = 0; i < count; ++i) {
    const int size = kIconFileSizes[i];
    const std::size_t entry = 6 + 16 * i;
    // One byte can't hold 256, so the icon format writes that size as 0.
    EXPECT_EQ(static_cast<unsigned char>(ico[entry]), size == 256 ? 0 : size);
    EXPECT_EQ(u16(ico, entry + 6), 32u);
    const std::uint32_t length = u32(ico, entry + 8), offset = u32(ico, entry + 12);
    EXPECT_EQ(offset, expected_offset) << size;
    // The mask has one bit a pixel, with rows padded to 4 bytes: size 16 takes 4 bytes a row, size
    // 48 takes 8. For size 16 the length is 40 + 1024 + 64 = 1128.
    const std::size_t mask_stride = (static_cast<std::size_t>(size) + 31) / 32 * 4;
    EXPECT_EQ(length, 40 + size * size * 4 + mask_stride * size) << size;
    expected_offset += length;
    // The image: a header of twice the height, then the rows from the bottom in BGRA.
    EXPECT_EQ(u32(ico, offset), 40u);
    EXPECT_EQ(u32(ico, offset + 4), static_cast<std::uint32_t>(size));
    EXPECT_EQ(u32(ico, offset + 8), static_cast<std::uint32_t>(2 * size));
    const auto drawn = draw_app_icon(size);
    // The first row of the drawing below the margin, which the file keeps from the bottom.
    const std::size_t top_middle =
        offset + 40 + (static_cast<std::size_t>(size - 1 - app_icon_margin(size)) * size + size / 2) * 4;
    // The same pixel counted from the top: with size 32 and a margin of 2, row 2 here is row 29 in
    // the file.
    const auto* want = &drawn[static_cast<std::size_t>(app_icon_margin(size) * size + size / 2) * 4];
    // Blue comes first in the file and third in the drawing, so indexes 0 and 2 swap while alpha
    // stays at 3.
    EXPECT_EQ(static_cast<unsigned char>(ico[top_middle]), want[2]) << size;
    EXPECT_EQ(static_cast<unsigned char>(ico[top_middle + 2]), want[0]) << size;
    EXPECT_EQ(static_cast<unsigned char>(ico[top_middle + 3]), want[3]) << size;
    // The mask's first bit: the bottom-left corner is transparent.
    const std::size_t mask = offset + 40 + static_cast<std::size_t>(size) * size * 4;
    EXPECT_EQ(static_cast<unsigned char>(ico[mask]) & 0x80, 0x80) << size;
  }
  // The offsets followed each other without gaps, and this shows that nothing comes after the last
  // image.
  EXPECT_EQ(ico.size(), expected_offset);
}

}  // namespace
}  // namespace tallyhawk::ui
