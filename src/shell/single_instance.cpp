#include "shell/single_instance.h"

#include <algorithm>

#include "common/text.h"
#include "platform/system.h"
#include "shell/log.h"

namespace tallyhawk {

InstanceClaim claim_single_instance(platform::InstanceLock& lock, bool packaged, std::chrono::milliseconds wait,
                                    std::chrono::milliseconds give_up_after) {
  switch (lock.claim()) {
    case platform::InstanceLock::Claim::owned:
      return InstanceClaim::sole;
    case platform::InstanceLock::Claim::failed:
      log_line("could not claim the single-instance mutex - starting anyway");
      return InstanceClaim::unchecked;
    case platform::InstanceLock::Claim::held_by_other:
      break;
  }
  log_line("another uploader is already running - asking it to quit and taking over");
  lock.send_quit_request(packaged ? 2 : 1);
  // A newer copy that asks while this one waits takes over instead; a Store copy gives way to
  // another Store copy only.
  const auto overtaken = [&] {
    const auto kind = lock.quit_request();
    return kind && (!packaged || *kind == 2);
  };
  constexpr std::chrono::milliseconds kSlice{200};
  auto waited = std::chrono::milliseconds(0);
  bool told = false;
  for (;;) {
    const auto slice = told ? kSlice : std::min(kSlice, wait - waited);
    if (lock.wait(slice)) {
      log_line("the previous instance has exited");
      return InstanceClaim::sole;
    }
    if (overtaken()) {
      log_line("a newer instance has started - quitting so it can take over");
      return InstanceClaim::leave;
    }
    waited += slice;
    if (told && waited >= give_up_after) {
      // Waiting on would keep this process (and an installer that asked through it) waiting for
      // as long as that copy runs; it still uploads, so this one can go.
      log_line("the previous instance still runs after " + std::to_string(waited.count() / 1000) +
               " s - leaving it running; close it from its tray icon and start the uploader again");
      return InstanceClaim::leave;
    }
    if (!told && waited >= wait) {
      // Two copies would upload every replay twice: this one starts when that one has gone.
      log_line(
          "the previous instance did not answer (a build older than 0.2.7?) - waiting until it ends; close it "
          "from its tray icon");
      told = true;
    }
  }
}

bool should_quit_for_newer_instance(int kind, bool packaged, platform::ProcessTable& processes) {
  if (!packaged || kind == 2) {
    log_line("a newer instance has started - quitting so it can take over");
    return true;
  }
  log_line("a copy of the uploader from the site asked to take over - the Store version stays");
  close_site_copies(processes, platform::process_id());
  return false;
}

bool is_site_copy_path(std::string_view program_path) {
  std::string path(program_path);
  for (auto& c : path)
    if (c == '/') c = '\\';
  path = text::to_lower_unicode(path);
  const auto slash = path.find_last_of('\\');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return name.starts_with("tallyhawk-uploader") && name.ends_with(".exe") &&
         path.find("\\windowsapps\\") == std::string::npos;
}

void close_site_copies(platform::ProcessTable& processes, std::uint32_t own_pid) {
  auto list = processes.list();
  if (!list) {
    log_line("could not list processes");
    return;
  }
  for (const auto& p : *list) {
    if (p.pid == own_pid || p.program_path.empty() || !is_site_copy_path(p.program_path)) continue;
    const auto what = "pid " + std::to_string(p.pid) + " (" + p.program_path + ")";
    log_line(processes.terminate(p.pid, 1) ? "closed " + what : "could not close " + what);
  }
}

}  // namespace tallyhawk
