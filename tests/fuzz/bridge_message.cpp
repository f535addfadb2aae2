// Messages from the main window's page: any text is dropped or answered exactly once, and every
// answer reaches the page as a script whose string is the body, unchanged.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "autostart/autostart.h"
#include "bridge/api_rules.h"
#include "bridge/bridge.h"
#include "common/wake_signal.h"
#include "fuzz_check.h"
#include "platform/autostart_entry.h"
#include "shell/paths.h"

namespace {
using namespace tallyhawk;

class NoSignals final : public WakeSignals {
 public:
  void post(WakeSignal) override {}
};

class MemoryEntry final : public platform::AutostartEntry {
 public:
  std::optional<std::string> read_command() override { return command; }
  std::expected<void, std::string> write(const std::filesystem::path& program, const std::string& argument) override {
    command = "\"" + program.string() + "\" " + argument;
    return {};
  }
  void remove() override { command.reset(); }
  bool has_disabled_mark() override { return false; }
  void remove_disabled_mark() override {}
  std::optional<std::string> command;
};

// The reply scripts are "window.__reply(ID,STATUS,LITERAL)": the literal must read back as the body.
void check_script(const std::string& script) {
  const std::string_view head = "window.__reply(";
  FUZZ_CHECK(script.starts_with(head) && script.ends_with(")"));
  const auto first_comma = script.find(',');
  const auto second_comma = script.find(',', first_comma + 1);
  FUZZ_CHECK(second_comma != std::string::npos);
  const auto literal = script.substr(second_comma + 1, script.size() - second_comma - 2);
  FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string::npos && literal.find("\xE2\x80\xA9") == std::string::npos);
  FUZZ_CHECK(literal.find('\n') == std::string::npos);
  const auto parsed = nlohmann::json::parse(literal, nullptr, false);
  FUZZ_CHECK(parsed.is_string());
}

std::filesystem::path& data_folder() {
  static std::filesystem::path folder;
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tallyhawk-fuzz-bridge.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  data_folder() = pattern;
  static ScopedDataDir scoped(data_folder());
  // Never removed while the fuzzer runs; small, under /tmp.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NoSignals signals;
  static MemoryEntry entry;
  static Autostart autostart(entry, [] { return std::expected<std::filesystem::path, std::string>("/opt/th/th"); }, false);
  int spawned = 0;
  std::vector<std::string> urls;
  bridge::BridgeContext ctx{
      .signals = signals,
      .autostart = autostart,
      .pick_folder = [](const std::string&, const std::optional<std::filesystem::path>&) {
        return std::optional<std::filesystem::path>();
      },
      .open_folder = [](const std::filesystem::path&) {},
      .show_file = [](const std::filesystem::path&) {},
      .open_in_browser = [&](const std::string& url) { urls.push_back(url); },
      // The site and the disk are not the page's to reach here: the work is counted, not run.
      .spawn = [&](std::function<void()>) { ++spawned; },
  };
  // The page's log lines pile up in the data folder; a fuzzing run sends millions.
  static int runs = 0;
  if (++runs % 10000 == 0) std::filesystem::remove(data_folder() / "uploader.log");
  const auto text = fuzz_text(data, size);
  bridge::dispatch_bridge_message(text, ctx);
  std::vector<std::string> scripts;
  bridge::drain_page_queue([] { return true; }, [&](const std::string& s) { scripts.push_back(s); });
  for (const auto& script : scripts) check_script(script);
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    FUZZ_CHECK(scripts.empty() && spawned == 0);
  } else {
    FUZZ_CHECK(scripts.size() + spawned == 1);
  }
  for (const auto& url : urls) FUZZ_CHECK(url.starts_with("https://"));
  return 0;
}
