#pragma once
// The icon in the notification area (a StatusNotifierItem through libayatana-appindicator) and its
// menu. A tray host shows the menu on any click and never tells the program which button it was,
// so the menu's "Open" entry, its status line and the middle click open the window.

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

typedef struct _AppIndicator AppIndicator;

namespace tallyhawk {

class GtkFrontEnd;

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(GtkFrontEnd& app, int language);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Check mark, status line and texts as they are now. Hosts do not say when they are about to
  // show the menu, so this runs whenever something it shows may have changed.
  void refresh();
  // The green badge and the tooltip naming the new version; they stay until the program ends.
  void show_update_badge(const std::string& version);

 private:
  Tray(GtkFrontEnd& app, std::filesystem::path icon_dir);
  std::expected<void, std::string> build(int language);
  void set_texts(int language);
  static void on_activate(GtkMenuItem* item, gpointer self);

  GtkFrontEnd& app_;
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* open_ = nullptr;
  GtkWidget* open_folder_ = nullptr;
  GtkWidget* profile_ = nullptr;
  GtkWidget* autostart_ = nullptr;
  GtkWidget* exit_ = nullptr;
  gulong autostart_handler_ = 0;
  guint minute_timer_ = 0;
  GDBusConnection* session_bus_ = nullptr;
};

}  // namespace tallyhawk
