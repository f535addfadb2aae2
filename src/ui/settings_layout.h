#pragma once
// Where the settings window's controls sit for any client size, and how big the window is made
// on the monitor it opens on. All values are logical pixels (96 per inch).

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace tallyhawk::ui {

enum class Control : std::size_t {
  language_label,
  language_list,
  update_label,
  download_update,
  account_title,
  account_status,
  sign_in_steam,
  open_site,
  replay_folder_title,
  replay_folder_path,
  open_replay_folder,
  choose_folder,
  folder_status,
  autostart,
  recent_uploads_title,
  recent_uploads,
  token_title,
  token_input,
  save,
  // Shown only while the window stands in for a main window that cannot be shown: why, and links
  // to the site's pages that the main window would have shown.
  site_notice,
  site_replays_link,
  site_home_link,
};
inline constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::site_home_link) + 1;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
using Layout = std::array<Rect, kControlCount>;

inline constexpr int kDesignWidth = 620;
inline constexpr int kDesignHeight = 688;
inline constexpr int kMinimumDesignHeight = 506;

// The controls as created, for the design client size with the update row shown.
const Layout& design_layout();
// Section titles are bold.
bool is_section_title(Control c);

// Which of the rows that come and go are shown.
struct ShownRows {
  bool update_row = false;
  // The update row's button; without it (a copy the system's package manager updates) the
  // row's text takes the whole width and two lines.
  bool update_button = true;
  // The notice that the window stands in for the main window, with its links.
  bool site_notice = false;
  // The second link names more than a host (the runtime's download): it takes the rest of the row.
  bool long_links = false;
  bool operator==(const ShownRows&) const = default;
};

// The notice's rows, and the second line of an update row without a button, in logical pixels.
inline constexpr int kSiteNoticeHeight = 70;
inline constexpr int kUpdateSecondLine = 18;

// The place of every control for a client size; none while the window is minimised (a zero size).
// Rows that are shown push the rows below them down and take their height from the recent-uploads
// box, so the window keeps its size.
std::optional<Layout> settings_layout(int client_width, int client_height, const ShownRows& rows);
std::optional<Layout> settings_layout(int client_width, int client_height, bool update_row_shown);
// The same layout read right to left (Arabic): every control mirrored across the client area.
Layout mirror_layout(const Layout& layout, int client_width);

struct WindowSizing {
  double scale = 1.0;
  int left = 0, top = 0, width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int work_width = 0, work_height = 0;
};

// Fits the window to its monitor's work area. Sizes of the window and the client are physical
// pixels of the toolkit; the scale is the client width over the design width. None when they
// cannot be used (a zero client width).
std::optional<WindowSizing> size_settings_window(Rect window, int client_width, int client_height,
                                                 Rect work_area);
// The same for a toolkit that gives the monitor's scale (its dots per inch over 96): the design
// client size in logical pixels times the scale, plus the frame, fitted to the work area. The
// window, the frame and the work area are physical pixels; none for a scale that is not positive.
std::optional<WindowSizing> size_settings_window_at_scale(Rect window, int frame_width, int frame_height,
                                                          double scale, Rect work_area);
// The physical pixels of a control placed at logical `r`: each edge is scaled and rounded on its
// own, so that controls that line up in logical pixels line up on the screen, whatever the scale.
Rect to_physical(const Rect& r, double scale);
// "settings window: scale 1.5, 930x1032 at 300,0, minimum ..."
std::string sizing_log_line(const WindowSizing& s);

}  // namespace tallyhawk::ui
