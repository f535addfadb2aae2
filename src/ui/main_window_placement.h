#pragma once
// Where the main window opens and how small it may be made. Values in the toolkit's pixels.

#include "ui/settings_layout.h"

namespace tallyhawk::ui {

inline constexpr int kMainWindowWidth = 1200;
inline constexpr int kMainWindowHeight = 760;
inline constexpr int kMainWindowMinClientWidth = 1150;
inline constexpr int kMainWindowMinClientHeight = 700;

// The window made to fit the work area and centred on it; halves round toward zero.
Rect centre_in_work_area(int width, int height, Rect work_area);

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
// The smallest window: a 1150 x 700 client area at the window's scale, plus its frame. None when
// the client width is 0.
std::optional<Size> main_window_minimum(Rect window, int client_width, int client_height);

// What the window manager puts around the client area.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};
struct Placement {
  int x = 0, y = 0;  // the frame's top left corner
  int client_width = 0, client_height = 0;
  bool operator==(const Placement&) const = default;
};
// The smallest client area a window may be given on `work`: `minimum`, but never more than the
// work area leaves beside the frame, so that a small, scaled or tiled screen never cuts the window
// off (the page reflows or scrolls instead).
Size fit_minimum(Size minimum, FrameExtents frame, Rect work);

// The window opening on a work area (a panel's space left out): the client at its `wanted` size or
// as much of it as fits beside the frame, never below `minimum` where that fits (fit_minimum); the
// frame centred on the work area, its top left corner never outside it (the title bar stays in reach).
Placement place_in_work_area(Size wanted, FrameExtents frame, Rect work, Size minimum);

}  // namespace tallyhawk::ui
