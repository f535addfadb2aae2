/*
 * Places the settings window's controls from one fixed table and works out the size of the window
 * that holds them. settings_layout copies the table, stretches it by the width the client has
 * beyond the design, and shifts the rows below any that come or go. mirror_layout can flip that
 * result while it is still in logical pixels, and to_physical turns each rectangle into screen
 * pixels. Sizing is a separate path in physical pixels, which also yields the scale.
 */
#include "ui/settings_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tallyhawk::ui {

const Layout& design_layout() {
  // Looked up by the value of Control, so the rows must stay in the order of the enum. The site
  // notice and the update label share y 46 here; settings_layout moves the update row down by 70
  // when the notice is shown.
  static const Layout layout = {{
      {16, 12, 90, 24},     // language label
      {110, 10, 140, 26},   // language list
      {16, 46, 380, 26},    // update label
      {404, 45, 200, 28},   // download update
      {16, 82, 588, 22},    // account title
      {16, 108, 588, 24},   // account status
      {16, 136, 588, 34},   // sign in with Steam
      {16, 178, 588, 30},   // open site
      {16, 226, 588, 22},   // replay folder title
      {16, 252, 588, 26},   // replay folder path
      {16, 284, 290, 28},   // open replay folder
      {314, 284, 290, 28},  // choose folder
      {16, 318, 588, 22},   // folder status
      {16, 346, 300, 24},   // autostart
      {16, 384, 588, 22},   // recent uploads title
      {16, 408, 588, 190},  // recent uploads
      {16, 610, 588, 22},   // token title
      {16, 636, 466, 26},   // token input
      {490, 635, 114, 28},  // save
      {16, 46, 588, 40},    // site notice
      {16, 88, 200, 22},    // site replays link
      {224, 88, 200, 22},   // site home link
  }};
  return layout;
}

bool is_section_title(Control c) {
  return c == Control::update_label || c == Control::account_title || c == Control::replay_folder_title ||
         c == Control::recent_uploads_title;
}

std::optional<Layout> settings_layout(int cw, int ch, bool update_row_shown) {
  return settings_layout(cw, ch, ShownRows{.update_row = update_row_shown});
}

// Hidden rows get rectangles too, and these can overlap shown ones: without the update row,
// account_title rises from 82 to 46, where update_label stays. Visibility has to be handled by
// whoever applies the layout.
std::optional<Layout> settings_layout(int cw, int ch, const ShownRows& rows) {
  if (cw <= 0 || ch <= 0) return std::nullopt;
  Layout l = design_layout();
  auto at = [&l](Control c) -> Rect& { return l[static_cast<std::size_t>(c)]; };
  const int e = std::max(0, cw - kDesignWidth);
  const int d = 588 + e;
  // n: how far the notice pushes everything below the language row down; s: how far a hidden
  // update row (36) or a two-line one (-18) lifts everything below it.
  const int n = rows.site_notice ? kSiteNoticeHeight : 0;
  const int s = !rows.update_row ? 36 : rows.update_button ? 0 : -kUpdateSecondLine;
  const int below = s - n;

  at(Control::site_notice).width = d;
  // 224 + 588 - 208 = 604, the right edge of the full-width rows.
  if (rows.long_links) at(Control::site_home_link).width = d - 208;
  at(Control::update_label).y += n;
  at(Control::download_update).y += n;
  if (rows.update_button) {
    at(Control::update_label).width = 380 + e;
  } else {
    at(Control::update_label).width = d;
    at(Control::update_label).height += kUpdateSecondLine;
  }
  at(Control::download_update).x = 404 + e;
  for (Control c : {Control::account_title, Control::account_status, Control::sign_in_steam,
                    Control::open_site, Control::replay_folder_title, Control::replay_folder_path,
                    Control::folder_status, Control::recent_uploads_title, Control::recent_uploads}) {
    // A negative value moves the row down: notice plus two-line update row gives -18 - 70 = -88.
    at(c).y -= below;
    at(c).width = d;
  }
  // The two buttons share the row less a gap of 8. An odd pixel goes to the second: e = 1 gives
  // 290 and 291.
  const int w1 = (e + 580) / 2;
  at(Control::open_replay_folder) = {16, 284 - below, w1, 28};
  at(Control::choose_folder) = {w1 + 24, 284 - below, e + 580 - w1, 28};
  at(Control::autostart).y -= below;

  // The box takes the spare height, which keeps b at ch - 90 and the token rows at the bottom
  // edge. At 688 without the update row, k is 688 + 36 - 498 = 226 and b is 598. Below 543 the box
  // stops at 44.
  const int k = ch + below >= 543 ? ch + below - 498 : 44;
  at(Control::recent_uploads).height = k;
  const int b = 408 - below + k;
  at(Control::token_title) = {16, b + 12, d, 22};
  at(Control::token_input) = {16, b + 38, 466 + e, 26};
  at(Control::save) = {490 + e, b + 37, 114, 28};
  return l;
}

namespace {
int clamp_to_int(double v) {
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                     static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}
}  // namespace

std::optional<WindowSizing> size_settings_window(Rect window, int client_width, int client_height,
                                                 Rect work) {
  if (client_width <= 0) return std::nullopt;
  return size_settings_window_at_scale(window, window.width - client_width, window.height - client_height,
                                       client_width / static_cast<double>(kDesignWidth), work);
}

std::optional<WindowSizing> size_settings_window_at_scale(Rect window, int frame_w, int frame_h, double scale,
                                                          Rect work) {
  // Written as a negation so that NaN is refused as well.
  if (!(scale > 0)) return std::nullopt;
  WindowSizing s;
  s.scale = scale;
  auto outer_w = [&] { return clamp_to_int(std::round(kDesignWidth * s.scale)) + frame_w; };
  auto outer_h = [&](int h) { return clamp_to_int(std::round(h * s.scale)) + frame_h; };
  const int target_w = outer_w(), target_h = outer_h(kDesignHeight);
  s.min_width = std::min(work.width, outer_w());
  s.min_height = std::min(work.height, outer_h(kMinimumDesignHeight));
  s.width = std::max(std::min(work.width, target_w), s.min_width);
  s.height = std::max(std::min(work.height, target_h), s.min_height);
  // The left and top edges are applied last, so they win over the right and bottom ones.
  s.left = std::max(std::min(work.x + work.width - s.width, window.x), work.x);
  s.top = std::max(std::min(work.y + work.height - s.height, window.y), work.y);
  s.work_width = work.width;
  s.work_height = work.height;
  return s;
}

Rect to_physical(const Rect& r, double scale) {
  // At scale 1.25, choose_folder (x 314, width 290) gets edges 393 and 755, so 362 pixels; scaling
  // the width alone would give 363 and overshoot by one.
  const auto px = [scale](int logical) { return clamp_to_int(std::round(logical * scale)); };
  const int x = px(r.x), y = px(r.y);
  return {x, y, px(r.x + r.width) - x, px(r.y + r.height) - y};
}

std::string sizing_log_line(const WindowSizing& s) {
  char scale[32];
  // to_chars writes no terminating zero, hence the string built from both ends.
  const auto end = std::to_chars(scale, scale + sizeof scale, s.scale).ptr;
  auto n = [](int v) { return std::to_string(v); };
  return "settings window: scale " + std::string(scale, end) + ", " + n(s.width) + "x" + n(s.height) +
         " at " + n(s.left) + "," + n(s.top) + ", minimum " + n(s.min_width) + "x" + n(s.min_height) +
         ", work area " + n(s.work_width) + "x" + n(s.work_height);
}

Layout mirror_layout(const Layout& layout, int client_width) {
  Layout mirrored = layout;
  for (auto& r : mirrored) r.x = client_width - r.x - r.width;
  return mirrored;
}

}  // namespace tallyhawk::ui
