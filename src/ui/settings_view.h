#pragma once
// Everything the settings window shows after a refresh, worked out without a window.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/settings_layout.h"
#include "ui/status_line.h"

namespace tallyhawk::ui {

struct SettingsInputs {
  int language = 0;
  std::string playback_dir;
  std::optional<std::string> update_version;
  bool autostart_on = false;
  // Replays in the folder; none when it cannot be listed.
  std::optional<std::size_t> replay_count;
  // Whether this system's autostart label names Windows.
  bool windows = false;
  // The system's package manager installed this copy, and updates it.
  bool system_package = false;
  // The window stands in for a main window that cannot be shown, and why: the WebView2 runtime
  // is missing (the notice then says so and links to its download page).
  bool site_notice = false;
  bool runtime_missing = false;
  StatusInputs status;
};

struct SettingsView {
  std::string title;
  // The text of every label, button and check box; inputs and lists are empty here.
  std::array<std::string, kControlCount> text;
  int language = 0;
  bool update_row_shown = false;
  // The rows that come and go, for the layout.
  ShownRows rows;
  std::string replay_folder_path;
  std::string token;
  bool autostart_on = false;
};

SettingsView settings_view(const SettingsInputs& in, const LocalTime& local);

// Entries of `dir` whose extension is "rec" in any ASCII case; none when it cannot be listed.
std::optional<std::size_t> count_replays(const std::filesystem::path& dir);

// Where a folder picker opens for `folder`: the folder itself, or the nearest folder above it that
// still exists (a library on a drive that is gone opens on the drive's parent, not on "Recent");
// none when not even the top of the path exists or no folder is set.
std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder);

// Where Microsoft offers the WebView2 runtime that the main window needs.
inline constexpr std::string_view kWebView2RuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The page a link of the window's notice opens: always an https address of `site_host` (with the
// runtime missing, the second link is the runtime's download page instead), so that nothing in
// the settings file can turn a link of the window into another site or scheme. None for a control
// that is not such a link.
std::optional<std::string> site_link_address(Control c, std::string_view site_host, bool runtime_missing = false);
// Whether `address` is an https address on `site_host` itself (not a look-alike host, a port or a
// user name in front of it).
bool is_site_page(std::string_view address, std::string_view site_host);
// The only addresses the notice's links open: the site's pages and the runtime's download page.
bool is_notice_link(std::string_view address, std::string_view site_host);

// The labels of the window as it is created, before the first refresh.
std::string creation_text(Control c, std::string_view site_host, bool windows);

}  // namespace tallyhawk::ui
