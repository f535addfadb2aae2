#pragma once
// What the desktop shows when the update thread reports: the same decision for every front end.

#include <functional>
#include <optional>
#include <string>

namespace tallyhawk::ui {

struct UpdateFacts {
  bool packaged = false;  // a Store copy; the rest is the site copy's
  bool store_update_opens_window = false;
  bool store_update_available = false;
  std::optional<std::string> site_update;  // a newer version the site publishes
};

struct UpdateReaction {
  std::optional<std::string> badge;  // the tray icon gets the update dot and names this version
  bool open_window = false;          // else the settings window only refreshes
  bool page_state = false;           // an open main window's page is told the state changed
};

// `first_announcement` records a version as announced and says whether it was new: the window
// opens once per version, however often the program starts meanwhile.
UpdateReaction react_to_update(const UpdateFacts& facts,
                               const std::function<bool(const std::string&)>& first_announcement);

}  // namespace tallyhawk::ui
