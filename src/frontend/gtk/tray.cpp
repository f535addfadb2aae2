#include "frontend/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "account/auth.h"
#include "app/application.h"
#include "frontend/gtk/gtk_front_end.h"
#include "frontend/gtk/icons.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "ui/status_line.h"
#include "ui/tray_icon.h"

namespace tallyhawk {

namespace {
constexpr const char* kIconName = "tallyhawk-uploader";
constexpr const char* kBadgedIconName = "tallyhawk-uploader-update";

std::expected<void, std::string> write_private(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = path;
  temp += ".tmp-" + std::to_string(platform::process_id());
  if (auto written = platform::write_private_file(temp, bytes, false); !written) return written;
  return platform::replace_file(temp, path, false);
}

// Tray hosts load the picture by name from a folder. The logo in its vector form, so that a host
// draws it sharp at whatever size its panel has (22 px, 24 px, 48 px on a large screen); the 32 px
// picture where SVG cannot be read.
std::expected<void, std::string> write_icon(const std::filesystem::path& dir, const char* name, bool badged) {
  std::error_code ec;
  if (const auto svg = logo_svg(badged)) {
    // A picture of the same name would be taken before the vector one.
    std::filesystem::remove(dir / (std::string(name) + ".png"), ec);
    return write_private(dir / (std::string(name) + ".svg"), *svg);
  }
  ui::IconPixels pixels = ui::icon_pixels();
  if (badged) ui::draw_update_badge(pixels);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, ui::kIconSize,
                                               ui::kIconSize, ui::kIconSize * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }
  std::filesystem::remove(dir / (std::string(name) + ".svg"), ec);
  auto written = write_private(dir / (std::string(name) + ".png"), std::string_view(png, size));
  g_free(png);
  return written;
}

// A folder only this user can read, that the session clears at logout where it can.
std::filesystem::path icon_folder() {
  if (auto runtime = platform::runtime_dir()) return *runtime / std::string(kDataDirName);
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(kDataDirName);
}

GtkWidget* add_item(GtkWidget* menu, GtkWidget* item) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

bool folder_missing() {
  const auto folder = Config::load().playback_dir;
  std::error_code ec;
  return folder.empty() || !std::filesystem::is_directory(folder, ec);
}

void set_label_if_changed(GtkWidget* item, const std::string& text) {
  const gchar* now = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  if (now == nullptr || text != now) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
}
}  // namespace

Tray::Tray(GtkFrontEnd& app, std::filesystem::path icon_dir) : app_(app), icon_dir_(std::move(icon_dir)) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(GtkFrontEnd& app, int language) {
  std::unique_ptr<Tray> tray(new Tray(app, icon_folder()));
  if (auto built = tray->build(language); !built) return std::unexpected(built.error());
  return tray;
}

std::expected<void, std::string> Tray::build(int language) {
  if (auto made = platform::create_private_directories(icon_dir_); !made) return made;
  if (auto written = write_icon(icon_dir_, kIconName, false); !written) return written;

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  status_ = add_item(menu_, gtk_menu_item_new_with_label(""));
  add_item(menu_, gtk_separator_menu_item_new());
  open_ = add_item(menu_, gtk_menu_item_new_with_label(""));
  open_folder_ = add_item(menu_, gtk_menu_item_new_with_label(""));
  profile_ = add_item(menu_, gtk_menu_item_new_with_label(""));
  add_item(menu_, gtk_separator_menu_item_new());
  autostart_ = add_item(menu_, gtk_check_menu_item_new_with_label(""));
  exit_ = add_item(menu_, gtk_menu_item_new_with_label(""));
  for (GtkWidget* item : {status_, open_, open_folder_, profile_, exit_})
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
  // Setting the check mark emits "activate" as a click would: set before the handler is there,
  // or every start would switch the entry the player chose (and the default) off again.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(autostart_), app_.autostart().is_autostart_on());
  autostart_handler_ = g_signal_connect(autostart_, "activate", G_CALLBACK(on_activate), this);
  set_texts(language);
  gtk_widget_show_all(menu_);

  // The indicator finds the tray host over the session bus. It asks for the connection once and
  // never again, so a bus that answers late (a login still starting, a loaded machine) would leave
  // the icon out of the tray for good: the connection is made here first, with a few tries, and
  // kept for the indicator to find.
  for (int attempt = 0; attempt < 10 && session_bus_ == nullptr; ++attempt) {
    GError* error = nullptr;
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session_bus_ != nullptr) break;
    if (attempt == 9) log_line(std::string("the tray cannot reach the session bus: ") + error->message);
    g_error_free(error);
    g_usleep(200 * 1000);
  }

  indicator_ = app_indicator_new_with_path(kExecutableName.data(), kIconName,
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (indicator_ == nullptr) return std::unexpected(std::string("the tray indicator could not be made"));
  app_indicator_set_icon_full(indicator_, kIconName, ui::kTrayTooltip);
  app_indicator_set_title(indicator_, ui::kTrayTooltip);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_secondary_activate_target(indicator_, open_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // The status line names the day of the last upload, and the settings may change under other
  // copies' hands; once a minute keeps it true between the program's own changes.
  minute_timer_ = g_timeout_add_seconds(
      60,
      [](gpointer self) -> gboolean {
        static_cast<Tray*>(self)->refresh();
        return G_SOURCE_CONTINUE;
      },
      this);
  return {};
}

Tray::~Tray() {
  if (minute_timer_ != 0) g_source_remove(minute_timer_);
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (session_bus_ != nullptr) g_object_unref(session_bus_);
}

void Tray::set_texts(int language) {
  auto t = [language](i18n::Key k) { return std::string(i18n::text(k, language)); };
  set_label_if_changed(status_,
                       ui::status_text(ui::current_status_inputs(), language, ui::system_local_time()));
  set_label_if_changed(open_, t(i18n::Key::kMenuOpen));
  // A folder that is not there cannot be opened: the entry offers to choose one instead.
  set_label_if_changed(open_folder_, t(folder_missing() ? i18n::Key::kSettingsChooseFolder
                                                        : i18n::Key::kMenuOpenReplayFolder));
  set_label_if_changed(profile_, t(i18n::Key::kMenuMyProfile));
  set_label_if_changed(autostart_, t(i18n::autostart_key(platform::runs_on_windows())));
  set_label_if_changed(exit_, t(i18n::Key::kMenuExit));
}

void Tray::refresh() {
  const bool on = app_.autostart().is_autostart_on();
  if (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(autostart_)) != on) {
    g_signal_handler_block(autostart_, autostart_handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(autostart_), on);
    g_signal_handler_unblock(autostart_, autostart_handler_);
  }
  set_texts(current_language());
}

void Tray::show_update_badge(const std::string& version) {
  if (auto written = write_icon(icon_dir_, kBadgedIconName, true); !written) {
    log_line("could not badge the tray icon: " + written.error());
  } else {
    app_indicator_set_icon_full(indicator_, kBadgedIconName, ui::kTrayTooltip);
  }
  app_indicator_set_title(indicator_, ui::tray_tooltip(version, current_language()).c_str());
}

void Tray::on_activate(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  GtkWidget* w = GTK_WIDGET(item);
  if (w == self->status_ || w == self->open_) {
    self->app_.open_app();
  } else if (w == self->open_folder_) {
    const auto folder = Config::load().playback_dir;
    if (folder_missing()) {
      log_line("replay folder does not exist: " + folder.string());
      self->app_.choose_replay_folder();
      return;
    }
    // A file manager that does not start is not reported.
    GtkFrontEnd::run_in_background([folder] { (void)platform::show_in_file_manager(folder); });
  } else if (w == self->profile_) {
    GtkFrontEnd::run_in_background([] {
      account::open_my_profile([](const std::string& url) { return platform::open_in_browser(url); });
    });
  } else if (w == self->autostart_) {
    self->app_.switch_autostart(!self->app_.autostart().is_autostart_on());
  } else if (w == self->exit_) {
    self->app_.quit_program();
  }
}

}  // namespace tallyhawk
