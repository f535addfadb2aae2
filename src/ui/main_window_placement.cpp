/*
 * Computes the main window's size, position and minimum from plain numbers, without calling the
 * window system. place_in_work_area first passes its minimum through fit_minimum, so both apply
 * the same limit.
 */
#include "ui/main_window_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tallyhawk::ui {

Rect centre_in_work_area(int width, int height, Rect work) {
  Rect r;
  r.width = std::min(work.width, width);
  r.height = std::min(work.height, height);
  r.x = work.x + (work.width - r.width) / 2;
  r.y = work.y + (work.height - r.height) / 2;
  return r;
}

std::optional<Size> main_window_minimum(Rect window, int client_width, int client_height) {
  if (client_width <= 0) return std::nullopt;
  // A client 1800 wide gives scale 1.5 and a minimum client of 1725 x 1050. The frame, window
  // minus client, is added unscaled.
  const double scale = client_width / static_cast<double>(kMainWindowWidth);
  auto scaled = [scale](int v) {
    // Converting a double outside int's range is undefined, hence the clamp first.
    return static_cast<int>(std::clamp(std::round(scale * v),
                                       static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                       static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  };
  return Size{scaled(kMainWindowMinClientWidth) + (window.width - client_width),
              scaled(kMainWindowMinClientHeight) + (window.height - client_height)};
}

Size fit_minimum(Size minimum, FrameExtents frame, Rect work) {
  return {std::max(1, std::min(minimum.width, work.width - frame.left - frame.right)),
          std::max(1, std::min(minimum.height, work.height - frame.top - frame.bottom))};
}

Placement place_in_work_area(Size wanted, FrameExtents frame, Rect work, Size minimum) {
  const int across = frame.left + frame.right, down = frame.top + frame.bottom;
  // This has to come first, because the minimum wins over the work area below. With 1024 across
  // and a frame of 16, a minimum of 1150 drops to 1008.
  minimum = fit_minimum(minimum, frame, work);
  Placement p;
  p.client_width = std::max(minimum.width, std::min(wanted.width, work.width - across));
  p.client_height = std::max(minimum.height, std::min(wanted.height, work.height - down));
  p.x = work.x + std::max(0, (work.width - (p.client_width + across)) / 2);
  p.y = work.y + std::max(0, (work.height - (p.client_height + down)) / 2);
  return p;
}

}  // namespace tallyhawk::ui
