/*
 * Signs in by way of a second process: finds the library, starts this program as the helper, reads
 * its first line through LineChannel, posts the ticket to the site and saves the token from the
 * answer. The helper is released only after the site request has returned, since it cancels the
 * ticket on its way out. start_steam_sign_in claims a process-wide busy flag and gives
 * run_steam_sign_in to `spawn`; that function clears the flag and posts one signal, so an error
 * from any step leads to the browser fallback.
 */
#include "account/steam_signin.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "account/auth.h"
#include "common/read_file.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/piped_process.h"
#include "platform/steam_install.h"
#include "platform/system.h"
#include "shell/log.h"
#include "site/site_client.h"
#include "steam/steam_library.h"

namespace tallyhawk::account {

namespace {

using namespace std::chrono_literals;

constexpr auto kLineWait = 15s;
constexpr auto kExitWait = 5s;
constexpr auto kExitPoll = 50ms;
constexpr std::size_t kMaxTicketDigits = 5120;
constexpr std::size_t kBodyExcerpt = 120;

// The helper's output as lines, read on a thread of its own until the output ends or
// nobody waits for it any more.
class LineChannel {
 public:
  explicit LineChannel(platform::PipedProcess& child) : child_(child), reader_([this] { read(); }) {}
  // The reader uses child_ and the members here, so it must be joined before they go. It looks at
  // abandoned_ before each read, and each read is given a wait of 100 ms.
  ~LineChannel() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    reader_.join();
  }

  // The first line, or none when the output ended or `wait` passed without one.
  std::optional<std::string> first_line(Clock& clock, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    clock.wait_for(cv_, lock, wait, [&] { return !lines_.empty() || ended_; });
    // A line counts even when the output has ended as well, as with a helper that prints ERR and
    // exits at once. It is copied, not removed, so a second call gives the same line.
    if (lines_.empty()) return std::nullopt;
    return lines_.front();
  }

 private:
  void read() {
    // Holds an unfinished line between reads: "TICK" followed by "ET 0a" and a line feed gives one
    // line. Text still without a line feed when the output ends is dropped.
    std::string pending;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
      }
      const auto got = child_.read_output(pending, 100ms);
      std::lock_guard lock(mutex_);
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        // On Windows a text-mode stdout writes a line feed as CR LF.
        if (line.ends_with('\r')) line.pop_back();
        lines_.push_back(text::sanitize_utf8(line));
        pending.erase(0, nl + 1);
      }
      if (got == platform::PipedProcess::Read::ended) {
        ended_ = true;
      }
      cv_.notify_all();
      if (ended_) return;
    }
  }

  platform::PipedProcess& child_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool abandoned_ = false;
  std::thread reader_;  // last: starts once the members above exist
};

// Closing its input tells the helper that the ticket has been used.
void release_helper(platform::PipedProcess& child, Clock& clock) {
  // At the end of its input the helper leaves its read loop, cancels the ticket and exits. One
  // that is still running after 5 s is killed, so this wait stays bounded.
  child.close_input();
  const auto deadline = clock.now() + kExitWait;
  while (!child.exit_code()) {
    if (clock.now() >= deadline) {
      child.kill();
      return;
    }
    clock.sleep_for(kExitPoll);
  }
}

bool is_ticket_text(std::string_view t) {
  // An odd count cannot be whole bytes: "0aff" passes, "abc" does not.
  if (t.size() < 2 || t.size() > kMaxTicketDigits || t.size() % 2 != 0) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string first_characters(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < utf8.size() && n < count; ++n) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // A body cut off inside a character can push i past the end, as a lone last byte E2 does by
  // adding 3, hence the min.
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

}  // namespace

std::expected<std::string, std::string> classify_helper_line(std::string_view raw) {
  const auto line = text::trim(raw);
  if (line.starts_with("TICKET ")) {
    const auto ticket = text::trim(line.substr(7));
    if (!is_ticket_text(ticket)) return std::unexpected("the Steam helper sent a broken ticket");
    return std::string(ticket);
  }
  if (line.starts_with("ERR ")) return std::unexpected("Steam: " + std::string(line.substr(4)));
  return std::unexpected("the Steam helper said something unexpected");
}

std::expected<std::filesystem::path, std::string> find_game_steam_api() {
  const auto steam_path = platform::read_steam_install_path();
  std::error_code ec;
  if (!steam_path || steam_path->empty() || !std::filesystem::is_directory(*steam_path, ec))
    return std::unexpected("Steam's install folder is not in the registry");
  const std::filesystem::path steam_folder = utf8_path(*steam_path);
  // An unreadable list is not an error: library_folders is still given Steam's own path, with an
  // empty text.
  const auto vdf = read_whole_file(steam_folder / "steamapps" / "libraryfolders.vdf");
  for (const auto& folder : steam::library_folders(*steam_path, vdf.value_or(""))) {
    const std::filesystem::path apps = utf8_path(folder) / "steamapps";
    const auto manifest = read_whole_file(apps / ("appmanifest_" + std::string(steam::kAppId) + ".acf"));
    // No manifest here means trying the next library folder. The game's folder name below "common"
    // is taken from the manifest and not assumed.
    if (!manifest) continue;
    const auto install_dir = steam::manifest_install_dir(*manifest);
    if (!install_dir) continue;
    const auto library = apps / "common" / utf8_path(*install_dir) / platform::kSteamApiLibraryName;
    if (std::filesystem::is_regular_file(library, ec)) return library;
  }
  return std::unexpected("DoW's " + std::string(platform::kSteamApiLibraryName) +
                         " was not found in Steam's library folders");
}

SteamSignInEnv system_steam_sign_in_env(Clock& clock) {
  return SteamSignInEnv{.clock = clock, .helper_program = [] { return platform::executable_path(); }};
}

std::expected<void, std::string> steam_sign_in(const SteamSignInEnv& env) {
  Clock& clock = env.clock;
  const auto started = clock.now();
  const auto client = platform::read_steam_client_state();
  if (!client.known) return std::unexpected("Steam is not installed or has never run");
  if (client.pid == 0) return std::unexpected("Steam is not running");
  if (client.active_user == 0) return std::unexpected("Steam is running but nobody is signed in");
  const auto library = find_game_steam_api();
  if (!library) return std::unexpected(library.error());
  const auto program = env.helper_program();
  if (!program) return std::unexpected("no path to this exe: " + program.error());

  auto child = platform::start_piped_process(*program, {"--steam-ticket", library->string()});
  if (!child) return std::unexpected("could not start the Steam helper: " + child.error());

  // Stays in place when no line arrives, because the helper was too slow or ended silently.
  std::expected<std::string, std::string> ticket = std::unexpected("the Steam helper gave no answer");
  site::SiteResponse answer;
  {
    // The enclosing block ends the channel, and with it the reader thread, while the child it
    // reads from still exists.
    LineChannel lines(**child);
    if (const auto line = lines.first_line(clock, std::chrono::duration_cast<Millis>(kLineWait))) {
      ticket = classify_helper_line(*line);
    }
    // The site checks the ticket while the helper still holds it valid.
    if (ticket) answer = site::site_request("POST", "/api/app/steam-signin", {{"ticket", *ticket}});
    // Runs with or without a ticket, so the helper has exited or been told to die before the
    // result is judged.
    release_helper(**child, clock);
  }
  if (!ticket) return std::unexpected(ticket.error());
  if (answer.status != 200)
    return std::unexpected("the site answered " + std::to_string(answer.status) + ": " +
                           first_characters(answer.body, kBodyExcerpt));
  const auto token = parse_token_answer(answer.body);
  if (!token) return std::unexpected("the site's answer had no token");
  // A browser pairing still waiting is superseded by this sign-in.
  ++pairing_generation();
  if (auto saved = save_account_token(*token); !saved) return std::unexpected(saved.error());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
  log_line("signed in through the Steam client in " + std::to_string(ms) + " ms");
  return {};
}

std::atomic<bool>& steam_sign_in_busy() {
  static std::atomic<bool> busy{false};
  return busy;
}

void run_steam_sign_in(const SteamSignInEnv& env, WakeSignals& signals) {
  const auto result = steam_sign_in(env);
  // Cleared before the signal is posted, so whoever handles the signal can start a new attempt.
  steam_sign_in_busy().store(false);
  if (result) {
    signed_in_flag().store(true);
    signals.post(WakeSignal::signed_in);
  } else {
    log_line("Steam client sign-in not possible (" + result.error() + ") - using the browser");
    signals.post(WakeSignal::browser_fallback);
  }
}

bool start_steam_sign_in(const SteamSignInEnv& env, WakeSignals& signals,
                         const std::function<void(std::function<void()>)>& spawn,
                         const std::function<void(std::string_view string_key)>& show_account_status) {
  // Tests and sets in one atomic step, so two calls cannot both start an attempt.
  if (steam_sign_in_busy().exchange(true)) return false;
  if (show_account_status) show_account_status("settings.signingInSteam");
  // env is copied, but its clock and `signals` are references, so both must outlive the attempt.
  // The busy flag is cleared inside the spawned function, so `spawn` has to run it.
  spawn([env, &signals] { run_steam_sign_in(env, signals); });
  return true;
}

}  // namespace tallyhawk::account
