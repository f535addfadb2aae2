#pragma once
// The main window: a GTK window whose whole client area is a WebKitGTK view of the web app,
// served from memory under the program's own "app" scheme. The page reaches the program only
// through `window.ipc.postMessage`; the program answers by running scripts in the page. It lives
// in the main window's own process (main_window_process.h), which passes both on.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/main_window_placement.h"
#include "ui/settings_layout.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tallyhawk {

class MainWindow {
 public:
  struct Hooks {
    std::function<void(const std::string& text)> on_message;  // what the page posted
    std::function<void(const std::string& address)>
        on_leave;                                             // a link or window the page may not open itself
    std::function<void()> on_closed;                          // the player closed the window
    std::function<void(const std::string& error)> on_broken;  // the view cannot show the page
    std::function<void()> on_loaded;                           // the page has loaded
    std::function<void(const std::string& line)> on_log;       // for the program's log
  };

  static std::expected<std::unique_ptr<MainWindow>, std::string> open(Hooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows, restores and focuses the window.
  void bring_forward();
  // For dialogs the page asks for.
  GtkWindow* window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
  // Runs `script` in the page without waiting for its result.
  void run_script(const std::string& script);

 private:
  explicit MainWindow(Hooks hooks);
  void evaluate(const std::string& script);
  std::expected<void, std::string> build();
  void place();
  void fit_frame();
  void set_minimum(ui::Size least);
  void set_covered(bool covered);

  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  bool fitted_ = false;
  std::optional<ui::Rect> work_;
  bool covered_ = false;
  // Scripts for a page that has not finished loading: its handlers may not exist yet.
  std::vector<std::string> pending_;
};

}  // namespace tallyhawk
