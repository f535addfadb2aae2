/*
 * Checks the arithmetic that places the main window and the rules for what its page may load and
 * where it may go. The placement tests pass plain rectangles of x, y, width and height, so they
 * need no screen or window. The asset tests compare the served bytes with the files on disk, and
 * both asset and navigation tests add near misses of valid addresses that must be refused. Most
 * checks run from tables and print the case's name or address when they fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/assets.h"
#include "support/temp_dir.h"
#include "ui/main_window_placement.h"

namespace tallyhawk {
namespace {

// Half of the space left over goes before the window, added to the work area's own origin. On the
// second monitor x is 1920 + (2560 - 1200) / 2 = 2600 and y is 30 + (1410 - 760) / 2 = 355. In the
// odd case 81 / 2 gives 40 and 41 / 2 gives 20.
TEST(MainWindowPlacement, FitsAndCentresOnTheWorkArea) {
  struct Case {
    const char* name;
    int width, height;
    ui::Rect work, expected;
  };
  for (const Case& c : {
           Case{"room enough", 1200, 760, {0, 0, 1920, 1040}, {360, 140, 1200, 760}},
           Case{"odd leftover rounds toward zero", 1200, 760, {0, 0, 1281, 801}, {40, 20, 1200, 760}},
           Case{"second monitor", 1200, 760, {1920, 30, 2560, 1410}, {2600, 355, 1200, 760}},
           Case{"smaller work area: shrunk, top left", 1200, 760, {0, 0, 1024, 600}, {0, 0, 1024, 600}},
       })
    EXPECT_EQ(ui::centre_in_work_area(c.width, c.height, c.work), c.expected) << c.name;
}

TEST(MainWindowPlacement, TheMinimumIsA1150By700ClientAtTheWindowsScalePlusItsFrame) {
  // The expected sizes follow from a scale of client width / 1200, applied to 1150 x 700, plus the
  // window's size less its client's. 1800 / 1200 = 1.5 gives 1725 x 1050. In the framed case 1184
  // / 1200 gives about 1135 x 691, and the frame's 16 x 39 makes it 1151 x 730.
  EXPECT_EQ(ui::main_window_minimum({0, 0, 1200, 760}, 1200, 760), (ui::Size{1150, 700}));
  EXPECT_EQ(ui::main_window_minimum({0, 0, 1800, 1140}, 1800, 1140), (ui::Size{1725, 1050}));
  // A frame that takes 16 x 39 of the window: the client is a little narrower than 1200.
  EXPECT_EQ(ui::main_window_minimum({0, 0, 1200, 760}, 1184, 721), (ui::Size{1151, 730}));
  // A client without width gives no scale, so there is no minimum to report.
  EXPECT_EQ(ui::main_window_minimum({0, 0, 10, 10}, 0, 10), std::nullopt);
}

// The expected position is the frame's outer corner, while the expected size leaves the frame out.
// This frame adds 8 to the width and 32 to the height: on the large screen x is (1920 - 1208) / 2
// = 356 and y is (1050 - 792) / 2 = 129. Under the panel the height shrinks to 768 - 32 = 736.
TEST(MainWindowPlacement, TheWindowWithItsFrameFitsTheWorkAreaItOpensOn) {
  const ui::Size wanted{1200, 760}, least{1150, 700};
  struct Case {
    const char* name;
    ui::FrameExtents frame;
    ui::Rect work;
    ui::Placement expected;
  };
  for (const Case& c : {
           Case{"large screen: the size wanted, centred with its frame", {4, 4, 28, 4}, {0, 0, 1920, 1050},
                {356, 129, 1200, 760}},
           // A Steam Deck under a 32 px panel: the title bar and the bottom edge both on screen.
           Case{"1280 x 800 under a panel", {4, 4, 28, 4}, {0, 0, 1280, 768}, {36, 0, 1200, 736}},
           Case{"panel at the top", {4, 4, 28, 4}, {0, 32, 1280, 768}, {36, 32, 1200, 736}},
           Case{"no frame (no window manager)", {}, {0, 0, 1280, 800}, {40, 20, 1200, 760}},
           Case{"second monitor", {0, 0, 0, 0}, {1920, 0, 1280, 768}, {1960, 4, 1200, 760}},
           // Smaller than the design's smallest window (1280 x 800 at 125 %, a half-screen tile):
           // the window still fits, the page reflows.
           Case{"work area below the minimum", {4, 4, 28, 4}, {0, 0, 1024, 581}, {0, 0, 1016, 549}},
           Case{"640-px tile", {4, 4, 28, 4}, {640, 0, 640, 1050}, {640, 129, 632, 760}},
       }) {
    EXPECT_EQ(ui::place_in_work_area(wanted, c.frame, c.work, least), c.expected) << c.name;
  }
}

// Each axis takes the smaller of the minimum and the work area less the frame. At 640 x 800
// without a frame the width drops to 640 while the height stays 700.
TEST(MainWindowPlacement, TheSmallestWindowNeverExceedsTheWorkAreaItIsGiven) {
  const ui::Size least{1150, 700};
  const ui::FrameExtents frame{4, 4, 28, 4};
  EXPECT_EQ(ui::fit_minimum(least, frame, {0, 0, 1920, 1050}), least);
  EXPECT_EQ(ui::fit_minimum(least, frame, {0, 0, 1024, 581}), (ui::Size{1016, 549}));
  EXPECT_EQ(ui::fit_minimum(least, {}, {0, 0, 640, 800}), (ui::Size{640, 700}));
  // Taking the frame from an empty work area gives negative numbers, so the result is held at 1 x
  // 1.
  EXPECT_EQ(ui::fit_minimum(least, frame, {0, 0, 0, 0}), (ui::Size{1, 1}));
}

// A query or fragment doesn't affect the match, but the path must fit exactly: letter case counts,
// %61 isn't decoded to a, and dot segments aren't resolved. The bare origin, with or without a
// slash, gives the index page.
TEST(AppAssets, EachFileIsServedByItsExactPathWithThePolicy) {
  struct Case {
    const char* address;
    int status;
    const char* file;  // under web/ (app.js: the bundle the build made), or null for the 404
    const char* type;
  };
  for (const Case& c : {
           Case{"app://localhost", 200, "index.html", "text/html; charset=utf-8"},
           Case{"app://localhost/", 200, "index.html", "text/html; charset=utf-8"},
           Case{"app://localhost/index.html#top", 200, "index.html", "text/html; charset=utf-8"},
           Case{"app://localhost/app.js?x=1", 200, "app.js", "text/javascript; charset=utf-8"},
           Case{"app://localhost/i18n.js", 200, "i18n.js", "text/javascript; charset=utf-8"},
           Case{"app://localhost/app.css", 200, "app.css", "text/css; charset=utf-8"},
           Case{"app://localhost/logo.svg", 200, "logo.svg", "image/svg+xml"},
           Case{"app://localhost/App.js", 404, nullptr, nullptr},
           Case{"app://localhost/%61pp.js", 404, nullptr, nullptr},
           Case{"app://localhost/web/../app.js", 404, nullptr, nullptr},
           Case{"app://localhost/index.html/", 404, nullptr, nullptr},
       }) {
    const auto r = bridge::serve_app_asset(c.address);
    EXPECT_EQ(r.status, c.status) << c.address;
    // A refusal has a fixed body and no headers. The case must end here, as a std::string can't be
    // built from the null file below.
    if (c.file == nullptr) {
      EXPECT_EQ(r.body, "not found") << c.address;
      EXPECT_TRUE(r.headers.empty()) << c.address;
      continue;
    }
    const std::string file = c.file;
    const auto source = file == "app.js" ? std::filesystem::path(WEB_APP_JS) : std::filesystem::path(WEB_DIR) / file;
    EXPECT_EQ(r.body, testing::read_file(source)) << c.address;
    // Comparing whole vectors also fixes the order of the headers and fails on an extra one.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", c.type},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' https://tallyhawk.gg "
         "https://*.steamstatic.com data:; font-src 'self'; connect-src 'none'"}};
    EXPECT_EQ(r.headers, headers) << c.address;
  }
}

TEST(AppAssets, OnlyThePagesOwnOriginAndABlankPageAreNavigatedTo) {
  for (const char* allowed :
       {"app://localhost", "app://localhost/index.html", "app://localhost?x", "about:blank"})
    EXPECT_TRUE(bridge::allow_navigation(allowed)) << allowed;
  for (const char* refused : {"app://localhost.example/", "app://localhostx", "https://tallyhawk.gg/",
                              "about:blank#x", "mailto:a@b.c", "javascript:alert(1)", ""})
    EXPECT_FALSE(bridge::allow_navigation(refused)) << refused;
  // WebView2's page lives under an https host of its own.
  for (const char* allowed : {"https://app.localhost", "https://app.localhost/index.html#replays", "about:blank"})
    EXPECT_TRUE(bridge::allow_navigation(allowed, bridge::kWebView2Origin)) << allowed;
  for (const char* refused : {"https://app.localhost.example/", "https://app.localhost:8443/", "http://app.localhost/",
                              "https://app.localhostx/", "app://localhost/index.html", "https://tallyhawk.gg/"})
    EXPECT_FALSE(bridge::allow_navigation(refused, bridge::kWebView2Origin)) << refused;
}

}  // namespace
}  // namespace tallyhawk
