#include "app/application.h"

#include <algorithm>
#include <chrono>

#include "account/site_ping.h"
#include "autostart/autostart.h"
#include "i18n/native_strings.h"
#include "platform/files.h"
#include "platform/package.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "shell/paths.h"
#include "shell/single_instance.h"
#include "updates/self_update.h"
#include "upload/worker.h"

namespace tallyhawk {

namespace {
const char* yes_no(bool b) {
  return b ? "true" : "false";
}

bool has_argument(std::span<const std::string> args, std::string_view wanted) {
  return std::ranges::find(args, wanted) != args.end();
}

[[noreturn]] void fatal(const std::string& message,
                        std::source_location where = std::source_location::current()) {
  panic(message, where);
}

// A site copy leaves when the Store copy is installed; the Store copy starts with the session itself.
bool hand_over_to_store_copy(std::span<const std::string> args, Autostart& autostart) {
  if (is_packaged() || !platform::store_package_installed(kStorePackageFamily)) return false;
  log_line("the Microsoft Store version is installed - handing over to it");
  if (autostart.is_autostart_on()) {
    if (auto off = autostart.set_autostart(false); off) {
      log_line("removed this copy's autostart entry - the Store version starts with Windows itself");
    } else {
      log_line("could not remove this copy's autostart entry: " + off.error());
    }
  }
  if (!started_by_autostart(args)) {
    platform::launch_store_copy("shell:AppsFolder\\" + std::string(kStorePackageFamily) + "!" +
                                std::string(kStoreAppId));
  }
  return true;
}

void remove_leftovers(const std::filesystem::path& dir) {
  for (const char* name : {"vpn.conf", "vpn-helper.log"}) {
    std::error_code ec;
    const auto path = dir / name;
    if (!std::filesystem::exists(path, ec)) continue;
    if (std::filesystem::remove(path, ec)) {
      log_line(std::string("removed the leftover ") + name);
    } else {
      log_line(std::string("could not remove the leftover ") + name + ": " + ec.message());
    }
  }
}

void remove_previous_build(AppServices& services) {
  auto exe = services.executable_path();
  if (!exe) return;
  const auto old = updates::previous_build_path(*exe);
  std::error_code ec;
  if (!std::filesystem::exists(old, ec)) return;
  if (std::filesystem::remove(old, ec)) {
    log_line("removed the previous build left over from an update");
    return;
  }
  log_line("could not remove the previous build yet (" + ec.message() + ")");
  // The copy that handed over to this one may still hold its file for a moment after it ended
  // (Windows keeps a program's file until its process is wholly gone): a few more tries.
  (void)spawn_detached([old, &clock = services.clock] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      clock.sleep_for(std::chrono::milliseconds(500));
      std::error_code again;
      if (!std::filesystem::exists(old, again)) return;
      if (std::filesystem::remove(old, again)) {
        log_line("removed the previous build left over from an update");
        return;
      }
    }
  });
}

// Every account connected with a build before the Steam sign-in signs in afresh, once.
Config apply_fresh_sign_in(const Config& settings) {
  if (settings.fresh_signin_applied) return settings;
  bool had_token = false;
  auto saved = Config::update([&](Config& fresh) {
    // A token saved meanwhile by this build (a sign-in racing the start) is already fresh.
    if (fresh.fresh_signin_applied) return;
    had_token = fresh.connected();
    fresh.api_token.reset();
    fresh.fresh_signin_applied = true;
    fresh.signed_out_by_update = had_token;
  });
  if (!saved) {
    log_line("could not apply the one-time fresh sign-in: " + saved.error());
    return settings;
  }
  if (had_token)
    log_line("0.3.1: signed out once - every player signs in with Steam afresh after this update");
  return *saved;
}

// A save interrupted by a kill leaves its temporary file ("config.toml.tmp-{pid}[-{n}]" and the
// like) for ever; a file of a process that still runs may be another copy's save in progress.
void remove_dead_temp_files(const std::filesystem::path& data) {
  int removed = 0;
  for (const auto& dir : {data, data / "pending"}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      const auto mark = name.rfind(".tmp-");
      if (mark == std::string::npos) continue;
      const std::string rest = name.substr(mark + 5);
      const std::string pid_text = rest.substr(0, rest.find('-'));
      if (pid_text.empty() || pid_text.size() > 10 ||
          pid_text.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const auto pid = std::stoull(pid_text);
      if (pid != platform::process_id() && platform::process_alive(static_cast<std::uint32_t>(pid))) continue;
      std::error_code remove_ec;
      if (std::filesystem::is_regular_file(it->path(), remove_ec) &&
          std::filesystem::remove(it->path(), remove_ec))
        ++removed;
    }
  }
  if (removed > 0)
    log_line("removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") +
             " left by an interrupted save");
}

bool folder_missing(const std::filesystem::path& dir) {
  std::error_code ec;
  return !std::filesystem::exists(dir, ec) || ec;
}
}  // namespace

int current_language() {
  return i18n::current_language_for(Config::load().language, platform::user_locale_name());
}

int run_application(std::span<const std::string> args, AppServices& services) {
  Autostart autostart(services.autostart_entry, services.executable_path);
  FrontEnd& front_end = services.front_end;

  if (hand_over_to_store_copy(args, autostart)) return 0;

  // A start that is going to stop on its settings must not first close the copy that runs.
  if (auto problem = startup_settings_problem()) fatal("cannot set up app data directory: " + *problem);

  // Kept for the life of the process: its end is what a newer instance waits for.
  static std::unique_ptr<platform::InstanceLock> instance_lock;
  instance_lock = services.make_instance_lock();
  // The lock is this copy's from here on, so it listens at once: a copy started a moment later
  // asks it to quit while it is still starting, and the loop acts on that as soon as it runs.
  UiLoop& loop = front_end.loop();
  const InstanceClaim claim = claim_single_instance(*instance_lock, is_packaged(), services.previous_instance_wait);
  if (claim == InstanceClaim::leave) return 0;
  loop.set_quit_request_handler([&services](int kind) {
    return should_quit_for_newer_instance(kind, is_packaged(), services.processes);
  });
  if (!instance_lock->listen([&loop](int kind) { loop.post_quit_request(kind); }))
    if (const auto why = instance_lock->unreachable())
      log_line("a newer copy cannot ask this one to quit (" + *why + ") - it will wait for this one to end");

  if (auto ready = front_end.init_toolkit(); !ready)
    fatal("cannot initialise the user interface: " + ready.error());

  const auto dir = data_dir();
  if (auto made = platform::create_private_directories(dir); !made)
    fatal("cannot set up app data directory: " + made.error());
  {
    // A folder made by an older build or by hand may be open to others; it holds the token.
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  auto loaded = startup_load();
  if (!loaded) fatal("cannot set up app data directory: " + loaded.error());
  Config settings = loaded->config;
  const bool first_run = loaded->first_run;

  remove_leftovers(dir);
  remove_dead_temp_files(dir);
  remove_previous_build(services);
  {
    std::error_code ec;
    std::filesystem::remove_all(dir / "update", ec);
  }
  if (has_argument(args, "--after-update")) {
    log_line("started after updating itself to v" + std::string(kVersion));
    // The installer's entry in the list of installed programs still names the version it
    // installed; the player looks there for the version that runs.
    if (auto exe = services.executable_path(); exe && platform::record_installed_version(*exe, kVersion))
      log_line("the list of installed programs now shows v" + std::string(kVersion));
  }
  log_line("starting " + user_agent() + " - playback dir: " + settings.playback_dir.string() +
           ", api base: " + settings.api_base_url);

  if (is_packaged()) {
    autostart.remove_site_autostart();
  } else {
    autostart.repoint_autostart();
  }
  // A copy without a desktop (a server, a terminal session) leaves the login alone: the default
  // waits for the first start of the desktop program.
  if (!front_end.headless()) autostart.apply_autostart_default(first_run, settings);
  settings = apply_fresh_sign_in(settings);

  if (auto built = front_end.build_settings_window(); !built) fatal("failed to build settings window");

  if (auto started = spawn_detached([&services] { run_site_ping(services.clock); }); !started)
    fatal("cannot start the ping thread: " + started.error());
  if (!is_packaged()) {
    auto way = updates::UpdateWay::from_site;
    if (const auto manager = system_package_manager()) {
      log_line("installed by the system's package manager (" + *manager +
               ") - it updates this copy; no builds are downloaded from the site");
      way = updates::UpdateWay::by_package_manager;
    }
    if (auto started = spawn_detached(
            [&services, &loop, way] { updates::run_site_update_check(services.clock, loop, way); });
        !started)
      fatal("cannot start the update thread: " + started.error());
  }
  const bool headless = front_end.headless();
  if (auto started = spawn_detached([&loop, headless] {
        auto env = upload::default_worker_env(loop);
        env.headless = headless;
        upload::UploaderWorker worker(env);
        worker.run();
      });
      !started)
    fatal("cannot start the uploader worker: " + started.error());
  StartupFacts facts;
  facts.first_run = first_run;
  facts.new_version = settings.last_seen_version != kVersion;
  facts.started_by_autostart = started_by_autostart(args);
  facts.replay_folder_missing = folder_missing(settings.playback_dir);
  facts.connected = settings.connected();
  if (facts.opens_window()) {
    log_line(std::string("showing Settings instead of starting hidden in the tray (first run: ") +
             yes_no(facts.first_run) + ", new version: " + yes_no(facts.new_version) +
             ", started by autostart: " + yes_no(facts.started_by_autostart) + ", replay folder missing: " +
             yes_no(facts.replay_folder_missing) + ", connected: " + yes_no(facts.connected) + ")");
    front_end.open_app();
    if (auto saved = Config::update([](Config& fresh) { fresh.last_seen_version = std::string(kVersion); });
        !saved)
      log_line("failed to record the running version: " + saved.error());
  }

  if (auto tray = front_end.create_tray(current_language()); !tray) fatal("failed to create tray icon");

  loop.run();
  front_end.tear_down();
  return 0;
}

}  // namespace tallyhawk
