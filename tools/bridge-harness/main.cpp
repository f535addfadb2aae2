// The main window's bridge without a window: page messages in as JSON lines on standard input,
// the scripts the program would run in the page out as lines on standard output. Browser tests
// put it behind the web app in headless Chromium; the data directory and the site are the ones
// the program itself would use ($XDG_CONFIG_HOME/TallyhawkUploader, its config.toml's site).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "autostart/autostart.h"
#include "bridge/bridge.h"
#include "platform/autostart_entry.h"
#include "platform/system.h"
#include "shell/panic.h"

namespace {

using namespace tallyhawk;

struct EndOfInput {};
using Event = std::variant<std::string, WakeSignal, EndOfInput>;

// The interface thread of the harness: lines from the page and wake-up signals, in arrival order.
class HarnessLoop final : public WakeSignals {
 public:
  void post(WakeSignal signal) override { push(signal); }
  void push(Event e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_one();
  }
  std::optional<Event> next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [&] { return !events_.empty(); })) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

void note(const std::string& what) {
  std::cerr << "bridge-harness: " << what << std::endl;
}

}  // namespace

int main() {
  install_panic_handler();
  std::ios::sync_with_stdio(false);
  // The reader thread reads standard input while the loop writes the scripts; tied to the output,
  // each read would flush the output buffer from that thread in the middle of a write.
  std::cin.tie(nullptr);

  HarnessLoop loop;
  Autostart autostart(platform::system_autostart_entry(), [] { return platform::executable_path(); });
  std::optional<std::filesystem::path> next_pick;
  bridge::BridgeContext ctx{
      .signals = loop,
      .autostart = autostart,
      .pick_folder =
          [&](const std::string& title, const std::optional<std::filesystem::path>& start) {
            note("folder picker \"" + title + "\" starting at " + (start ? start->string() : "(none)") +
                 ": " + (next_pick ? next_pick->string() : "cancelled"));
            return std::exchange(next_pick, std::nullopt);
          },
      .open_folder = [](const std::filesystem::path& p) { note("open folder " + p.string()); },
      .show_file = [](const std::filesystem::path& p) { note("show file " + p.string()); },
      .open_in_browser = [](const std::string& url) { note("open in browser " + url); },
      .spawn = {},
  };

  std::size_t replies_owed = 0;
  std::size_t replies_sent = 0;
  const bridge::WindowOpen window_open = [] { return true; };
  const bridge::RunScript run_script = [&](const std::string& script) {
    if (script.starts_with("window.__reply(")) ++replies_sent;
    std::cout << script << '\n' << std::flush;
  };

  std::thread reader([&loop] {
    std::string line;
    while (std::getline(std::cin, line)) loop.push(line);
    loop.push(EndOfInput{});
  });
  reader.detach();

  std::optional<std::chrono::steady_clock::time_point> input_ended;
  constexpr auto kLastReplies = std::chrono::seconds(60);
  for (;;) {
    if (input_ended &&
        (replies_sent >= replies_owed || std::chrono::steady_clock::now() - *input_ended > kLastReplies))
      break;
    auto event = loop.next(std::chrono::milliseconds(200));
    if (!event) continue;
    if (std::holds_alternative<EndOfInput>(*event)) {
      input_ended = std::chrono::steady_clock::now();
    } else if (const auto* signal = std::get_if<WakeSignal>(&*event)) {
      if (*signal == WakeSignal::reply) {
        bridge::drain_page_queue(window_open, run_script);
      } else if (*signal == WakeSignal::sign_in_request) {
        note("sign-in requested (not started here)");
      }
    } else {
      const auto& line = std::get<std::string>(*event);
      if (line.starts_with("!event ")) {
        bridge::send_event(line.substr(7), window_open, run_script);
      } else if (line.starts_with("!pick ")) {
        next_pick = std::filesystem::path(line.substr(6));
      } else {
        if (nlohmann::json::accept(line)) ++replies_owed;
        bridge::dispatch_bridge_message(line, ctx);
      }
    }
  }
  return replies_sent >= replies_owed ? 0 : 1;
}
