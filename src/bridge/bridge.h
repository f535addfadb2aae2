#pragma once
// The bridge between the main window's page and the program: commands the page posts, the replies
// and events the program sends back as small scripts, and the queue that carries them to the
// interface thread. No window toolkit here: what needs the desktop comes in through the context.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/wake_signal.h"

namespace tallyhawk {
class Autostart;
}

namespace tallyhawk::bridge {

struct BridgeContext {
  // Posts `reply` after every queued reply, and `sign_in_request` for the page's sign-in button.
  WakeSignals& signals;
  Autostart& autostart;
  // Modal folder picker on the interface thread; none when cancelled or when it failed.
  std::function<std::optional<std::filesystem::path>(const std::string& title,
                                                     const std::optional<std::filesystem::path>& start)>
      pick_folder;
  // The file manager on a folder, and on a folder with one file selected.
  std::function<void(const std::filesystem::path& folder)> open_folder;
  std::function<void(const std::filesystem::path& file)> show_file;
  // The user's browser. Only ever handed https addresses (see open_external_link).
  std::function<void(const std::string& url)> open_in_browser;
  // Runs a command's site or disk work off the interface thread; empty: a detached thread.
  std::function<void(std::function<void()>)> spawn;
};

// Interface thread: runs one text the page posted. Text that is not JSON is dropped without a
// word; anything else gets exactly one reply, now or from the command's own thread.
void dispatch_bridge_message(std::string_view text, BridgeContext& ctx);

// Any thread: queues a reply for the page and wakes the interface thread with `reply`.
void post_reply(WakeSignals& signals, std::uint64_t id, std::uint16_t status, std::string body);

using WindowOpen = std::function<bool()>;
// Runs a script in the page without waiting for it; a failure is the front end's to log, as
// "main window: script failed: {error}".
using RunScript = std::function<void(const std::string& script)>;

// Interface thread: queues an event ("state", "signInBrowser", "signedIn") and drains at once.
void send_event(std::string_view name, const WindowOpen& window_open, const RunScript& run_script);

// Interface thread, on `reply` and from send_event: takes everything queued. With no window open
// it is dropped (a reply for a page that is gone); otherwise each item's script runs in order.
void drain_page_queue(const WindowOpen& window_open, const RunScript& run_script);

// Opens https addresses with `open`; anything else is only logged, by its scheme. Every address
// that comes from the page (links, new windows, openSite) goes through here.
void open_external_link(const std::string& url, const std::function<void(const std::string&)>& open);

// The scripts that deliver a reply and an event.
std::string reply_script(std::uint64_t id, std::uint16_t status, std::string_view body);
std::string event_script(std::string_view name);
// `text` as a JavaScript string literal (a JSON string that is also safe as script source).
std::string js_string_literal(std::string_view text);

}  // namespace tallyhawk::bridge
