/*
 * Turns a snapshot of facts into the texts and flags the settings window shows, and answers the
 * questions its folder and link controls raise. creation_text supplies English labels for the
 * start; settings_view then works out the translated ones, together with the row flags that
 * settings_layout takes. The account line comes from account_status_text, so its wording is
 * decided with the other status texts. site_link_address builds the address for a notice link, and
 * is_notice_link tests an address against the same two destinations.
 */
#include "ui/settings_view.h"

#include <system_error>

#include "common/text.h"
#include "shell/identity.h"

namespace tallyhawk::ui {

namespace {
using i18n::Key;
}

SettingsView settings_view(const SettingsInputs& in, const LocalTime& local) {
  const int lang = in.language;
  auto t = [lang](Key k) { return std::string(i18n::text(k, lang)); };
  SettingsView v;
  // Controls that are not set keep an empty string, such as update_label while no update is known.
  auto set = [&v](Control c, std::string s) { v.text[static_cast<std::size_t>(c)] = std::move(s); };
  v.title = t(Key::kSettingsTitle);
  v.language = lang;
  set(Control::language_label, t(Key::kSettingsLanguage));
  if (in.update_version) {
    v.update_row_shown = true;
    // Has to agree with update_row_shown: this one drives the layout.
    v.rows.update_row = true;
    const std::string version = i18n::isolate(*in.update_version, lang);
    if (in.system_package) {
      // Its package manager brings the new build; a download from the site would not be used.
      v.rows.update_button = false;
      set(Control::update_label, i18n::fill(t(Key::kSettingsUpdateBySystem), {{"{version}", version}}));
    } else {
      set(Control::update_label, i18n::fill(t(Key::kStatusUpdateAvailable), {{"{version}", version}}));
      set(Control::download_update, t(Key::kSettingsDownloadUpdate));
    }
  }
  // runtime_missing has an effect only inside this block. It picks the notice, the second link's
  // text and that link's wider place together.
  if (in.site_notice) {
    v.rows.site_notice = true;
    v.rows.long_links = in.runtime_missing;
    set(Control::site_notice, t(in.runtime_missing ? Key::kSettingsNoWebView2Runtime : Key::kSettingsNoMainWindow));
    set(Control::site_replays_link, t(Key::kSettingsSiteReplays));
    set(Control::site_home_link, in.runtime_missing ? t(Key::kSettingsGetWebView2) : std::string(kSiteHost));
  }
  set(Control::account_title, t(Key::kSettingsAccount));
  set(Control::sign_in_steam, t(Key::kSettingsSignInSteam));
  set(Control::open_site, t(Key::kSettingsOpenSite));
  set(Control::replay_folder_title, t(Key::kSettingsReplayFolder));
  set(Control::choose_folder, "⚙ " + t(Key::kSettingsChooseFolder));
  set(Control::open_replay_folder, "▶ " + t(Key::kMenuOpenReplayFolder));
  set(Control::autostart, t(i18n::autostart_key(in.windows)));
  set(Control::recent_uploads_title, t(Key::kSettingsRecentUploads));
  set(Control::token_title, t(Key::kSettingsTokenPaste));
  set(Control::save, t(Key::kSettingsSave));
  // Path and token travel in fields of their own, since the text array stays empty for inputs.
  v.replay_folder_path = in.playback_dir;
  // The count and the ".rec" of the file names are isolated in a right-to-left language.
  set(Control::folder_status,
      in.replay_count ? i18n::fill(t(Key::kSettingsRecFileCount), {{"{n}", i18n::isolate(std::to_string(*in.replay_count), lang)},
                                                                   {".rec", i18n::isolate(".rec", lang)}})
                      : t(Key::kSettingsFolderMissing));
  // A rejected token is still passed on; only the account line tells that it was refused.
  v.token = in.status.token.value_or("");
  set(Control::account_status, account_status_text(in.status, lang, local));
  v.autostart_on = in.autostart_on;
  return v;
}

std::optional<std::size_t> count_replays(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened gives none, while an empty one gives 0; settings_view words the
  // two differently.
  if (ec) return std::nullopt;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    // extension() includes the dot and looks at the last one only: "a.REC" counts, "a.rec.tmp"
    // does not. Subfolders are not entered.
    if (text::iequals_ascii(it->path().extension().string(), ".rec")) ++n;
  }
  return n;
}

std::optional<std::filesystem::path> nearest_existing_folder(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Normalising first resolves ".." by text, so that each parent_path() is a real step up.
  for (auto at = folder.lexically_normal();; at = at.parent_path()) {
    // An error counts as "not a directory" and the climb goes on. If only /media is left of
    // /media/disk/replays, the third test returns /media.
    if (std::filesystem::is_directory(at, ec)) return at;
    // The root is its own parent, which ends the loop after the root itself has been tested.
    if (at == at.parent_path()) return std::nullopt;
  }
}

std::optional<std::string> site_link_address(Control c, std::string_view site_host, bool runtime_missing) {
  const std::string site = "https://" + std::string(site_host);
  switch (c) {
    case Control::site_replays_link:
      return site + "/replays";
    case Control::site_home_link:
      // Callers must pass the same runtime_missing that settings_view saw, or the link's label and
      // its target differ.
      return runtime_missing ? std::string(kWebView2RuntimePage) : site + "/";
    default:
      return std::nullopt;
  }
}

bool is_site_page(std::string_view address, std::string_view site_host) {
  constexpr std::string_view kScheme = "https://";
  if (site_host.empty() || !text::starts_with_icase(address, kScheme)) return false;
  const std::string_view rest = address.substr(kScheme.size());
  // Everything up to the path, query or fragment, so a port or user name stays in and makes the
  // comparison fail: "example.org:443" is not "example.org".
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (!text::iequals_ascii(host, site_host)) return false;
  // Nothing after the host that a browser or the shell reads as something else.
  for (const char ch : rest)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F || ch == '\\' || ch == '"') return false;
  return true;
}

bool is_notice_link(std::string_view address, std::string_view site_host) {
  // The runtime page must match byte for byte, whereas scheme and host of a site page match in any
  // ASCII case.
  return address == kWebView2RuntimePage || is_site_page(address, site_host);
}

std::string creation_text(Control c, std::string_view site_host, bool windows) {
  switch (c) {
    case Control::language_label:
      return "Language:";
    case Control::account_title:
      return "Account";
    case Control::account_status:
      return "Not connected";
    case Control::sign_in_steam:
      return "Sign in with Steam";
    case Control::open_site:
      return "Open " + std::string(site_host);
    case Control::replay_folder_title:
      return "Replay folder (PLAYBACK):";
    case Control::open_replay_folder:
      return "Open replay folder";
    case Control::choose_folder:
      return "Browse...";
    case Control::autostart:
      return windows ? "Start with Windows" : "Start at login";
    case Control::recent_uploads_title:
      return "Recent uploads:";
    case Control::token_title:
      return "Or paste a token manually (advanced):";
    case Control::save:
      return "Save";
    // Controls without a label yet, such as folder_status, start out empty.
    default:
      return "";
  }
}

}  // namespace tallyhawk::ui
