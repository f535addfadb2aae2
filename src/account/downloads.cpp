#include "account/downloads.h"

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/read_file.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/paths.h"
#include "site/site_client.h"
#include "upload/state.h"

namespace tallyhawk::account {

namespace {

constexpr std::chrono::milliseconds kDownloadTimeout{60'000};
// Replays are a few megabytes; a site that sends far more is not sending a replay.
constexpr std::size_t kMaxReplayBytes = 256u << 20;
constexpr int kLastVariant = 999;

std::string default_name(std::uint64_t id) {
  return "tallyhawk_" + std::to_string(id) + ".rec";
}

bool is_printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Replaces the forbidden characters of a valid UTF-8 name, code point by code point.
std::string replace_forbidden(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view cp = utf8.substr(i, len);
    i += len;
    bool forbidden = false;
    if (len == 1) {
      forbidden = lead < 0x20 || lead == 0x7F ||
                  std::string_view("<>:\"/\\|?*").find(static_cast<char>(lead)) != std::string_view::npos;
    } else if (len == 2) {
      // U+0080 to U+009F are encoded as C2 80 to C2 9F.
      forbidden = lead == 0xC2 && static_cast<unsigned char>(cp[1]) <= 0x9F;
    }
    if (forbidden) {
      out += '_';
    } else {
      out.append(cp);
    }
  }
  return out;
}

// The marks that reorder the text around them (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069): "evil\u202Ecer.exe" shows as "evilexe.rec" in a file manager.
bool has_bidi_control(std::string_view utf8) {
  for (size_t i = 0; i + 1 < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]), b1 = static_cast<unsigned char>(utf8[i + 1]);
    if (b0 == 0xD8 && b1 == 0x9C) return true;
    if (b0 != 0xE2 || i + 2 >= utf8.size()) continue;
    const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return true;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return true;
  }
  return false;
}

std::optional<std::string> name_in_header(std::string_view header) {
  std::optional<std::string> plain;
  while (true) {
    const auto semi = header.find(';');
    const auto part = text::trim(header.substr(0, semi));
    if (part.starts_with("filename*=")) {
      auto value = part.substr(std::string_view("filename*=").size());
      if (value.starts_with("UTF-8''")) value.remove_prefix(7);
      if (value.starts_with("utf-8''")) value.remove_prefix(7);
      return text::sanitize_utf8(percent_decode(value));
    }
    if (!plain && part.starts_with("filename=")) {
      auto value = part.substr(std::string_view("filename=").size());
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      plain = std::string(value);
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return plain;
}

std::string stem_of(const std::string& name) {
  return text::ends_with_icase(name, ".rec") ? name.substr(0, name.size() - 4) : name;
}

std::expected<void, std::string> record_downloaded(const std::string& digest) {
  std::lock_guard lock(upload::downloaded_list_mutex());
  if (auto made = platform::create_private_directories(data_dir()); !made) return made;
  const auto list = upload::downloaded_list_path();
  // A line glued to the end of one torn by a crash would lose both digests, and a replay whose
  // digest is lost would be uploaded as the player's own.
  const std::string line = (file_ends_mid_line(list) ? "\n" : "") + digest + "\n";
  return platform::append_private_file(list, line, true);
}

// Creates the first free one of the name and its numbered variants; two downloads racing
// for the same name each get their own file because the creation itself is exclusive.
std::expected<std::string, std::string> save_without_overwriting(const std::filesystem::path& folder,
                                                                 const std::string& name,
                                                                 std::string_view bytes) {
  const std::string stem = stem_of(name);
  for (int n = 1; n <= kLastVariant; ++n) {
    const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ").rec";
    const std::filesystem::path path = folder / utf8_path(candidate);
    if (path.parent_path() != folder || path.filename() != utf8_path(candidate))
      return std::unexpected("unusable file name");
    auto created = platform::create_new_private_file(path, bytes);
    if (created) return candidate;
    if (!created.error().already_exists) return std::unexpected(candidate + ": " + created.error().message);
  }
  return std::unexpected("every name from " + name + " to " + stem + " (" + std::to_string(kLastVariant) +
                         ").rec is taken in the replay folder");
}

}  // namespace

// Windows opens a device, not a file, for these names whatever their extension ("NUL.rec",
// "con .tar.rec"); a download under one would vanish or hang. Refused on every system, so the
// same replay gets the same name everywhere.
bool is_windows_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (text::iequals_ascii(stem, device)) return true;
  if (stem.size() < 4) return false;
  const auto kind = stem.substr(0, 3);
  if (!text::iequals_ascii(kind, "COM") && !text::iequals_ascii(kind, "LPT")) return false;
  const auto number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string download_file_name(std::optional<std::string_view> content_disposition, std::uint64_t replay_id) {
  if (!content_disposition || !is_printable_ascii(*content_disposition)) return default_name(replay_id);
  const auto raw = name_in_header(*content_disposition);
  if (!raw || has_bidi_control(*raw)) return default_name(replay_id);
  const std::string replaced = replace_forbidden(*raw);
  const auto clean = [](std::string_view name) {
    name = text::trim(name);
    while (name.starts_with('.')) name.remove_prefix(1);
    while (name.ends_with('.')) name.remove_suffix(1);
    return name;
  };
  std::string_view name = clean(replaced);
  if (name.empty()) return default_name(replay_id);
  // File systems take names of at most 255 bytes; a longer name from the site would make the
  // download fail, so it is cut at a whole character, leaving room for " (999)" and ".rec".
  constexpr std::size_t kMaxStemBytes = 255 - 6 - 4;
  if (name.size() > kMaxStemBytes) {
    name = clean(text::cut_at_character(name, kMaxStemBytes));
    if (name.empty()) return default_name(replay_id);
  }
  std::string out(name);
  if (!text::ends_with_icase(out, ".rec")) out += ".rec";
  // The game's own name for the match being recorded: the watcher would take the download for a
  // match the player just finished and upload it as theirs.
  if (text::iequals_ascii(out, "temp.rec") || is_windows_device_name(out)) return default_name(replay_id);
  return out;
}

std::expected<std::string, std::string> download_replay(std::uint64_t replay_id) {
  const Config config = Config::load();
  // "PLAYBACK/" and "PLAYBACK" are one folder; the name checks below compare against it.
  std::filesystem::path folder = config.playback_dir;
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::unexpected("folder");

  auto client = platform::make_http_client(user_agent(), kDownloadTimeout);
  if (!client) return std::unexpected(client.error());
  platform::HttpRequest request;
  request.url =
      site::request_address(config.api_base_url, "/replays/" + std::to_string(replay_id) + "/download");
  if (config.api_token) request.authorization = site::bearer(*config.api_token);
  std::string body;
  bool too_large = false;
  request.on_body = [&](const char* data, std::size_t size) {
    if (body.size() + size > kMaxReplayBytes) {
      too_large = true;
      return false;
    }
    body.append(data, size);
    return true;
  };
  auto response = (*client)->send(request);
  if (too_large)
    return std::unexpected("the replay is larger than " + std::to_string(kMaxReplayBytes >> 20) + " MB");
  if (!response) return std::unexpected(response.error());
  if (response->status == 429) return std::unexpected("limit");
  if (response->status < 200 || response->status > 299)
    return std::unexpected("HTTP " + std::to_string(response->status));

  std::optional<std::string> disposition = response->header("Content-Disposition");

  platform::Sha256 sha;
  sha.update(body);
  const auto digest_bytes = sha.finish();
  const std::string digest =
      text::to_hex(std::string_view(reinterpret_cast<const char*>(digest_bytes.data()), digest_bytes.size()));
  const std::string name = download_file_name(
      disposition ? std::optional<std::string_view>(*disposition) : std::nullopt, replay_id);
  // A name that cannot be used must fail before the digest is recorded: a recorded digest keeps
  // that content from ever being uploaded.
  if (const auto path = folder / utf8_path(name); path.parent_path() != folder || path.filename() != utf8_path(name))
    return std::unexpected("unusable file name");
  // Recorded before the file appears, so the folder watcher never takes it for a new replay.
  if (auto recorded = record_downloaded(digest); !recorded) return std::unexpected(recorded.error());

  auto saved = save_without_overwriting(folder, name, body);
  if (!saved) return saved;
  log_line("downloaded replay " + std::to_string(replay_id) + " into PLAYBACK as " + *saved);
  return saved;
}

DownloadAnswer download_answer(const std::expected<std::string, std::string>& result) {
  if (result) return {200, nlohmann::json{{"name", *result}}.dump()};
  return {409, nlohmann::json{{"message", text::sanitize_utf8(result.error())}}.dump()};
}

}  // namespace tallyhawk::account
