#pragma once
// Runs the whole engine with no tray and no window: for servers, containers and terminals.

#include "app/front_end.h"
#include "frontend/queue_loop.h"

namespace tallyhawk {

class HeadlessFrontEnd final : public FrontEnd {
 public:
  std::expected<void, std::string> init_toolkit() override { return {}; }
  std::expected<void, std::string> build_settings_window() override { return {}; }
  // There is nothing to show; the decision to show it is still made and logged.
  void open_app() override {}
  std::expected<void, std::string> create_tray(int) override { return {}; }
  UiLoop& loop() override { return loop_; }
  bool headless() const override { return true; }
  void tear_down() override {}

 private:
  QueueLoop loop_;
};

}  // namespace tallyhawk
