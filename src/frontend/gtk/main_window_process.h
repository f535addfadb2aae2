#pragma once
// The main window runs in a process of its own, started from the program's own file: the web
// engine's processes are its children, so a web engine that fails at any moment ends that process
// only (the tray and the uploads go on), and closing the window gives back everything the engine
// took. The program speaks to it over a socket (bridge/window_link.h).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyhawk {

class WindowChannel;

// The program's side.
class MainWindowProcess {
 public:
  struct Hooks {
    std::function<void(const std::string& text)> on_message;  // what the page posted
    std::function<void(const std::string& address)> on_leave;  // a link the page may not open itself
    std::function<void()> on_closed;                            // the player closed the window
    std::function<void(const std::string& error)> on_broken;    // the window or its page failed
    std::function<void()> on_opened;                            // the window is on screen
  };

  // `launch_id` is the desktop's id of the launch that asked for the window (a startup
  // notification id on X11, an activation token on Wayland): the window's process shows its
  // window with it, which ends the launch's busy cursor and lets the window take the focus.
  static std::expected<std::unique_ptr<MainWindowProcess>, std::string> start(
      Hooks hooks, const std::optional<std::string>& launch_id = std::nullopt);
  // The process ends by itself once its end of the socket closes.
  ~MainWindowProcess();
  MainWindowProcess(const MainWindowProcess&) = delete;
  MainWindowProcess& operator=(const MainWindowProcess&) = delete;

  void bring_forward();
  void run_script(const std::string& script);
  // Asks the window for a folder and waits for the answer, the loop running meanwhile.
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start);
  // While a frame of the window is being handled (a folder being picked), the object must stay.
  bool busy() const { return busy_ > 0; }

 private:
  explicit MainWindowProcess(Hooks hooks);
  void on_frame(char kind, std::string&& payload);
  void on_end();

  Hooks hooks_;
  std::unique_ptr<WindowChannel> channel_;
  pid_t pid_ = 0;
  bool loaded_ = false;
  bool finished_ = false;
  int busy_ = 0;
  std::optional<std::optional<std::filesystem::path>> picked_;
};

// The window's side: `main` hands over the command line that the program started it with.
inline constexpr const char* kMainWindowProcessSwitch = "--main-window-process";
int run_main_window_process(const std::vector<std::string>& args);

}  // namespace tallyhawk
