/*
 * Builds the settings window once, hidden, and from then on brings it in line with the stored
 * settings. Handlers write the player's choices through Config::update and then refresh, so the
 * controls are filled from what was stored rather than from what was clicked. refresh reads the
 * settings, has the shared view code turn them into texts and rows, and touches just the controls
 * that differ. Placement is separate: layout runs after a size change, a change of rows or a
 * change of reading direction, using the rows and direction that refresh left in the object.
 */
#include "frontend/gtk/settings_window.h"

#include <atk/atk.h>

#include "frontend/gtk/icons.h"
#include "frontend/gtk/present.h"
#include "account/auth.h"
#include "app/application.h"
#include "common/text.h"
#include "frontend/gtk/gtk_front_end.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "ui/settings_view.h"
#include "ui/tray_icon.h"
#include "updates/self_update.h"
#include "upload/activity.h"

namespace tallyhawk {

namespace {
using ui::Control;

// The controls keep the sizes the layout gives them; the theme's own paddings would make them
// taller than their places.
constexpr const char* kCss =
    "#tallyhawk-settings button, #tallyhawk-settings entry, #tallyhawk-settings combobox button {"
    "  min-height: 0; padding-top: 2px; padding-bottom: 2px; }"
    "#tallyhawk-settings check { margin-top: 0; margin-bottom: 0; }";

// Names that stay the same in every language, for assistive technology and tests.
constexpr std::array<const char*, ui::kControlCount> kIds = {
    "language-label", "language-list", "update-label", "download-update", "account-title", "account-status",
    "sign-in-steam",  "open-site",     "folder-title", "folder-path",     "open-folder",   "choose-folder",
    "folder-status",  "autostart",     "recent-title", "recent-uploads",  "token-title",   "token-input",
    "save",           "site-notice",   "site-replays",  "site-home",
};

// Counts characters, not bytes: at four bytes each, valid UTF-8 of this length takes 33,554,432
// bytes, which still fits the gint that the text buffer's length is passed as.
constexpr std::size_t kRecentUploadsLimit = 8'388'608;  // characters

// The ellipsis lets a label be narrower than its text, so a long translation is cut short instead
// of pushing past the width the layout gives it.
GtkWidget* new_label(const std::string& text, bool bold) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  // Bold comes from an attribute and not from markup, so a text containing "<" or "&" is shown as
  // it is.
  if (bold) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label holds its own reference to the list, so the one made here is given back.
    pango_attr_list_unref(attrs);
  }
  return label;
}

// GTK makes the label inside the button itself, so the ellipsis has to be set on that child
// afterwards.
GtkWidget* new_button(const std::string& text) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(child))
    gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
  return button;
}

// The name is what a screen reader speaks and follows the language, unlike the fixed ids in kIds.
void set_accessible_name(GtkWidget* w, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(w), name.c_str());
}

// Up to `limit` characters of UTF-8 text.
std::string first_characters_utf8(const std::string& s, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a character, so only the others are counted, and the cut
  // falls just before the character that would exceed the limit. With limit 2, "aéb" (bytes 61 C3
  // A9 62) is cut at index 3 and gives "aé", never half of the "é".
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == limit) return s.substr(0, i);
  }
  return s;
}

}  // namespace

// Makes no widgets: create calls build next, so that a failure can be returned as an error. The
// front end is held by reference and must outlive the window.
SettingsWindow::SettingsWindow(GtkFrontEnd& app) : app_(app) {}

std::expected<std::unique_ptr<SettingsWindow>, std::string> SettingsWindow::create(GtkFrontEnd& app) {
  std::unique_ptr<SettingsWindow> w(new SettingsWindow(app));
  w->build();
  // The half-made object is destroyed on this return; the destructor copes because it checks both
  // pointers for null.
  if (w->window_ == nullptr) return std::unexpected(std::string("the window could not be made"));
  w->size_to_monitor();
  return w;
}

// A picker still open is released before the window it was opened over. GTK owns top-level
// windows, so the window must be destroyed explicitly; closing it has merely hidden it, which
// keeps the pointer valid until here.
SettingsWindow::~SettingsWindow() {
  if (picker_ != nullptr) g_object_unref(picker_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// Order matters here: the controls are made and placed first, then the optional rows are exempted
// from show_all, then the signals are connected, and showing comes last. The texts given here are
// first values; refresh replaces those of labels and buttons.
void SettingsWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return;
  gtk_widget_set_name(window_, "tallyhawk-settings");
  gtk_window_set_title(GTK_WINDOW(window_), "Tallyhawk Uploader");
  gtk_window_set_default_size(GTK_WINDOW(window_), ui::kDesignWidth, ui::kDesignHeight);
  set_window_icons(GTK_WINDOW(window_));
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  // The provider is added to the whole screen, not to this window, which is why each selector in
  // kCss starts with the window's name. The screen keeps its own reference, so the local one can
  // go.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // A layout, unlike a box, lets the window be smaller than its controls: below the design
  // height the lowest controls leave the visible area, as they should.
  fixed_ = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);

  const bool windows = platform::runs_on_windows();
  // Makes the widget for one control without placing it. Controls not named in the switch become
  // plain one-line labels, so a new control of another type needs a case of its own.
  auto make = [&](Control c) -> GtkWidget* {
    const std::string text = ui::creation_text(c, kSiteHost, windows);
    switch (c) {
      case Control::language_list: {
        GtkWidget* list = gtk_combo_box_text_new();
        for (int i = 0; i < i18n::kLanguageCount; ++i)
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list),
                                         std::string(i18n::language_name(i)).c_str());
        return list;
      }
      case Control::download_update:
      case Control::sign_in_steam:
      case Control::open_site:
      case Control::open_replay_folder:
      case Control::choose_folder:
      case Control::save:
        return new_button(text);
      case Control::replay_folder_path:
        return gtk_entry_new();
      case Control::token_input: {
        // The token is a secret: hidden unless the player asks to see it.
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, "view-reveal-symbolic");
        gtk_entry_set_icon_activatable(GTK_ENTRY(entry), GTK_ENTRY_ICON_SECONDARY, TRUE);
        g_signal_connect(entry, "icon-press",
                         G_CALLBACK(+[](GtkEntry* e, GtkEntryIconPosition, GdkEvent*, gpointer) {
                           // The new state is the opposite of the present one, and the same value
                           // then picks the icon.
                           const bool shown = !gtk_entry_get_visibility(e);
                           gtk_entry_set_visibility(e, shown);
                           // The eye shows what a press will do next.
                           gtk_entry_set_icon_from_icon_name(e, GTK_ENTRY_ICON_SECONDARY,
                                                             shown ? "view-conceal-symbolic" : "view-reveal-symbolic");
                         }),
                         nullptr);
        return entry;
      }
      case Control::autostart: {
        GtkWidget* check = gtk_check_button_new_with_label(text.c_str());
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(check)); GTK_IS_LABEL(child))
          gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
        return check;
      }
      case Control::site_notice:
      case Control::update_label: {
        // Two lines where needed: the words wrap before the text ends in an ellipsis.
        GtkWidget* label = new_label(text, ui::is_section_title(c));
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_lines(GTK_LABEL(label), 2);
        gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
        return label;
      }
      case Control::site_replays_link:
      case Control::site_home_link: {
        // The address is fixed when the link is made; refresh later changes only the link's text.
        const auto address = ui::site_link_address(c, kSiteHost);
        GtkWidget* link = gtk_link_button_new_with_label(address.value_or("").c_str(), text.c_str());
        g_signal_connect(link, "activate-link", G_CALLBACK(+[](GtkLinkButton* button, gpointer) -> gboolean {
                           const std::string uri = gtk_link_button_get_uri(button);
                           // The address is checked again at the click, and anything that is not a
                           // page of the site is not opened.
                           if (ui::is_site_page(uri, kSiteHost)) {
                             log_line("opening " + uri + " from the settings window");
                             if (auto opened = platform::open_in_browser(uri); !opened)
                               log_line("could not open the browser: " + opened.error());
                           }
                           return TRUE;  // opened here, or not at all
                         }),
                         nullptr);
        return link;
      }
      case Control::recent_uploads: {
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
        // The scroller is what gets placed and kept in controls_, while the text lives in this
        // inner view. It is kept apart because filling the list and naming it for assistive
        // technology need the view itself.
        recent_view_ = gtk_text_view_new();
        gtk_text_view_set_editable(GTK_TEXT_VIEW(recent_view_), FALSE);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(recent_view_), FALSE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(recent_view_), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(recent_view_), 4);
        gtk_container_add(GTK_CONTAINER(scrolled), recent_view_);
        return scrolled;
      }
      default:
        return new_label(text, ui::is_section_title(c));
    }
  };
  // One index serves the Control enum, kIds, design_layout and controls_, so all four must keep
  // the same order; a control inserted in one of them alone would shift the ids or places of those
  // after it.
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    GtkWidget* w = make(c);
    controls_[i] = w;
    const ui::Rect& r = ui::design_layout()[i];
    gtk_widget_set_size_request(w, r.width, r.height);
    gtk_layout_put(GTK_LAYOUT(fixed_), w, r.x, r.y);
    // For the recent uploads the id goes on the text view, where the text can be read, and not on
    // the scroller around it.
    atk_object_set_accessible_id(gtk_widget_get_accessible(c == Control::recent_uploads ? recent_view_ : w),
                                 kIds[i]);
  }
  // The update row shows only while an update is announced, the notice only while the window
  // stands in for the main window.
  for (Control c : {Control::update_label, Control::download_update, Control::site_notice,
                    Control::site_replays_link, Control::site_home_link})
    gtk_widget_set_no_show_all(control(c), TRUE);

  // The handler's id is kept so that refresh can block it while it selects the stored language
  // itself.
  language_handler_ =
      g_signal_connect_swapped(control(Control::language_list), "changed",
                               G_CALLBACK(+[](SettingsWindow* s) { s->on_language_changed(); }), this);
  g_signal_connect_swapped(control(Control::open_replay_folder), "clicked",
                           G_CALLBACK(+[](SettingsWindow* s) { s->on_folder_button(); }), this);
  g_signal_connect_swapped(control(Control::choose_folder), "clicked",
                           G_CALLBACK(+[](SettingsWindow* s) { s->choose_folder(); }), this);
  // Kept for the same reason as the language handler: refresh must be able to set the box without
  // switching autostart.
  autostart_handler_ =
      g_signal_connect_swapped(control(Control::autostart), "toggled",
                               G_CALLBACK(+[](SettingsWindow* s) { s->on_autostart_toggled(); }), this);
  g_signal_connect_swapped(control(Control::save), "clicked",
                           G_CALLBACK(+[](SettingsWindow* s) { s->on_save(); }), this);
  // The update button and the site button share this handler, so both open the account page in the
  // browser; nothing is downloaded here.
  auto open_account_page = +[](SettingsWindow*) {
    if (auto opened = platform::open_in_browser(account::site_page("/account")); !opened)
      log_line("could not open the browser: " + opened.error());
  };
  g_signal_connect_swapped(control(Control::download_update), "clicked", G_CALLBACK(open_account_page), this);
  g_signal_connect_swapped(control(Control::open_site), "clicked", G_CALLBACK(open_account_page), this);
  g_signal_connect_swapped(control(Control::sign_in_steam), "clicked",
                           G_CALLBACK(+[](SettingsWindow* s) { s->app_.start_steam_sign_in(); }), this);

  // Closing only hides: the window lives as long as the program.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(w);
                     // TRUE stops GTK's default answer to a close, which would destroy the window
                     // and leave window_ and every entry of controls_ dangling.
                     return TRUE;
                   }),
                   nullptr);
  // Every size change lays the controls out again, once the toolkit has finished sizing.
  g_signal_connect_swapped(fixed_, "size-allocate", G_CALLBACK(+[](SettingsWindow* s) {
                             g_idle_add(
                                 [](gpointer data) -> gboolean {
                                   static_cast<SettingsWindow*>(data)->layout();
                                   return G_SOURCE_REMOVE;
                                 },
                                 s);
                           }),
                           this);
  // Only the contents are shown; the window itself stays hidden until show presents it.
  gtk_widget_show_all(fixed_);
}

// Sizes and places the window for the monitor at point (300, 300) and sets its smallest size. When
// the monitor or the sizing cannot be had, the default size from build stands.
void SettingsWindow::size_to_monitor() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_monitor_at_point(display, 300, 300) : nullptr;
  if (monitor == nullptr) {
    log_line("could not measure the settings window - leaving its size alone");
    return;
  }
  // The shared rule works in device pixels; GTK places windows in its own scaled units.
  const int f = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // Everything passed to the shared rule is multiplied by the scale and everything taken from it
  // is divided again. At scale 2 the point 300 goes in as 600, and a left edge of 600 coming back
  // is moved to as 300.
  const int cw = ui::kDesignWidth * f, ch = ui::kDesignHeight * f;
  sizing_ = ui::size_settings_window({300 * f, 300 * f, cw, ch}, cw, ch,
                                     {work.x * f, work.y * f, work.width * f, work.height * f});
  if (!sizing_) {
    log_line("could not measure the settings window - leaving its size alone");
    return;
  }
  // These divisions drop any remainder, so an odd device size at scale 2 loses half a unit: 901
  // becomes 450.
  gtk_window_move(GTK_WINDOW(window_), sizing_->left / f, sizing_->top / f);
  gtk_window_resize(GTK_WINDOW(window_), sizing_->width / f, sizing_->height / f);
  GdkGeometry hints{};
  hints.min_width = sizing_->min_width / f;
  hints.min_height = sizing_->min_height / f;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  log_line(ui::sizing_log_line(*sizing_));
}

// Fits the controls to the size the container has now, with the rows last shown. It may be called
// at any time, since a control already in its place is left alone.
void SettingsWindow::layout() {
  const int cw = gtk_widget_get_allocated_width(fixed_);
  const int ch = gtk_widget_get_allocated_height(fixed_);
  auto placed = ui::settings_layout(cw, ch, rows_);
  // Without a layout for this size the controls keep the places they had.
  if (!placed) return;
  // Mirroring needs the width just measured, because x positions are turned around within it.
  if (right_to_left_) placed = ui::mirror_layout(*placed, cw);
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    GtkWidget* w = controls_[i];
    const ui::Rect& r = (*placed)[i];
    int x = 0, y = 0, width = 0, height = 0;
    // The present place and size are compared first because a move or a new size request makes GTK
    // size the container again, and that sizing queues another layout. A pass that finds nothing
    // to change lets the cycle end.
    gtk_container_child_get(GTK_CONTAINER(fixed_), w, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(w, &width, &height);
    if (x != r.x || y != r.y) gtk_layout_move(GTK_LAYOUT(fixed_), w, r.x, r.y);
    if (width != r.width || height != r.height) gtk_widget_set_size_request(w, r.width, r.height);
  }
}

// Reports whether the window has been shown and not hidden since; a minimised or covered window
// still counts as visible.
bool SettingsWindow::visible() const {
  return gtk_widget_get_visible(window_);
}

// Takes only labels and buttons, check boxes and link buttons included; an entry or a list must
// not be passed, since whatever is not a label is treated as a button.
void SettingsWindow::set_text(Control c, const std::string& text) {
  GtkWidget* w = control(c);
  const gchar* now = GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w));
  // An unchanged text is left alone, so a regular refresh causes no needless redrawing or sizing.
  if (now != nullptr && text == now) return;
  if (GTK_IS_LABEL(w)) {
    gtk_label_set_text(GTK_LABEL(w), text.c_str());
  } else {
    gtk_button_set_label(GTK_BUTTON(w), text.c_str());
    // A new label text can make GTK build a fresh child label, which starts without the ellipsis,
    // so it is set again.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)); GTK_IS_LABEL(child))
      gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
  }
}

// Tells the player's typing from the program's own text by remembering what was last put in. If
// "/a" was put in and the entry now holds "/ab", an unforced call leaves it; if it still holds
// "/a", the new value goes in and is remembered. A forced call overwrites either way.
void SettingsWindow::set_input(GtkWidget* entry, std::string& shown, const std::string& value, bool force) {
  const std::string now = gtk_entry_get_text(GTK_ENTRY(entry));
  if (!force && now != shown) return;  // the player is editing it
  if (now != value) gtk_entry_set_text(GTK_ENTRY(entry), value.c_str());
  shown = value;
}

void SettingsWindow::show_account_status(const std::string& text) {
  set_text(Control::account_status, text);
}

// Reads the settings anew on each call and keeps no copy, so changes saved elsewhere appear here
// too. The language comes first because the texts, the direction and the uploads list depend on
// it.
void SettingsWindow::refresh(bool inputs_too) {
  const Config settings = Config::load();
  // The settings just read decide the language; reading the file again for it is not needed.
  language_ = i18n::current_language_for(settings.language, platform::user_locale_name());
  // GTK mirrors a window for a right-to-left locale; the language chosen here decides instead.
  if (const bool rtl = i18n::language_code(language_) == "ar"; rtl != right_to_left_) {
    right_to_left_ = rtl;
    const GtkTextDirection direction = rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
    gtk_widget_set_direction(window_, direction);
    // GTK does not hand a direction down to children, so the controls are set one by one.
    for (GtkWidget* w : controls_) gtk_widget_set_direction(w, direction);
    // Needed here because a change of direction alone leaves the rows as they were, and show_rows
    // would then return without a layout.
    layout();
  }
  ui::SettingsInputs in;
  in.language = language_;
  in.playback_dir = settings.playback_dir.string();
  in.update_version = updates::update_available();
  in.autostart_on = app_.autostart().is_autostart_on();
  in.replay_count = ui::count_replays(settings.playback_dir);
  in.windows = platform::runs_on_windows();
  in.system_package = system_package_manager().has_value();
  in.site_notice = standing_in_;
  in.status = ui::current_status_inputs();
  const ui::SettingsView v = ui::settings_view(in, ui::system_local_time());

  gtk_window_set_title(GTK_WINDOW(window_), v.title.c_str());
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    GtkWidget* w = controls_[i];
    // Entries, the language list and the uploads scroller have no text of this type and are filled
    // separately below.
    if (GTK_IS_LABEL(w) || GTK_IS_BUTTON(w)) set_text(c, v.text[i]);
  }
  GtkWidget* list = control(Control::language_list);
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(list)) != v.language) {
    // Selecting an entry emits "changed" as a click would; unblocked, the handler would save this
    // language as the player's choice and start another refresh from inside this one.
    g_signal_handler_block(list, language_handler_);
    gtk_combo_box_set_active(GTK_COMBO_BOX(list), v.language);
    g_signal_handler_unblock(list, language_handler_);
  }
  show_rows(v.rows);
  set_input(control(Control::replay_folder_path), shown_folder_, v.replay_folder_path, inputs_too);
  set_input(control(Control::token_input), shown_token_, v.token, inputs_too);
  GtkWidget* box = control(Control::autostart);
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)) != v.autostart_on) {
    // Blocked for the same reason: setting the box to the state just read must not switch
    // autostart.
    g_signal_handler_block(box, autostart_handler_);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), v.autostart_on);
    g_signal_handler_unblock(box, autostart_handler_);
  }
  // Inputs and lists are named after the labels that title them, in the window's language.
  set_accessible_name(list, v.text[static_cast<std::size_t>(Control::language_label)]);
  set_accessible_name(control(Control::replay_folder_path),
                      v.text[static_cast<std::size_t>(Control::replay_folder_title)]);
  set_accessible_name(control(Control::token_input), v.text[static_cast<std::size_t>(Control::token_title)]);
  set_accessible_name(recent_view_, v.text[static_cast<std::size_t>(Control::recent_uploads_title)]);
  // A hidden window skips the list, so show has to fill it before presenting.
  if (visible()) fill_recent_uploads(language_);
}

// Shows or hides the optional rows and closes or opens the space for them. Nothing happens when
// the three flags are as before.
void SettingsWindow::show_rows(const ui::ShownRows& rows) {
  if (rows.update_row == rows_.update_row && rows.update_button == rows_.update_button &&
      rows.site_notice == rows_.site_notice)
    return;
  // Stored before the layout call below, which reads rows_ to decide where the remaining controls
  // go.
  rows_ = rows;
  gtk_widget_set_visible(control(Control::update_label), rows_.update_row);
  // The button needs both flags: with update_row off it stays hidden even if update_button is on.
  gtk_widget_set_visible(control(Control::download_update), rows_.update_row && rows_.update_button);
  for (Control c : {Control::site_notice, Control::site_replays_link, Control::site_home_link})
    gtk_widget_set_visible(control(c), rows_.site_notice);
  layout();
}

void SettingsWindow::fill_recent_uploads(int language) {
  const std::string text =
      first_characters_utf8(upload::recent_uploads_text(std::nullopt, language), kRecentUploadsLimit);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(recent_view_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // GTK returns a copy that the caller must free; it is released right after the comparison.
  gchar* now = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const bool same = text == now;
  g_free(now);
  // Setting the text replaces the whole content, which loses the selection and the place scrolled
  // to, so it is done only when the text differs.
  if (!same) gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<gint>(text.size()));
}

// Takes the notice down while leaving the window open; without a notice there is nothing to
// refresh.
void SettingsWindow::main_window_opened() {
  if (!standing_in_) return;
  standing_in_ = false;
  refresh();
}

// Prepares everything while the window may still be hidden and presents it last, so it never
// appears with old values. The notice survives a plain show while the window is open: show(true)
// followed by show(false) keeps it, but if the window was closed in between, the second call
// clears it.
void SettingsWindow::show(bool standing_in, const std::optional<std::string>& launch_id) {
  // Said once for as long as the window stays open: a later opening decides afresh.
  standing_in_ = standing_in || (standing_in_ && visible());
  refresh();
  // The refresh above filled the list only if the window was already visible; on an opening from
  // hidden this is the call that does it.
  fill_recent_uploads(language_);
  if (launch_id) {
    // GTK ends the launch with it when the window maps, and takes the launch's time for the focus.
    gtk_window_set_startup_id(GTK_WINDOW(window_), launch_id->c_str());
    gtk_window_present(GTK_WINDOW(window_));
  } else {
    present_now(GTK_WINDOW(window_));
  }
}

void SettingsWindow::on_language_changed() {
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(control(Control::language_list)));
  // GTK reports -1 when no entry is selected, which is no choice to save.
  if (index < 0 || index >= i18n::kLanguageCount) return;
  const std::string code(i18n::language_code(index));
  // Changes only the language, inside the update, leaving other settings as they are stored. A
  // failed save is logged and the refresh still follows.
  if (auto saved = Config::update([&code](Config& c) { c.language = code; }); !saved)
    log_line("failed to save language: " + saved.error());
  app_.refresh_everything();
}

// Opens the stored folder, not a path typed in but not saved yet.
void SettingsWindow::on_folder_button() {
  const auto folder = Config::load().playback_dir;
  std::error_code ec;
  // With the error code given, a path that cannot be checked counts as no directory instead of
  // throwing, and leads to the picker.
  if (std::filesystem::is_directory(folder, ec)) {
    // The path is captured by value because the background work can outlast this call.
    GtkFrontEnd::run_in_background([folder] { (void)platform::open_folder(folder); });
    return;
  }
  log_line("replay folder does not exist: " + folder.string());
  refresh();
  // The folder status line says it is missing; the picker offers the way out.
  choose_folder();
}

// Returns as soon as the dialog is shown; the choice arrives later in the response handler. The
// title uses the language of the last refresh.
void SettingsWindow::choose_folder() {
  if (picker_ != nullptr) return;  // one picker at a time
  picker_ = gtk_file_chooser_native_new(
      std::string(i18n::text(i18n::Key::kSettingsFolderDialogTitle, language_)).c_str(), GTK_WINDOW(window_),
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (picker_ == nullptr) panic("failed to build folder picker");
  // The picker starts at a folder that exists even if the stored one is gone; when none is found,
  // GTK picks the starting place.
  if (const auto start = ui::nearest_existing_folder(Config::load().playback_dir))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker_), start->c_str());
  g_signal_connect(picker_, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* self = static_cast<SettingsWindow*>(data);
                     // Stays empty unless the player accepted and the dialog gave a path, so
                     // cancelling saves nothing.
                     std::optional<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = path;
                         g_free(path);
                       }
                     }
                     // The path has been copied by now, so the dialog can go. The pointer is
                     // cleared before the folder is handled, so that a new picker can be opened
                     // and the destructor does not release this one again.
                     self->picker_ = nullptr;
                     g_object_unref(dialog);
                     if (chosen) self->on_folder_chosen(*chosen);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker_));
}

// Saves at once, without waiting for the save button.
void SettingsWindow::on_folder_chosen(const std::string& path) {
  gtk_entry_set_text(GTK_ENTRY(control(Control::replay_folder_path)), path.c_str());
  if (auto saved = Config::update([&path](Config& c) { c.playback_dir = path; }); !saved)
    log_line("failed to save playback dir: " + saved.error());
  // Forced, so the entry shows the folder as stored, and so the token input also returns to its
  // stored value.
  refresh(true);
}

// GTK emits "toggled" after the change, so the state read here is the one the player just asked
// for.
void SettingsWindow::on_autostart_toggled() {
  app_.switch_autostart(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(control(Control::autostart))));
}

// Saves both inputs in one update, so they are stored together or not at all as far as this call
// goes.
void SettingsWindow::on_save() {
  const std::string token(text::trim(gtk_entry_get_text(GTK_ENTRY(control(Control::token_input)))));
  const std::string folder(text::trim(gtk_entry_get_text(GTK_ENTRY(control(Control::replay_folder_path)))));
  auto saved = Config::update([&](Config& c) {
    // The two inputs treat blank differently: a blank token removes the stored one, while a blank
    // folder keeps the stored folder. The sign-out mark is cleared only when a token is given.
    if (!token.empty()) {
      c.api_token = token;
      c.signed_out_by_update = false;
    } else {
      c.api_token.reset();
    }
    if (!folder.empty()) c.playback_dir = folder;
  });
  if (saved) {
    log_line("settings saved manually from the settings window");
  } else {
    log_line("failed to save settings: " + saved.error());
  }
  // Forced, so both inputs are filled from the stored settings, trimmed token included. A blank
  // folder input gets its stored path back.
  refresh(true);
  app_.refresh_everything();
}

}  // namespace tallyhawk
