#include "frontend/gtk/gtk_front_end.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <utility>

#include "app/application.h"
#include "app/desktop_front_end.h"
#include "frontend/gtk/gui_library.h"
#include "frontend/gtk/main_window_process.h"
#include "frontend/gtk/settings_window.h"
#include "frontend/gtk/tray.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "updates/self_update.h"
#include "updates/store_update.h"

namespace tallyhawk {

namespace {
// The main window's process is this program's file started with this switch.
const bool window_process_registered = [] {
  window_process_entry() = {kMainWindowProcessSwitch, &run_main_window_process};
  return true;
}();
}  // namespace

GtkFrontEnd::GtkFrontEnd(Autostart& autostart, Clock& clock)
    : DesktopFrontEnd(autostart, clock),
      bridge_(make_bridge_context(loop_, [this](const std::string& title,
                                                const std::optional<std::filesystem::path>& start) {
        return pick_folder(title, start);
      })),
      backlog_events_(clock) {}

GtkFrontEnd::~GtkFrontEnd() = default;

std::expected<void, std::string> GtkFrontEnd::init_toolkit() {
  if (auto loaded = load_gui_library(); !loaded) return loaded;
  // The name the desktop, the window manager and assistive technology know the program by.
  g_set_prgname(kDesktopAppId.data());
  g_set_application_name("Tallyhawk Uploader");
  // A launch from the desktop's menu carries an id, and its busy cursor lasts until a window of
  // the launch shows or the launch is declared done. GTK would take it here for this process's
  // first window, but the window may be the main window's process's, or none at all when the
  // program starts in the tray: the id is kept aside for whichever comes, and no process started
  // later inherits it.
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0' && !launch_id_) launch_id_ = value;
    unsetenv(name);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected("cannot open the display " + std::string(wayland != nullptr && *wayland != '\0'
                                                                        ? wayland
                                                                    : display != nullptr ? display
                                                                                         : ""));
  }
  // GTK's start derives the X11 class from the name, with a capital first letter.
  gdk_set_program_class(kDesktopAppId.data());
  return {};
}

std::expected<void, std::string> GtkFrontEnd::build_settings_window() {
  // The window itself is made the first time it is shown: until then the program in the tray
  // loads no theme, no fonts and no widgets, which would cost it a fifth of its memory.
  pairing_hooks_.notify_main_window = [this](std::string_view event) { send_event(event); };
  install_signal_handlers();
  return {};
}

SettingsWindow* GtkFrontEnd::settings_window() {
  if (settings_) return settings_.get();
  auto window = SettingsWindow::create(*this);
  if (!window) {
    log_line("failed to build settings window: " + window.error());
    return nullptr;
  }
  settings_ = std::move(*window);
  settings_->layout();
  return settings_.get();
}

void GtkFrontEnd::install_signal_handlers() {
  loop_.set_handler(WakeSignal::signed_in, [this] {
    refresh_everything();
    if (main_ && Config::load().connected()) main_->bring_forward();
    if (account::signed_in_flag().exchange(false)) send_event("signedIn");
  });
  loop_.set_handler(WakeSignal::status, [this] { refresh_everything(); });
  loop_.set_handler(WakeSignal::show_settings, [this] { open_app(); });
  loop_.set_handler(WakeSignal::sign_in_request, [this] { start_steam_sign_in(); });
  loop_.set_handler(WakeSignal::browser_fallback,
                    [this] { account::start_browser_pairing(pairing_hooks_, loop_); });
  loop_.set_handler(WakeSignal::reply, [this] {
    bridge::drain_page_queue([this] { return main_ != nullptr; },
                             [this](const std::string& script) { main_->run_script(script); });
  });
  loop_.set_handler(WakeSignal::main_window_close, [this] { close_main_window(); });
  loop_.set_handler(WakeSignal::update, [this] { react_to_update(); });
}

void GtkFrontEnd::open_app() {
  if (auto opened = open_main_window(); !opened) {
    log_line(opened.error() + " - showing the native settings window");
    if (auto* settings = settings_window()) settings->show(true, std::exchange(launch_id_, std::nullopt));
  }
}

std::expected<void, std::string> GtkFrontEnd::open_main_window() {
  if (main_) {
    main_->bring_forward();
    send_event("state");
    return {};
  }
  // An opening further up this thread (a nested loop while the view starts) is enough.
  if (opening_) return {};
  opening_ = true;
  auto opened = MainWindowProcess::start(
      {
      .on_message = [this](const std::string& text) { bridge::dispatch_bridge_message(text, bridge_); },
      .on_leave =
          [this](const std::string& address) {
            bridge::open_external_link(address, bridge_.open_in_browser);
          },
      .on_closed = [this] { loop_.post(WakeSignal::main_window_close); },
      .on_broken =
          [this](const std::string& error) {
            broken_ = error;
            loop_.post(WakeSignal::main_window_close);
          },
      .on_opened = [this] { launch_id_.reset(); },
      },
      launch_id_);
  opening_ = false;
  if (!opened) return std::unexpected(opened.error());
  main_ = std::move(*opened);
  if (settings_) settings_->main_window_opened();
  backlog_timer_ = g_timeout_add(
      250,
      [](gpointer self) -> gboolean {
        auto* front = static_cast<GtkFrontEnd*>(self);
        if (front->backlog_events_.state_event_due()) front->send_event("state");
        return G_SOURCE_CONTINUE;
      },
      this);
  return {};
}

void GtkFrontEnd::close_main_window() {
  if (!main_) return;
  // A frame of the window is still being handled further up this thread (a folder picker that
  // the window's end has just cut short): taken down once that has returned.
  if (main_->busy()) {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkFrontEnd*>(self)->close_main_window();
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  const auto broken = std::exchange(broken_, std::nullopt);
  if (backlog_timer_ != 0) g_source_remove(std::exchange(backlog_timer_, 0));
  main_.reset();
  log_line("main window closed");
  if (!broken) return;
  // A view that could not show the page at all is what a missing runtime is elsewhere.
  if (broken->starts_with("WebView2 is not available")) {
    log_line(*broken + " - showing the native settings window");
    if (auto* settings = settings_window()) settings->show(true, std::exchange(launch_id_, std::nullopt));
  } else {
    log_line(*broken);
  }
}

void GtkFrontEnd::send_event(std::string_view name) {
  if (!main_) return;
  bridge::send_event(
      name, [this] { return main_ != nullptr; },
      [this](const std::string& script) { main_->run_script(script); });
}

std::optional<std::filesystem::path> GtkFrontEnd::pick_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start) {
  // Only the page asks, so the window it is in shows the picker.
  if (!main_) return std::nullopt;
  return main_->pick_folder(title, start);
}

std::expected<void, std::string> GtkFrontEnd::create_tray(int language) {
  auto tray = Tray::create(*this, language);
  if (!tray) {
    log_line("the tray icon could not be made: " + tray.error());
    return std::unexpected(tray.error());
  }
  tray_ = std::move(*tray);
  // Started in the tray with no window: the launch is done now, or the desktop would show it
  // busy until its own timeout. A window on its way ends it when it shows.
  if (launch_id_ && !main_) gdk_notify_startup_complete_with_id(std::exchange(launch_id_, std::nullopt)->c_str());
  return {};
}

void GtkFrontEnd::tear_down() {
  if (backlog_timer_ != 0) g_source_remove(std::exchange(backlog_timer_, 0));
  main_.reset();
  tray_.reset();
  settings_.reset();
}

void GtkFrontEnd::refresh_everything() {
  if (settings_) settings_->refresh();
  if (tray_) tray_->refresh();
  send_event("state");
}

void GtkFrontEnd::choose_replay_folder() {
  auto* settings = settings_window();
  if (settings == nullptr) return;
  settings->refresh(true);
  settings->show(false);
  settings->choose_folder();
}

void GtkFrontEnd::refresh_settings_window() {
  if (settings_) settings_->refresh();
}

void GtkFrontEnd::show_account_text(const std::string& text) {
  if (settings_) settings_->show_account_status(text);
}

void GtkFrontEnd::show_update_badge(const std::string& version) {
  if (tray_) tray_->show_update_badge(version);
}

std::unique_ptr<FrontEnd> make_desktop_front_end(Autostart& autostart, Clock& clock) {
  return std::make_unique<GtkFrontEnd>(autostart, clock);
}

}  // namespace tallyhawk
