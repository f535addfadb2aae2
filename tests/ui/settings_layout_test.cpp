/*
 * Checks the settings window's geometry and texts as plain values, without opening a window. A
 * layout is worked out in unscaled units from a client size and the rows shown; mirror_layout
 * flips it for right-to-left languages and to_physical turns a rectangle into pixels at a scale.
 * The sizing tests cover the outer window, which has to fit a monitor's work area with its frame
 * included. The view tests feed SettingsInputs to settings_view and compare the texts and row
 * flags that come out, then pin down which addresses the notice's links may open.
 */
#include "ui/settings_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "ui/settings_view.h"

namespace tallyhawk::ui {
namespace {

// A Layout is indexed by the numeric value of Control, so the order of the enum and the order of
// the table have to stay the same.
Rect at(const Layout& l, Control c) {
  return l[static_cast<std::size_t>(c)];
}

TEST(SettingsLayout, TheDesignSizeWithTheUpdateRowIsTheTableAsCreated) {
  const auto l = settings_layout(kDesignWidth, kDesignHeight, true);
  ASSERT_TRUE(l.has_value());
  // The whole table is compared, so a single control that is one unit off fails here. The design
  // size is 620 x 688, and the literal numbers in the later tables rest on it.
  EXPECT_EQ(*l, design_layout());
}

TEST(SettingsLayout, ExtraWidthGoesToFullWidthControlsAndIsSharedByTheFolderButtons) {
  const auto wide = settings_layout(kDesignWidth + 200, kDesignHeight, true);
  ASSERT_TRUE(wide.has_value());
  struct Case {
    Control c;
    Rect expected;
  };
  // With 200 extra, a full-width control grows from 588 to 788 and still ends 16 short of the 820
  // wide client. The two folder buttons grow by 100 each, from 290 to 390, and keep the gap of 8:
  // 16 + 390 + 8 = 414. Save and the download button keep their width and move right by 200, while
  // the token input and the update label take up the space in front of them. The autostart box and
  // the language list do not change.
  for (const Case& c : {
           Case{Control::account_title, {16, 82, 788, 22}},
           Case{Control::recent_uploads, {16, 408, 788, 190}},
           Case{Control::open_replay_folder, {16, 284, 390, 28}},
           Case{Control::choose_folder, {414, 284, 390, 28}},
           Case{Control::save, {690, 635, 114, 28}},
           Case{Control::download_update, {604, 45, 200, 28}},
           Case{Control::update_label, {16, 46, 580, 26}},
           Case{Control::token_input, {16, 636, 666, 26}},
           Case{Control::autostart, {16, 346, 300, 24}},
           Case{Control::language_list, {110, 10, 140, 26}},
       })
    EXPECT_EQ(at(*wide, c.c), c.expected) << static_cast<int>(c.c);
}

TEST(SettingsLayout, HeightGoesToTheRecentUploadsAndAHiddenRowLiftsEverythingBelowIt) {
  struct Case {
    const char* name;
    int height;
    bool row;
    int box_y, box_height, save_y;
  };
  // Hiding the update row lifts everything below it by 36, and the box gains those 36: 190 becomes
  // 226. Save starts 37 below the end of the box. At height 543 the box loses 145 and is 45 high,
  // so Save is at 408 + 45 + 37 = 490. At height 300 the box would be negative and is held at 44,
  // which puts Save at 489 whatever the height of the window.
  for (const Case& c : {
           Case{"design, row shown", 688, true, 408, 190, 635},
           Case{"design, row hidden", 688, false, 372, 226, 635},
           Case{"taller", 888, false, 372, 426, 835},
           Case{"smallest that still shrinks the box", 543, true, 408, 45, 490},
           Case{"tiny: the box stays 44 high", 300, true, 408, 44, 489},
           Case{"tiny, row hidden", 200, false, 372, 44, 453},
       }) {
    const auto l = settings_layout(kDesignWidth, c.height, c.row);
    // The assertion comes before the dereferences below, since settings_layout gives no value for
    // a size it cannot lay out.
    ASSERT_TRUE(l.has_value()) << c.name;
    EXPECT_EQ(at(*l, Control::recent_uploads).y, c.box_y) << c.name;
    EXPECT_EQ(at(*l, Control::recent_uploads).height, c.box_height) << c.name;
    EXPECT_EQ(at(*l, Control::save).y, c.save_y) << c.name;
    EXPECT_EQ(at(*l, Control::account_title).y, c.row ? 82 : 46) << c.name;
    EXPECT_EQ(at(*l, Control::choose_folder).y, c.row ? 284 : 248) << c.name;
  }
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: one that ends
// at x = 306 and one that starts at 306 are clear of each other.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The controls a window with these rows shows.
std::vector<Control> shown_controls(const ShownRows& rows) {
  std::vector<Control> out;
  // Controls are taken in enum order and left out only by the rules below; one added to the enum
  // counts as shown until it gets a rule of its own here.
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    if (c == Control::update_label && !rows.update_row) continue;
    // The button needs both flags. Some cases below have update_button set while the update row is
    // hidden, and the button must not count as shown then.
    if (c == Control::download_update && !(rows.update_row && rows.update_button)) continue;
    if ((c == Control::site_notice || c == Control::site_replays_link || c == Control::site_home_link) &&
        !rows.site_notice)
      continue;
    out.push_back(c);
  }
  return out;
}

TEST(SettingsLayout, RowsThatComeAndGoPushTheRestDownAndTakeTheirHeightFromTheRecentUploads) {
  struct Case {
    const char* name;
    ShownRows rows;
    int width, height;
    int update_y, update_width, update_height, account_y, box_y, box_height, save_y;
  };
  // The flags are, in order, update_row, update_button, site_notice and long_links. The notice
  // takes 70 units, so the row after it moves from 46 to 116. An update row with a button takes
  // 36, and one without takes 54, because its label is 44 high instead of 26 and as wide as the
  // client allows. With the notice and a system update the account title is at 46 + 70 + 54 = 170,
  // and the box shrinks from 226 to 226 - 124 = 102.
  for (const Case& c : {
           Case{"notice, no update", {false, true, true}, 620, 688, 116, 380, 26, 116, 442, 156, 635},
           Case{"notice and an update to download", {true, true, true}, 620, 688, 116, 380, 26, 152, 478, 120, 635},
           Case{"notice and an update by the system", {true, false, true}, 620, 688, 116, 588, 44, 170, 496, 102, 635},
           Case{"an update by the system, no notice", {true, false, false}, 620, 688, 46, 588, 44, 100, 426, 172, 635},
           Case{"an update by the system, 200 wider", {true, false, false}, 820, 688, 46, 788, 44, 100, 426, 172, 635},
           Case{"notice, taller", {false, true, true}, 620, 888, 116, 380, 26, 116, 442, 356, 835},
           Case{"notice, the smallest height: the box stays 44 high", {true, true, true}, 620, 506, 116, 380, 26, 152,
                478, 44, 559},
           Case{"the runtime's notice, 200 wider", {false, true, true, true}, 820, 688, 116, 580, 26, 116, 442, 156, 635},
       }) {
    const auto l = settings_layout(c.width, c.height, c.rows);
    ASSERT_TRUE(l.has_value()) << c.name;
    // The label's rectangle is checked even where the row is hidden. It then keeps its normal size
    // and lies where the account title has moved to, which is why the overlap check below looks at
    // shown controls only.
    const Rect update = at(*l, Control::update_label);
    EXPECT_EQ((std::tuple{update.y, update.width, update.height}),
              (std::tuple{c.update_y, c.update_width, c.update_height}))
        << c.name;
    EXPECT_EQ(at(*l, Control::account_title).y, c.account_y) << c.name;
    EXPECT_EQ(at(*l, Control::recent_uploads).y, c.box_y) << c.name;
    EXPECT_EQ(at(*l, Control::recent_uploads).height, c.box_height) << c.name;
    EXPECT_EQ(at(*l, Control::save).y, c.save_y) << c.name;
    // Whatever is shown sits inside the width and clear of every other shown control.
    const auto shown = shown_controls(c.rows);
    // Each pair is compared once, with j starting after i, so a control is never tested against
    // itself.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const Rect a = at(*l, shown[i]);
      EXPECT_TRUE(a.x >= 16 && a.x + a.width <= c.width - 16) << c.name << ": control " << static_cast<int>(shown[i]);
      for (std::size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(overlap(a, at(*l, shown[j])))
            << c.name << ": controls " << static_cast<int>(shown[i]) << " and " << static_cast<int>(shown[j]);
    }
  }
  // The runtime's download link runs to the right margin ("Get the WebView2 Runtime" and longer
  // translations); the site's host name keeps its slot.
  for (const int width : {620, 820}) {
    // The right edge must follow the window: 604 at a width of 620 and 804 at 820. Without
    // long_links the same control stays 200 wide at both widths.
    const Rect link = at(*settings_layout(width, 688, ShownRows{.site_notice = true, .long_links = true}),
                         Control::site_home_link);
    EXPECT_EQ(link.x + link.width, width - 16) << width;
    EXPECT_EQ(at(*settings_layout(width, 688, ShownRows{.site_notice = true}), Control::site_home_link).width, 200);
  }
  // Without the new rows, the layout is the one the window always had.
  EXPECT_EQ(settings_layout(700, 600, ShownRows{.update_row = true}), settings_layout(700, 600, true));
  // A default ShownRows has neither the update row nor the notice, so it must match the overload
  // that takes false.
  EXPECT_EQ(settings_layout(700, 600, ShownRows{}), settings_layout(700, 600, false));
}

TEST(SettingsLayout, TheNoticeSitsUnderTheLanguageRowAtEveryScaleAndMirrorsRightToLeft) {
  // update_button is not named here and keeps its default, which has to be true for the equality
  // with the bool overload in the test before to hold.
  const auto l = settings_layout(kDesignWidth, kDesignHeight, ShownRows{.update_row = true, .site_notice = true});
  ASSERT_TRUE(l.has_value());
  const Rect notice = at(*l, Control::site_notice);
  const Rect replays = at(*l, Control::site_replays_link);
  const Rect home = at(*l, Control::site_home_link);
  EXPECT_EQ(notice, (Rect{16, 46, 588, 40}));
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25}) {
    // This has to round as to_physical does, half away from zero, or the expected edges would
    // differ by a pixel at the fractional scales.
    const auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    const Rect n = to_physical(notice, scale);
    const Rect list = to_physical(at(*l, Control::language_list), scale);
    const Rect r = to_physical(replays, scale), h = to_physical(home, scale);
    const Rect update = to_physical(at(*l, Control::update_label), scale);
    // The right edge is compared instead of the width, because it is the edges that get rounded:
    // 16 + 588 = 604 is scaled as one number.
    EXPECT_EQ(n.x + n.width, px(604)) << scale;
    EXPECT_GT(n.y, list.y + list.height) << scale;
    // The links are a row under the text, side by side, and the update row comes after them.
    EXPECT_GE(r.y, n.y + n.height) << scale;
    // Both links start from the same unscaled y, so they must land on the same pixel row at every
    // scale.
    EXPECT_EQ(r.y, h.y) << scale;
    EXPECT_GT(h.x, r.x + r.width) << scale;
    EXPECT_GT(update.y, r.y + r.height) << scale;
  }
  // Arabic: the text keeps its width and the first link moves to the right-hand edge.
  const Layout rtl = mirror_layout(*l, kDesignWidth);
  // The notice runs from margin to margin, so its mirrored x is 620 - 604 = 16, the same as
  // before. The links are narrower and do change places.
  EXPECT_EQ(at(rtl, Control::site_notice), notice);
  EXPECT_EQ(at(rtl, Control::site_replays_link).x + replays.width, kDesignWidth - 16);
  EXPECT_LT(at(rtl, Control::site_home_link).x, at(rtl, Control::site_replays_link).x);
}

// A zero in one dimension is enough for no layout, whatever the other one is. A caller has to
// check the result before using it and leave the controls where they are.
TEST(SettingsLayout, AMinimisedWindowIsLeftAlone) {
  EXPECT_FALSE(settings_layout(0, 688, true).has_value());
  EXPECT_FALSE(settings_layout(620, 0, false).has_value());
}

TEST(SettingsSizing, TheWindowFitsTheWorkArea) {
  struct Case {
    const char* name;
    Rect window;
    int client_w, client_h;
    Rect work;
    WindowSizing expected;
    const char* line;
  };
  // The scale is the client width over the design width: 930 / 620 = 1.5. The frame is the window
  // minus the client, here 20 x 38. The smallest client is 620 x 506 units, so the minimum height
  // at 1.5 is 759 + 38 = 797. Size and minimum are both cut to the work area, then the window is
  // moved just far enough to fit: on a work area 600 high, a window at 300 goes up to 0. The
  // position is relative to the work area's own origin, so the offset monitor gives 1920,40 and
  // not 0,0.
  for (const Case& c : {
           Case{"1280x600 work area: 600 high, moved up",
                {300, 300, 620, 688},
                620,
                688,
                {0, 0, 1280, 600},
                {1.0, 300, 0, 620, 600, 620, 506, 1280, 600},
                "settings window: scale 1, 620x600 at 300,0, minimum 620x506, work area 1280x600"},
           Case{"frame and 150 % scale, room enough",
                {300, 300, 950, 1070},
                930,
                1032,
                {0, 0, 2560, 1400},
                {1.5, 300, 300, 950, 1070, 950, 797, 2560, 1400},
                "settings window: scale 1.5, 950x1070 at 300,300, minimum 950x797, work area 2560x1400"},
           Case{"work area smaller than the minimum, offset monitor",
                {2000, 300, 620, 688},
                620,
                688,
                {1920, 40, 600, 400},
                {1.0, 1920, 40, 600, 400, 600, 400, 600, 400},
                "settings window: scale 1, 600x400 at 1920,40, minimum 600x400, work area 600x400"},
       }) {
    const auto s = size_settings_window(c.window, c.client_w, c.client_h, c.work);
    ASSERT_TRUE(s.has_value()) << c.name;
    // Only position, size and minimum are compared here. The scale and the work area are covered
    // by the log line below, which prints them.
    EXPECT_EQ(std::tie(s->left, s->top, s->width, s->height, s->min_width, s->min_height),
              std::tie(c.expected.left, c.expected.top, c.expected.width, c.expected.height,
                       c.expected.min_width, c.expected.min_height))
        << c.name;
    EXPECT_EQ(sizing_log_line(*s), c.line) << c.name;
  }
  // A client width of 0 gives no scale to work with, so there is no sizing at all.
  EXPECT_FALSE(size_settings_window({0, 0, 10, 10}, 0, 10, {0, 0, 100, 100}).has_value());
}

TEST(SettingsSizing, TheClientIsTheDesignSizeTimesTheMonitorScale) {
  // A frame of 16 x 39 physical pixels on a 1600 x 1160 work area, the window created at 300,300.
  struct Case {
    double scale;
    int width, height, min_width, min_height, top;
  };
  // At 1.25 the client is 775 x 860, and the frame makes it 791 x 899. The minimum height is 506 *
  // 1.25 = 632.5, rounded to 633, plus 39, which is 672. The bottom would pass 1160, so the top
  // becomes 1160 - 899 = 261. At 2.0 the full height would be 1415; it is cut to 1160 and the top
  // goes to 0.
  for (const Case& c : {
           Case{1.0, 636, 727, 636, 545, 300},
           Case{1.25, 791, 899, 791, 672, 261},
           Case{1.5, 946, 1071, 946, 798, 89},
           Case{2.0, 1256, 1160, 1256, 1051, 0},  // taller than the work area: as high as it
       }) {
    // Unlike size_settings_window, this takes the frame and the scale from the caller. The created
    // size of 620 x 688 has no influence on the result; of that rectangle only the position
    // counts.
    const auto s = size_settings_window_at_scale({300, 300, 620, 688}, 16, 39, c.scale, {0, 0, 1600, 1160});
    ASSERT_TRUE(s.has_value()) << c.scale;
    // std::tie binds references and cannot take a literal, hence the named constant. The left edge
    // never moves, as even the widest case ends at 300 + 1256 = 1556, inside 1600.
    const int left = 300;
    EXPECT_EQ(std::tie(s->width, s->height, s->min_width, s->min_height, s->left, s->top),
              std::tie(c.width, c.height, c.min_width, c.min_height, left, c.top))
        << c.scale;
    // The client the player gets is the design width at this scale, not the created size.
    EXPECT_EQ(s->width - 16, static_cast<int>(std::lround(kDesignWidth * c.scale))) << c.scale;
  }
  // A scale of 0 is refused rather than giving a window that is nothing but frame.
  EXPECT_FALSE(size_settings_window_at_scale({0, 0, 10, 10}, 0, 0, 0.0, {0, 0, 100, 100}).has_value());
}

TEST(SettingsSizing, ControlsKeepTheirMarginsAtEveryScale) {
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25}) {
    const auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    const int client = px(kDesignWidth);
    const Layout& l = design_layout();
    // In the unscaled table these controls all end at 604, so their scaled right edges have to
    // form one straight line.
    for (Control c : {Control::account_title, Control::sign_in_steam, Control::replay_folder_path,
                      Control::choose_folder, Control::recent_uploads, Control::save}) {
      const Rect p = to_physical(at(l, c), scale);
      EXPECT_EQ(p.x + p.width, px(604)) << scale << " control " << static_cast<int>(c);
      // The right margin is the left one, give or take the rounding of one edge.
      EXPECT_LE(std::abs((client - (p.x + p.width)) - px(16)), 1) << scale;
    }
    // Neighbours keep their gap: the two folder buttons, the token input and Save.
    const Rect open = to_physical(at(l, Control::open_replay_folder), scale);
    const Rect choose = to_physical(at(l, Control::choose_folder), scale);
    // The gap is the difference of two rounded edges, not a rounded 8. At 1.25 that is 393 - 383 =
    // 10.
    EXPECT_EQ(choose.x - (open.x + open.width), px(314) - px(306)) << scale;
    const Rect token = to_physical(at(l, Control::token_input), scale);
    const Rect save = to_physical(at(l, Control::save), scale);
    EXPECT_EQ(save.x - (token.x + token.width), px(490) - px(482)) << scale;
  }
  // Shows that edges are rounded and sizes follow from them. The left edge is 612.5, rounded to
  // 613, and the right edge is 604 * 1.25 = 755, so the width is 142. Rounding the width by
  // itself, 142.5, would give 143 and push the button past the margin.
  EXPECT_EQ(to_physical({490, 635, 114, 28}, 1.25), (Rect{613, 794, 142, 35}));
}

TEST(SettingsLayout, RightToLeftMirrorsEveryControlAcrossTheClientArea) {
  const auto ltr = settings_layout(620, 688, true);
  ASSERT_TRUE(ltr.has_value());
  const Layout rtl = mirror_layout(*ltr, 620);
  for (std::size_t i = 0; i < kControlCount; ++i) {
    // The distance from the left edge becomes the distance from the right edge, so the new x is
    // 620 - x - width. The loop covers every control, shown or not, and the next check makes sure
    // that nothing but x changes.
    EXPECT_EQ(rtl[i].x + rtl[i].width, 620 - (*ltr)[i].x) << i;
    EXPECT_EQ((std::tuple{rtl[i].y, rtl[i].width, rtl[i].height}),
              (std::tuple{(*ltr)[i].y, (*ltr)[i].width, (*ltr)[i].height})) << i;
  }
  // The language label and its list change sides; the save button comes to the left.
  EXPECT_EQ(rtl[static_cast<std::size_t>(Control::language_label)].x, 620 - 16 - 90);
  EXPECT_EQ(rtl[static_cast<std::size_t>(Control::save)].x, 16);
}

TEST(SettingsView, APickerOpensOnTheNearestFolderThatIsStillThere) {
  tallyhawk::testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "Steam" / "steamapps");
  tallyhawk::testing::write_file(tmp / "a file", "x");
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::optional<std::filesystem::path> expected;
  };
  // The search goes up through the parents until it meets a directory. A file on the way does not
  // count, so the path below "a file" ends at the temporary directory. The path with dots must
  // come back without them, because paths are compared by their spelling. An empty or relative
  // path gives no value instead of a folder that would depend on the current directory.
  for (const Case& c : {
           Case{"there", tmp / "Steam", tmp / "Steam"},
           Case{"the game's folders are gone", tmp / "Steam" / "steamapps" / "common" / "DoW" / "PLAYBACK",
                tmp / "Steam" / "steamapps"},
           Case{"a file where the folder was", tmp / "a file" / "PLAYBACK", tmp.path()},
           Case{"dots in the path", tmp / "Steam" / ".." / "gone", tmp.path()},
           Case{"nothing set", {}, std::nullopt},
           Case{"a relative path", "PLAYBACK", std::nullopt},
       }) {
    EXPECT_EQ(nearest_existing_folder(c.folder), c.expected) << c.name;
  }
}

TEST(SettingsView, CountsReplaysWhateverTheCaseOfTheirExtension) {
  tallyhawk::testing::TempDir tmp;
  // The last extension decides, in upper or lower case: "temp.rec.part" is not a replay although
  // it contains ".rec".
  for (const char* name : {"a.rec", "b.REC", "c.txt", "temp.rec.part"})
    tallyhawk::testing::write_file(tmp / name, "x");
  EXPECT_EQ(count_replays(tmp.path()), 2u);
  // A folder that is missing gives no value, not 0, so that the view can tell it from an empty
  // one.
  EXPECT_EQ(count_replays(tmp / "missing"), std::nullopt);

  SettingsInputs in;
  in.language = i18n::kEnglish;
  in.replay_count = 2;
  in.status.token = "tok";
  auto v = settings_view(in, system_local_time());
  EXPECT_EQ(v.text[static_cast<std::size_t>(Control::folder_status)], ".rec files in this folder: 2");
  EXPECT_FALSE(v.update_row_shown);
  // An unset count is what turns the status line into the "not found" message; a count of 0 would
  // be a different case.
  in.replay_count.reset();
  in.update_version = "0.4.0";
  v = settings_view(in, system_local_time());
  EXPECT_EQ(v.text[static_cast<std::size_t>(Control::folder_status)],
            "Folder not found - choose it with the ⚙ button");
  EXPECT_TRUE(v.update_row_shown);
  EXPECT_EQ(v.text[static_cast<std::size_t>(Control::update_label)], "Update available: v0.4.0");
  EXPECT_EQ(v.token, "tok");
}

TEST(SettingsView, InArabicNumbersVersionsAndTheExtensionAreIsolatedFromTheWords) {
  // U+2068 first-strong isolate ... U+2069 pop directional isolate.
  const auto iso = [](const std::string& s) { return "\u2068" + s + "\u2069"; };
  SettingsInputs in;
  in.language = i18n::language_from_code("ar");
  in.replay_count = 9;
  in.update_version = "0.4.0";
  const auto v = settings_view(in, system_local_time());
  EXPECT_EQ(v.text[static_cast<std::size_t>(Control::folder_status)],
            "ملفات " + iso(".rec") + " في هذا المجلد: " + iso("9"));
  // Only the digits are wrapped here, because the "v" belongs to the translated text and not to
  // the version that is put into it.
  EXPECT_EQ(v.text[static_cast<std::size_t>(Control::update_label)], "يتوفر تحديث: v" + iso("0.4.0"));
  // Left-to-right languages get the values as they are.
  in.language = i18n::language_from_code("de");
  const auto de = settings_view(in, system_local_time());
  // Searching for the opening character is enough, since the isolates are added in pairs.
  EXPECT_EQ(de.text[static_cast<std::size_t>(Control::folder_status)].find("\u2068"), std::string::npos);
}

TEST(SettingsView, ACopyThePackageManagerUpdatesSaysSoAndOffersNoDownload) {
  struct Case {
    const char* name;
    const char* language;
    bool system_package;
    std::string label, button;
  };
  // With a system package the label names the version and the package manager, and the button's
  // text is empty. The row itself stays visible, so the flag for the row and the flag for the
  // button have to be set separately.
  for (const Case& c : {
           Case{"from the site", "en", false, "Update available: v0.4.0", "Download update"},
           Case{"by the system", "en", true,
                "Version 0.4.0 is out - update it with your system\u2019s package manager", ""},
           Case{"by the system, in Arabic", "ar", true,
                "صدر الإصدار \u20680.4.0\u2069 - حدّثه عبر مدير الحزم في النظام", ""},
       }) {
    SettingsInputs in;
    in.language = i18n::language_from_code(c.language);
    in.update_version = "0.4.0";
    in.system_package = c.system_package;
    const auto v = settings_view(in, system_local_time());
    EXPECT_TRUE(v.update_row_shown) << c.name;
    EXPECT_EQ(v.rows.update_button, !c.system_package) << c.name;
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::update_label)], c.label) << c.name;
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::download_update)], c.button) << c.name;
  }
  // No update, no row, whoever installed the copy.
  SettingsInputs none;
  // Only system_package is set, with no update_version. The row depends on the version alone.
  none.system_package = true;
  const auto v = settings_view(none, system_local_time());
  EXPECT_FALSE(v.rows.update_row);
  EXPECT_TRUE(v.text[static_cast<std::size_t>(Control::update_label)].empty());
}

TEST(SettingsView, StandingInForTheMainWindowItSaysWhyAndLinksTheSitesPages) {
  // Runs through all languages, so a translation that is not wired to its control shows up with
  // its own index.
  for (int language = 0; language < i18n::kLanguageCount; ++language) {
    SettingsInputs in;
    in.language = language;
    in.site_notice = true;
    const auto v = settings_view(in, system_local_time());
    EXPECT_TRUE(v.rows.site_notice);
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::site_notice)],
              i18n::text(i18n::Key::kSettingsNoMainWindow, language));
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::site_replays_link)],
              i18n::text(i18n::Key::kSettingsSiteReplays, language));
    // The host name is not translated, so the same literal is expected in every language.
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::site_home_link)], "tallyhawk.gg");
    // Opened from its own menu entry, with the main window working: no notice.
    in.site_notice = false;
    const auto plain = settings_view(in, system_local_time());
    EXPECT_FALSE(plain.rows.site_notice);
    // The texts must be empty as well as the row hidden, so nothing of the notice is left over in
    // a plain view.
    for (Control c : {Control::site_notice, Control::site_replays_link, Control::site_home_link})
      EXPECT_TRUE(plain.text[static_cast<std::size_t>(c)].empty()) << static_cast<int>(c);
  }
  EXPECT_EQ(site_link_address(Control::site_replays_link, "tallyhawk.gg"), "https://tallyhawk.gg/replays");
  EXPECT_EQ(site_link_address(Control::site_home_link, "tallyhawk.gg"), "https://tallyhawk.gg/");
  // A control that is not one of the notice's links has no address here, and the caller gets no
  // value instead of a default page.
  EXPECT_EQ(site_link_address(Control::open_site, "tallyhawk.gg"), std::nullopt);
}

TEST(SettingsView, WithoutTheWebView2RuntimeTheNoticeSaysSoAndLinksToItsDownload) {
  SettingsInputs in;
  in.site_notice = true;
  in.runtime_missing = true;
  // Here the second link's label comes from the translations, where the plain notice shows the
  // host name.
  for (int language : {1, 13}) {
    in.language = language;
    const auto v = settings_view(in, system_local_time());
    EXPECT_TRUE(v.rows.site_notice);
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::site_notice)],
              i18n::text(i18n::Key::kSettingsNoWebView2Runtime, language));
    EXPECT_EQ(v.text[static_cast<std::size_t>(Control::site_home_link)],
              i18n::text(i18n::Key::kSettingsGetWebView2, language));
  }
  // The last argument changes the target of the second link only; the replays link goes to the
  // site either way.
  EXPECT_EQ(site_link_address(Control::site_home_link, "tallyhawk.gg", true), kWebView2RuntimePage);
  EXPECT_EQ(site_link_address(Control::site_replays_link, "tallyhawk.gg", true), "https://tallyhawk.gg/replays");
  // Exactly that page, nothing that merely starts like it.
  EXPECT_TRUE(is_notice_link(kWebView2RuntimePage, "tallyhawk.gg"));
  EXPECT_TRUE(is_notice_link("https://tallyhawk.gg/replays", "tallyhawk.gg"));
  // Each address differs from the accepted page in one respect: a longer path, no path, http
  // instead of https, or a host name that goes on after the expected one. A comparison by prefix
  // would let the first through.
  for (const char* refused : {"https://developer.microsoft.com/microsoft-edge/webview2/x",
                              "https://developer.microsoft.com/", "http://developer.microsoft.com/microsoft-edge/webview2/",
                              "https://developer.microsoft.com.example/microsoft-edge/webview2/"})
    EXPECT_FALSE(is_notice_link(refused, "tallyhawk.gg")) << refused;
}

TEST(SettingsView, TheNoticesLinksOpenOnlyHttpsPagesOfTheSiteItself) {
  struct Case {
    std::string_view address;
    bool opened;
  };
  // The scheme must be https and the host must match as a whole, both in any case; path, query and
  // fragment are free. Text before an @ is user information, so the host in that row is
  // example.com. A name that merely begins with the site's, or appears later in the query, is not
  // a match, and neither is the site with a port. Spaces, quotes and backslashes are refused even
  // after a matching host.
  for (const Case& c : {
           Case{"https://tallyhawk.gg/replays", true},
           Case{"https://tallyhawk.gg/", true},
           Case{"https://tallyhawk.gg", true},
           Case{"HTTPS://TallyHawk.GG/news/3?x=1#top", true},
           Case{"http://tallyhawk.gg/replays", false},
           Case{"https://tallyhawk.gg.example.com/", false},
           Case{"https://tallyhawk.gg@example.com/", false},
           Case{"https://example.com/?https://tallyhawk.gg/", false},
           Case{"https://tallyhawk.gg:8443/", false},
           Case{"https://tallyhawk.gg/ \"--new-window", false},
           Case{"https://tallyhawk.gg\\@example.com/", false},
           Case{"file:///C:/Windows/system32/calc.exe", false},
           Case{"javascript:alert(1)", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_site_page(c.address, "tallyhawk.gg"), c.opened) << c.address;
  }
  // With no host configured, an address whose host is empty would compare equal to it, so this has
  // to be refused explicitly.
  EXPECT_FALSE(is_site_page("https:///replays", ""));
}

}  // namespace
}  // namespace tallyhawk::ui
