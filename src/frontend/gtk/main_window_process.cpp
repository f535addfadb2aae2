#include "frontend/gtk/main_window_process.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "frontend/gtk/gui_library.h"
#include "frontend/gtk/main_window.h"
#include "frontend/gtk/window_channel.h"
#include "shell/identity.h"
#include "shell/log.h"

namespace tallyhawk {

namespace frame = bridge::window_frame;

MainWindowProcess::MainWindowProcess(Hooks hooks) : hooks_(std::move(hooks)) {}

std::expected<std::unique_ptr<MainWindowProcess>, std::string> MainWindowProcess::start(
    Hooks hooks, const std::optional<std::string>& launch_id) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::unexpected("WebView2 is not available: no socket for the window: " + std::string(std::strerror(errno)));
  // The running file itself, even when an update has put another in its place meanwhile: the
  // two sides always speak the same version of the wire.
  const gchar* argv[] = {"/proc/self/exe", kExecutableName.data(), kMainWindowProcessSwitch, "3", nullptr};
  const gint source_fds[] = {fds[1]};
  const gint target_fds[] = {3};
  // GTK in the window's process takes the launch's id from its environment, and ends the launch
  // when its first window shows (on Wayland the same variable carries the activation token).
  gchar** envp = g_get_environ();
  if (launch_id) envp = g_environ_setenv(envp, "DESKTOP_STARTUP_ID", launch_id->c_str(), TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, envp, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_FILE_AND_ARGV_ZERO),
      nullptr, nullptr, -1, -1, -1, source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr, &error);
  g_strfreev(envp);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("WebView2 is not available: the window's process cannot start: " + why);
  }
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer) {
        if (WIFSIGNALED(status))
          log_line("the main window's process ended by signal " + std::to_string(WTERMSIG(status)));
        g_spawn_close_pid(child);
      },
      nullptr);
  std::unique_ptr<MainWindowProcess> w(new MainWindowProcess(std::move(hooks)));
  w->pid_ = pid;
  auto* self = w.get();
  w->channel_ = std::make_unique<WindowChannel>(
      fds[0], [self](bridge::WindowFrame&& f) { self->on_frame(f.kind, std::move(f.payload)); },
      [self] { self->on_end(); });
  return w;
}

MainWindowProcess::~MainWindowProcess() = default;

void MainWindowProcess::on_frame(char kind, std::string&& payload) {
  ++busy_;
  switch (kind) {
    case frame::kOpened:
      log_line("main window opened");
      if (hooks_.on_opened) hooks_.on_opened();
      break;
    case frame::kMessage:
      if (hooks_.on_message) hooks_.on_message(payload);
      break;
    case frame::kLeave:
      if (hooks_.on_leave) hooks_.on_leave(payload);
      break;
    case frame::kLoaded:
      loaded_ = true;
      break;
    case frame::kLog:
      log_line(payload);
      break;
    case frame::kPicked:
      if (payload.empty())
        picked_.emplace(std::nullopt);
      else
        picked_.emplace(std::filesystem::path(payload));
      break;
    case frame::kClosed:
      if (!std::exchange(finished_, true) && hooks_.on_closed) hooks_.on_closed();
      break;
    case frame::kBroken:
      if (!std::exchange(finished_, true) && hooks_.on_broken) hooks_.on_broken(payload);
      break;
    default:
      break;
  }
  --busy_;
}

void MainWindowProcess::on_end() {
  if (std::exchange(finished_, true)) return;
  if (hooks_.on_broken)
    hooks_.on_broken(loaded_ ? std::string("main window: its process ended")
                             : std::string("WebView2 is not available: the window's process ended before the page loaded"));
}

void MainWindowProcess::bring_forward() {
  channel_->send(frame::kBringForward);
}

void MainWindowProcess::run_script(const std::string& script) {
  channel_->send(frame::kScript, script);
}

std::optional<std::filesystem::path> MainWindowProcess::pick_folder(
    const std::string& title, const std::optional<std::filesystem::path>& start) {
  if (finished_) return std::nullopt;
  ++busy_;
  picked_.reset();
  std::string request = title;
  request.push_back('\0');
  if (start) request += start->string();
  channel_->send(frame::kPickFolder, request);
  while (!picked_ && !finished_ && !channel_->ended()) g_main_context_iteration(nullptr, TRUE);
  --busy_;
  return picked_ ? *picked_ : std::nullopt;
}

// ---------------------------------------------------------------- the window's process

namespace {

std::optional<std::filesystem::path> run_folder_picker(GtkWindow* parent, const std::string& title,
                                                       const std::string& start) {
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (picker == nullptr) return std::nullopt;
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picker), TRUE);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), start.c_str());
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(picker)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(picker))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(picker);
  return chosen;
}

}  // namespace

int run_main_window_process(const std::vector<std::string>& args) {
  // The socket the program handed over, and nothing else.
  if (args.size() != 2 || args[1] != "3") return 2;
  struct stat st{};
  if (fstat(3, &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;
  // Only this process may hold the link: the web engine's own processes start from here, and a
  // page's process holding it could send the program any bridge command (and would keep the
  // program from seeing this window end).
  if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) return 2;

  // Started through /proc/self/exe, which would name it "exe" in the process list.
  prctl(PR_SET_NAME, "tallyhawk-win", 0, 0, 0);
  g_set_prgname(kDesktopAppId.data());
  g_set_application_name("Tallyhawk Uploader");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<MainWindow> window;
  WindowChannel* link = nullptr;
  // The program went away: so does its window.
  WindowChannel channel(
      3,
      [&window, &link](bridge::WindowFrame&& f) {
        if (!window) return;
        switch (f.kind) {
          case frame::kScript:
            window->run_script(f.payload);
            break;
          case frame::kBringForward:
            window->bring_forward();
            break;
          case frame::kPickFolder: {
            const auto nul = f.payload.find('\0');
            const std::string title = f.payload.substr(0, nul);
            const std::string start = nul == std::string::npos ? "" : f.payload.substr(nul + 1);
            const auto chosen = run_folder_picker(window->window(), title, start);
            link->send(frame::kPicked, chosen ? chosen->string() : std::string());
            break;
          }
          default:
            break;
        }
      },
      [loop] { g_main_loop_quit(loop); });
  link = &channel;
  auto finish = [&channel, loop](char kind, const std::string& text) {
    channel.send(kind, text);
    channel.flush();
    g_main_loop_quit(loop);
  };
  if (auto loaded = load_gui_library(); !loaded) {
    finish(frame::kBroken, "WebView2 is not available: " + loaded.error());
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    finish(frame::kBroken, "WebView2 is not available: the window's process cannot open the display");
    return 1;
  }
  // GTK's start derives the X11 class from the name, with a capital first letter.
  gdk_set_program_class(kDesktopAppId.data());
  // The page is dark by default; the engine's own pop-ups (a list's choices) follow the toolkit's
  // theme, so they are dark as well instead of a light menu over the dark page.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto opened = MainWindow::open({
      .on_message = [&channel](const std::string& text) { channel.send(frame::kMessage, text); },
      .on_leave = [&channel](const std::string& address) { channel.send(frame::kLeave, address); },
      .on_closed = [&finish] { finish(frame::kClosed, ""); },
      .on_broken = [&finish](const std::string& error) { finish(frame::kBroken, error); },
      .on_loaded = [&channel] { channel.send(frame::kLoaded); },
      .on_log = [&channel](const std::string& line) { channel.send(frame::kLog, line); },
  });
  if (!opened) {
    finish(frame::kBroken, opened.error());
    return 1;
  }
  window = std::move(*opened);
  channel.send(frame::kOpened);
  if (!channel.ended()) g_main_loop_run(loop);
  channel.flush();
  return 0;
}

}  // namespace tallyhawk
