#include "updates/self_update.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>

#include "common/read_file.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/launch.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/paths.h"
#include "updates/signature.h"
#include "updates/update_keys.h"

namespace tallyhawk::updates {

namespace {
using namespace std::chrono_literals;

// The program file is the one answer held whole beyond the usual limit; today's builds are a
// few MB, and the limit leaves them room to grow.
constexpr std::uint64_t kMaxBuildBytes = 256u << 20;

std::vector<std::uint32_t> version_parts(std::string_view v) {
  std::vector<std::uint32_t> parts;
  for (std::size_t start = 0;;) {
    const auto dot = v.find('.', start);
    std::string_view part =
        v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    parts.push_back(ec == std::errc() && end == part.data() + part.size() && !part.empty() ? n : 0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

struct Published {
  std::mutex mutex;
  std::optional<std::string> version;
};
Published& published() {
  static Published p;
  return p;
}
struct Staged {
  std::mutex mutex;
  std::optional<StagedUpdate> update;
};
Staged& staged() {
  static Staged s;
  return s;
}

std::string base_address() {
  std::string base = Config::load().api_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A plain GET without the account's token; 4xx and 5xx answers fail like a dropped connection.
std::expected<std::string, std::string> fetch(const std::string& url, std::chrono::milliseconds timeout,
                                              std::uint64_t max_bytes = platform::kMaxAnswerBytes) {
  auto client = platform::make_http_client(user_agent(), timeout);
  if (!client) return std::unexpected(client.error());
  platform::HttpRequest request;
  request.url = url;
  request.max_body_bytes = max_bytes;
  auto answer = (*client)->send(request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 400 && answer->status <= 599)
    return std::unexpected("HTTP " + std::to_string(answer->status));
  if (answer->body_error) return std::unexpected(*answer->body_error);
  return std::move(answer->body);
}

std::array<std::uint8_t, 32> digest_of(std::string_view bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

std::string hex_digest(std::string_view bytes) {
  const auto digest = digest_of(bytes);
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A DER signature of a P-256 key is at most 72 bytes; room for a site that adds a line end.
constexpr std::uint64_t kMaxSignatureBytes = 1024;

std::string describe(const std::error_code& ec) {
  return platform::describe_error(ec);
}
}  // namespace

bool usable_in_file_name(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  for (char c : version)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) return false;
  return version.find("..") == std::string_view::npos;
}

std::optional<std::string> checksum_in_file(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  std::string digest =
      text::to_lower_ascii(text.substr(first, text.find_first_of(" \t\r\n\f\v", first) - first));
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return digest;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

DownloadNames download_names(bool windows) {
  if (windows) return {"tallyhawk-uploader.exe", "tallyhawk-uploader.exe.sha256", "tallyhawk-uploader.exe.sig"};
  return {"tallyhawk-uploader-linux-x86_64", "tallyhawk-uploader-linux-x86_64.sha256",
          "tallyhawk-uploader-linux-x86_64.sig"};
}

bool record_published_version(const std::string& version) {
  auto& p = published();
  std::lock_guard lock(p.mutex);
  const bool changed = p.version != version;
  p.version = version;
  return changed;
}

std::optional<std::string> update_available() {
  auto& p = published();
  std::lock_guard lock(p.mutex);
  if (p.version && compare_versions(*p.version, kVersion) > 0) return p.version;
  return std::nullopt;
}

bool update_ready() {
  const auto available = update_available();
  if (!available) return false;
  auto& s = staged();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  return s.update && s.update->version == *available && std::filesystem::exists(s.update->path, ec);
}

std::expected<StagedUpdate, std::string> prepare_update(const std::string& version) {
  {
    auto& s = staged();
    std::lock_guard lock(s.mutex);
    std::error_code ec;
    if (s.update && s.update->version == version && std::filesystem::exists(s.update->path, ec))
      return *s.update;
  }
  if (!usable_in_file_name(version))
    return std::unexpected(std::string("the site's version cannot name a file"));
  const auto names = download_names(platform::runs_on_windows());
  const std::string base = base_address() + "/downloads/";
  auto checksum = fetch(base + names.checksum, 15s);
  if (!checksum) return std::unexpected(checksum.error());
  const auto parsed = checksum_in_file(*checksum);
  if (!parsed) return std::unexpected(std::string("the site's checksum file is not a SHA-256"));
  const std::string& expected = *parsed;
  auto signature = fetch(base + names.signature, 15s, kMaxSignatureBytes);
  if (!signature) return std::unexpected("the site publishes no signature for the build (" + signature.error() + ")");

  auto body = fetch(base + names.build, 300s, kMaxBuildBytes);
  if (!body) return std::unexpected(body.error());
  const auto digest = digest_of(*body);
  const std::string computed = text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (computed != expected)
    return std::unexpected("the downloaded exe does not match the site's checksum (" + computed + " vs " +
                           expected + ")");
  // The checksum came from the same site as the build: only the publisher's signature says whose it is.
  if (!signed_by_one_of(trusted_update_keys(), digest, *signature)) {
    log_line("update v" + version + " refused: the build is not signed with the publisher's key");
    return std::unexpected(std::string("the build is not signed with the publisher's key"));
  }

  const auto folder = data_dir() / "update";
  if (auto made = platform::create_private_directories(folder); !made) return std::unexpected(made.error());
  const std::string file_name = platform::runs_on_windows() ? "tallyhawk-uploader-" + version + ".exe"
                                                            : "tallyhawk-uploader-" + version;
  const auto path = folder / file_name;
  auto temp = path;
  temp += ".tmp-" + std::to_string(platform::process_id());
  if (auto written = platform::write_private_file(temp, *body, true); !written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return std::unexpected(written.error());
  }
  std::error_code ec;
  std::filesystem::permissions(temp,
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::replace, ec);
  if (auto moved = platform::replace_file(temp, path, true); !moved) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(moved.error());
  }
  log_line("update v" + version + " downloaded and verified (" + std::to_string(body->size()) + " bytes)");
  StagedUpdate result{version, path, computed};
  auto& s = staged();
  std::lock_guard lock(s.mutex);
  s.update = result;
  return result;
}

bool not_yet_announced(const std::string& key) {
  const auto file = data_dir() / "announced-update.txt";
  if (auto content = read_whole_file(file); content && text::trim(*content) == key) return false;
  auto written = platform::create_private_directories(data_dir());
  if (written) {
    auto temp = file;
    temp += ".tmp-" + std::to_string(platform::process_id());
    written = platform::write_private_file(temp, key, true);
    if (written) written = platform::replace_file(temp, file, true);
  }
  if (!written) log_line("could not record which update was announced: " + written.error());
  return true;
}

void check_for_update(WakeSignals& signals, UpdateWay way) {
  auto answer = fetch(base_address() + "/downloads/version.txt", 10s);
  if (!answer) return;
  const std::string version(text::trim(*answer));
  if (version.empty()) return;
  // A version is short and could name a file; anything else (a page, megabytes of text) is no
  // version at all, and is neither shown, logged nor downloaded.
  if (!usable_in_file_name(version)) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      log_line("the site's version.txt holds no version (" + std::to_string(version.size()) + " bytes) - ignored");
    return;
  }
  const bool changed = record_published_version(version);
  if (!changed || compare_versions(version, kVersion) <= 0) return;
  if (way == UpdateWay::by_package_manager) {
    log_line("update available: v" + version + " (running v" + std::string(kVersion) +
             ") - the system's package manager brings it");
    signals.post(WakeSignal::update);
    return;
  }
  log_line("update available: v" + version + " (running v" + std::string(kVersion) + ")");
  if (auto prepared = prepare_update(version); !prepared)
    log_line("could not download the update yet: " + prepared.error());
  signals.post(WakeSignal::update);
}

void run_site_update_check(Clock& clock, WakeSignals& signals, UpdateWay way) {
  for (;;) {
    check_for_update(signals, way);
    clock.sleep_for(3600s);
  }
}

std::filesystem::path previous_build_path(const std::filesystem::path& program) {
  auto old = program;
  old.replace_extension("exe.old");
  return old;
}

std::filesystem::path probe_path(const std::filesystem::path& program) {
  auto probe = program;
  probe.replace_extension("update-probe");
  return probe;
}

std::expected<void, InstallFailure> install_update(const InstallTarget& target) {
  auto fail = [](bool folder, const std::string& error) -> std::expected<void, InstallFailure> {
    log_line("update failed: " + error);
    return std::unexpected(InstallFailure{folder, error});
  };
  // Replacing a file the package manager owns would leave its database lying (and needs root,
  // which a player's copy must never use for this): that copy is updated through the system.
  if (target.package_manager) return fail(true, "the program is updated by " + *target.package_manager);
  const auto version = update_available();
  if (!version) return fail(false, "no update");
  auto prepared = prepare_update(*version);
  if (!prepared) return fail(false, prepared.error());
  const auto& exe = target.executable;
  std::error_code ec;
  if (!platform::write_private_file(probe_path(exe), "x", false)) return fail(true, "folder");
  std::filesystem::remove(probe_path(exe), ec);

  // The new build is written whole and flushed beside the program first, then renamed over it in
  // one step: a crash or power loss at any moment leaves a program that starts, old or new.
  // The bytes are read once and hashed and written from memory, so what is installed is what was
  // verified, whatever happens to the staged file meanwhile.
  const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(prepared->path, ec));
  const auto bytes = regular ? read_whole_file(prepared->path) : std::nullopt;
  if (!bytes || hex_digest(*bytes) != prepared->sha256) {
    // Dropped, so that the next attempt fetches and verifies the build afresh.
    {
      auto& s = staged();
      std::lock_guard lock(s.mutex);
      s.update.reset();
    }
    std::filesystem::remove(prepared->path, ec);
    return fail(false, bytes || !regular ? "the staged build has changed since it was verified"
                                         : "the staged build cannot be read");
  }
  auto incoming = exe;
  incoming += ".new-" + std::to_string(platform::process_id());
  auto written = platform::write_private_file(incoming, *bytes, true);
  if (written) {
    std::filesystem::permissions(incoming,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::replace, ec);
  }
  if (!written) {
    std::filesystem::remove(incoming, ec);
    return fail(false, "could not put the new exe in place: " + written.error());
  }
  const auto old = previous_build_path(exe);
  std::filesystem::remove(old, ec);
  // The previous build stays reachable under the old name while the new one takes the path: a
  // second name for the same file where the system allows it, else the file itself moves aside.
  // Windows refuses to replace (or delete) the file of a running program under any of its names,
  // so there it can only move aside.
  bool linked = false;
  if (!platform::runs_on_windows()) {
    std::filesystem::create_hard_link(exe, old, ec);
    linked = !ec;
  }
  if (!linked) {
    std::filesystem::rename(exe, old, ec);
    if (ec) {
      std::filesystem::remove(incoming, ec);
      return fail(false, "could not move the running exe aside: " + describe(ec));
    }
  }
  if (auto placed = platform::replace_file(incoming, exe, true); !placed) {
    std::filesystem::remove(incoming, ec);
    if (linked) {
      std::filesystem::remove(old, ec);
    } else {
      std::filesystem::rename(old, exe, ec);
    }
    return fail(false, "could not put the new exe in place: " + placed.error());
  }
  log_line("update installed - starting the new build");
  if (auto started = target.start(exe, {"--after-update"}); !started) {
    std::filesystem::rename(old, exe, ec);  // replaces the new build in one step
    return fail(false, "could not start the new build: " + started.error());
  }
  return {};
}

std::expected<void, InstallFailure> install_update() {
  auto exe = platform::executable_path();
  if (!exe) {
    log_line("update failed: " + exe.error());
    return std::unexpected(InstallFailure{false, exe.error()});
  }
  return install_update(InstallTarget{*exe, platform::start_program, system_package_manager()});
}

}  // namespace tallyhawk::updates
