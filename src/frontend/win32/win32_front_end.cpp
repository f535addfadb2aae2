/*
 * Runs the Win32 desktop interface on one thread: it starts COM and the common controls, owns the
 * tray icon, the native settings window and the WebView2 main window, and links them through the
 * loop's wake-up signals. Opening the main window is tried first; when that fails, the native
 * settings window is shown instead. The main window's callbacks post a close signal rather than
 * destroying the window themselves, and close_main_window then decides between staying in the tray
 * and the fallback. init_toolkit has to succeed before windows are built, and tear_down releases
 * them in a fixed order.
 */
#include "frontend/win32/win32_front_end.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>

#include "app/application.h"
#include "app/desktop_front_end.h"
#include "frontend/win32/folder_picker.h"
#include "frontend/win32/settings_window.h"
#include "frontend/win32/tray.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/config.h"
#include "shell/log.h"

namespace tallyhawk {

// loop_ is declared before bridge_, so it already exists when the bridge context is made from it.
// The picker callback captures this and looks at main_ only when it is called.
Win32FrontEnd::Win32FrontEnd(Autostart& autostart, Clock& clock)
    : DesktopFrontEnd(autostart, clock),
      bridge_(make_bridge_context(loop_, [this](const std::string& title,
                                                const std::optional<std::filesystem::path>& start) {
        return pick_folder(title, start);
      })),
      backlog_events_(clock) {}

// Members are destroyed after this body, so main_ is reset by hand: its WebView2 objects are COM
// objects and must be released before CoUninitialize.
Win32FrontEnd::~Win32FrontEnd() {
  main_.reset();
  if (com_ready_) ::CoUninitialize();
}

std::expected<void, std::string> Win32FrontEnd::init_toolkit() {
  // Common controls 6 come through the manifest's activation context; the classes are registered here.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_LINK_CLASS};
  if (!::InitCommonControlsEx(&controls)) return std::unexpected(std::string("common controls cannot be used"));
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE means COM was already initialised on this thread in the same mode. It still counts as
  // a success that needs its own CoUninitialize, which com_ready_ records. A thread already in
  // another mode ends up in the error.
  if (com != S_OK && com != S_FALSE) return std::unexpected(std::string("COM cannot be used"));
  com_ready_ = true;
  // The loop's constructor makes this window but cannot return an error, so the result is tested
  // here. Without the window no wake-up signal could arrive.
  if (loop_.message_window() == nullptr) return std::unexpected(std::string("the signal window cannot be made"));
  return {};
}

std::expected<void, std::string> Win32FrontEnd::build_settings_window() {
  // Windows restarts the program after installing its own updates, never after a crash or a hang.
  if (const HRESULT registered =
          ::RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
      FAILED(registered)) {
    // A failed registration is only logged and the build goes on. The code is at most eight hex
    // digits, for example 80070057, so it fits with its terminator.
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(registered));
    log_line(std::string("could not register for a restart after an update (0x") + code + ")");
  }
  auto window = SettingsWindow::create(*this);
  if (!window) {
    log_line("the settings window could not be made: " + window.error());
    return std::unexpected(window.error());
  }
  settings_ = std::move(*window);
  // The loop borrows this handle for Tab and Enter; tear_down clears it before the window is
  // destroyed.
  loop_.set_dialog_window(settings_->window());
  install_signal_handlers();
  settings_->layout();
  return {};
}

// The handlers run on the interface thread during message dispatch. They test main_ when they run,
// because the window can open and close many times after this single setup.
void Win32FrontEnd::install_signal_handlers() {
  pairing_hooks_.notify_main_window = [this](std::string_view event) { send_event(event); };
  loop_.set_handler(WakeSignal::signed_in, [this] {
    refresh_everything();
    if (main_ && Config::load().connected()) main_->bring_forward();
    // exchange reads and clears the flag in one step, so two signed_in signals for one sign-in
    // send the page a single event.
    if (account::signed_in_flag().exchange(false)) send_event("signedIn");
  });
  loop_.set_handler(WakeSignal::status, [this] { refresh_everything(); });
  loop_.set_handler(WakeSignal::show_settings, [this] { open_app(); });
  loop_.set_handler(WakeSignal::sign_in_request, [this] { start_steam_sign_in(); });
  loop_.set_handler(WakeSignal::browser_fallback, [this] { account::start_browser_pairing(pairing_hooks_, loop_); });
  // The first callable reports whether a window exists, since the second uses main_ without a
  // check of its own.
  loop_.set_handler(WakeSignal::reply, [this] {
    bridge::drain_page_queue([this] { return main_ != nullptr; },
                             [this](const std::string& script) { main_->run_script(script); });
  });
  loop_.set_handler(WakeSignal::main_window_close, [this] { close_main_window(); });
  loop_.set_handler(WakeSignal::update, [this] { react_to_update(); });
}

void Win32FrontEnd::open_app() {
  if (auto opened = open_main_window(); !opened) main_window_failed(opened.error());
}

std::expected<void, std::string> Win32FrontEnd::open_main_window() {
  if (main_) {
    // Still being made: it comes forward by itself once the control is there.
    main_->bring_forward();
    // A page that is already up gets the current state at once; one still loading is not sent
    // anything here.
    if (main_->ready()) send_event("state");
    return {};
  }
  // The loaded function is kept for later openings. One handed in through set_webview2 skips the
  // loader altogether.
  if (create_environment_ == nullptr) {
    const auto program = platform::executable_path();
    if (!program) return std::unexpected("WebView2 is not available: " + program.error());
    auto loaded = load_webview2_loader(program->parent_path());
    if (!loaded) return std::unexpected("WebView2 is not available: " + loaded.error());
    create_environment_ = *loaded;
  }
  auto opened = MainWindow::open(
      {
          .on_message = [this](const std::string& text) { bridge::dispatch_bridge_message(text, bridge_); },
          .on_leave =
              [this](const std::string& address) { bridge::open_external_link(address, bridge_.open_in_browser); },
          .on_ready =
              [this] {
                log_line("main window opened");
                if (settings_) settings_->main_window_opened();
              },
          .on_closed = [this] { loop_.post(WakeSignal::main_window_close); },
          .on_broken =
              [this](const std::string& error) {
                // The first error is kept, as later ones may only follow from it. It must be
                // stored before the post, because close_main_window reads it to choose its path.
                if (!broken_) broken_ = error;
                loop_.post(WakeSignal::main_window_close);
              },
          .on_log = [](const std::string& line) { log_line(line); },
          .on_tick =
              [this] {
                // state_event_due is asked last, so it is not consulted while there is no page to
                // receive the event.
                if (main_ && main_->ready() && backlog_events_.state_event_due()) send_event("state");
              },
      },
      {.create_environment = create_environment_,
       .data_folder = webview_data_folder(),
       .language = platform::win::widen(platform::user_locale_name())});
  if (!opened) return std::unexpected(opened.error());
  main_ = std::move(*opened);
  return {};
}

void Win32FrontEnd::main_window_failed(const std::string& error) {
  log_line(error + " - showing the native settings window");
  if (!settings_) return;
  settings_->show(true, says_runtime_missing(error));
}

void Win32FrontEnd::close_main_window() {
  // Handlers of the window's own messages are still on the stack further up: taken down after.
  if (!main_ || closing_) return;
  // Guards against a nested call: destroying the window can dispatch messages, and main_ may not
  // be null yet at that point.
  closing_ = true;
  // Taking the reason out leaves broken_ empty, so the next window does not inherit it. was_ready
  // likewise has to be read before the reset.
  const auto broken = std::exchange(broken_, std::nullopt);
  const bool was_ready = main_->ready();
  main_.reset();
  closing_ = false;
  if (!broken) {
    log_line("main window closed");
    return;
  }
  // A window that broke before it was ready, or that lacks WebView2, gives way to the native
  // settings window. One that broke after being ready is only logged.
  if (!was_ready || broken->starts_with("WebView2 is not available")) {
    main_window_failed(*broken);
    return;
  }
  // Its browser went away: the tray stays, and the next opening makes everything anew.
  log_line(*broken);
  log_line("main window closed");
}

void Win32FrontEnd::send_event(std::string_view name) {
  if (!main_) return;
  bridge::send_event(
      name, [this] { return main_ != nullptr; }, [this](const std::string& script) { main_->run_script(script); });
}

std::optional<std::filesystem::path> Win32FrontEnd::pick_folder(const std::string& title,
                                                                const std::optional<std::filesystem::path>& start) {
  // Only the page asks, so the window it is in owns the picker.
  if (!main_) return std::nullopt;
  // The qualified name reaches the free function; a plain pick_folder would find this member again
  // and recurse without end.
  return tallyhawk::pick_folder(main_->window(), title, start);
}

std::expected<void, std::string> Win32FrontEnd::create_tray(int language) {
  auto tray = Tray::create(*this, language);
  if (!tray) {
    log_line("the tray icon could not be made: " + tray.error());
    return std::unexpected(tray.error());
  }
  tray_ = std::move(*tray);
  return {};
}

// The dialog handle is cleared before settings_ goes, so run() does not test a destroyed window.
// Each reset is harmless on a null pointer, so a second call does nothing more.
void Win32FrontEnd::tear_down() {
  main_.reset();
  tray_.reset();
  loop_.set_dialog_window(nullptr);
  settings_.reset();
}

// The tray's menu refreshes itself each time it is shown.
void Win32FrontEnd::refresh_everything() {
  refresh_settings_window();
  send_event("state");
}

void Win32FrontEnd::refresh_settings_window() {
  if (settings_) settings_->refresh();
}

void Win32FrontEnd::show_account_text(const std::string& text) {
  if (settings_) settings_->show_account_status(text);
}

void Win32FrontEnd::show_update_badge(const std::string& version) {
  if (tray_) tray_->show_update_badge(version);
}

std::unique_ptr<FrontEnd> make_desktop_front_end(Autostart& autostart, Clock& clock) {
  return std::make_unique<Win32FrontEnd>(autostart, clock);
}

}  // namespace tallyhawk
