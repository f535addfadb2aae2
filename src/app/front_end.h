#pragma once
// What a front end (headless, desktop) supplies to the start-up sequence.

#include <expected>
#include <string>

#include "app/ui_loop.h"

namespace tallyhawk {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual std::expected<void, std::string> init_toolkit() = 0;
  virtual std::expected<void, std::string> build_settings_window() = 0;
  // Opens the main window, or the settings window when it cannot be shown.
  virtual void open_app() = 0;
  virtual std::expected<void, std::string> create_tray(int language) = 0;
  virtual UiLoop& loop() = 0;
  // No window to sign in from: messages point at the terminal's --sign-in instead.
  virtual bool headless() const { return false; }
  // After the loop ended: the tray and the windows go away.
  virtual void tear_down() = 0;
};

}  // namespace tallyhawk
