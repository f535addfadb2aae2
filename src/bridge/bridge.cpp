/*
 * Takes each text the page posts, picks a command by its "cmd" member and answers under the "id"
 * it came with. Quick commands finish on the interface thread, while requests to the site,
 * downloads, reports, log previews and update installs run on a thread of their own. Both ways end
 * in post_reply, which puts the answer in one process-wide queue and wakes the interface thread;
 * drain_page_queue then empties that queue and runs each item as a script in the page. Events use
 * the same queue, so they keep their place among the replies.
 */
#include "bridge/bridge.h"

#include "updates/self_update.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "account/auth.h"
#include "account/downloads.h"
#include "account/report.h"
#include "autostart/autostart.h"
#include "bridge/api_rules.h"
#include "bridge/snapshot.h"
#include "common/utf8_path.h"
#include "i18n/native_strings.h"
#include "platform/package.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/panic.h"
#include "shell/paths.h"
#include "site/site_client.h"
#include "ui/settings_view.h"

namespace tallyhawk::bridge {

namespace {

using nlohmann::json;

constexpr std::size_t kPageLogCharacters = 500;

// The id stays 0 while a worker builds its item, since reply_from_thread posts under the id it
// captured. Status 0 means that no answer came at all.
struct ReplyItem {
  std::uint64_t id = 0;
  std::uint16_t status = 0;
  std::string body;
};
struct EventItem {
  std::string name;
};
using PageItem = std::variant<ReplyItem, EventItem>;

// `mutex` guards `items`, which command threads add to and the interface thread takes from. Items
// leave in the order in which their senders got the lock.
struct PageQueue {
  std::mutex mutex;
  std::vector<PageItem> items;
};

PageQueue& page_queue() {
  // Never destroyed: a command's thread may still post its reply while the process ends.
  static auto* queue = new PageQueue;
  return *queue;
}

void append(PageItem item) {
  auto& queue = page_queue();
  std::lock_guard lock(queue.mutex);
  queue.items.push_back(std::move(item));
}

// Bodies the program makes are compact; text that is not UTF-8 (a folder name) cannot stop them.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string message_body(std::string_view message) {
  return compact(json{{"message", message}});
}

// A non-negative integer member; 0 when it is missing or anything else.
std::uint64_t unsigned_member(const json& message, const char* name) {
  // find also gives end() for JSON that is not an object, so a message such as 5 or [1] passes
  // through these helpers as one without members.
  const auto it = message.find(name);
  // The parser marks 7 as unsigned but -1 as signed and 7.0 as floating point, so the last two
  // give 0.
  if (it == message.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

// The fallback also replaces a member of another type, but an empty string that is present is
// kept.
std::string text_member(const json& message, const char* name, std::string_view fallback = {}) {
  const auto it = message.find(name);
  if (it == message.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// The type is tested first because get<bool> throws on anything else; 1 and "true" therefore count
// as false.
bool true_member(const json& message, const char* name) {
  const auto it = message.find(name);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference into `message`, or to a null kept for the whole run, so it must not outlive
// `message`. The type is not checked here: the caller may get a value that is not an object.
const json& object_member(const json& message, const char* name) {
  static const json none;
  const auto it = message.find(name);
  return it == message.end() ? none : *it;
}

// Runs `work` off the interface thread and replies with what it gives; a thread that cannot be
// started answers at once with `failed`, so the page is never left waiting.
void reply_from_thread(BridgeContext& ctx, std::uint64_t id, std::function<ReplyItem()> work,
                       std::function<ReplyItem(const std::string& error)> failed) {
  WakeSignals& signals = ctx.signals;
  // Captures the signals and the id but not the context, and owns `work`, so the thread needs
  // nothing from this call's stack. The signals must outlive the thread.
  auto body = [&signals, id, work = std::move(work)] {
    ReplyItem reply = work();
    post_reply(signals, id, reply.status, std::move(reply.body));
  };
  // ctx.spawn gives no result to check, so `failed` is used only with the detached thread below.
  if (ctx.spawn) {
    ctx.spawn(std::move(body));
    return;
  }
  if (auto started = spawn_detached(std::move(body)); !started) {
    ReplyItem reply = failed(started.error());
    post_reply(signals, id, reply.status, std::move(reply.body));
  }
}

// Status 0 cannot be mistaken for an HTTP status, so the page can tell "never answered" from a
// refusal by the site.
ReplyItem no_answer(const std::string& error) {
  return {0, 0, site::transport_failure_body(error)};
}

// Commands that change a setting answer with the whole state, read back after the change, so the
// page shows what really holds even when saving failed.
void reply_snapshot(BridgeContext& ctx, std::uint64_t id) {
  post_reply(ctx.signals, id, 200, compact(state_snapshot(ctx.autostart)));
}

// The method and path are checked before the form is read or a thread started, and a refusal is a
// 400 made here without asking the site. Otherwise the site's status and body go to the page as
// they came.
void run_api(const json& message, std::uint64_t id, BridgeContext& ctx) {
  std::string method = text_member(message, "method", "GET");
  std::string path = text_member(message, "path");
  if (!api_request_allowed(method, path)) {
    post_reply(ctx.signals, id, 400, message_body("not allowed"));
    return;
  }
  // The form becomes pairs of its own now, because `message` belongs to the caller and may be gone
  // when the thread runs.
  site::FormFields pairs = api_form_pairs(object_member(message, "form"));
  reply_from_thread(
      ctx, id,
      [method = std::move(method), path = std::move(path), pairs = std::move(pairs)] {
        auto answer = site::site_request(method, path, pairs);
        return ReplyItem{0, answer.status, std::move(answer.body)};
      },
      no_answer);
}

// The tray and the settings window show a change made in the page at once, as they do one made in
// the settings window, rather than at their next refresh.
void settings_changed(BridgeContext& ctx) {
  ctx.signals.post(WakeSignal::status);
}

// An unknown code saves nothing, but the page still gets its reply, with the language that stays
// in force.
void run_set_language(const json& message, std::uint64_t id, BridgeContext& ctx) {
  const std::string lang = text_member(message, "lang");
  if (i18n::language_from_code(lang) != i18n::kUnknownLanguage) {
    if (auto saved = Config::update([&](Config& c) { c.language = lang; }); !saved)
      log_line("failed to save language: " + saved.error());
    else
      settings_changed(ctx);
  }
  reply_snapshot(ctx, id);
}

// A missing "on", or one that is not a boolean, counts as off.
void run_set_autostart(const json& message, std::uint64_t id, BridgeContext& ctx) {
  if (auto changed = ctx.autostart.set_autostart(true_member(message, "on")); !changed)
    log_line("failed to update autostart: " + changed.error());
  settings_changed(ctx);
  reply_snapshot(ctx, id);
}

// The picker is modal, so the reply waits until the player has chosen or cancelled. Cancelling
// leaves the settings alone and still answers with the state.
void run_pick_folder(std::uint64_t id, BridgeContext& ctx) {
  const Config config = Config::load();
  const int language = i18n::current_language_for(config.language, platform::user_locale_name());
  const std::string title(i18n::text(i18n::Key::kSettingsFolderDialogTitle, language));
  const auto start = ui::nearest_existing_folder(config.playback_dir);
  const auto chosen = ctx.pick_folder ? ctx.pick_folder(title, start) : std::nullopt;
  if (chosen) {
    // Sets the one field inside the update instead of saving `config`, which was read before the
    // picker opened and may be out of date by now.
    if (auto saved = Config::update([&](Config& c) { c.playback_dir = *chosen; }); !saved)
      log_line("failed to save playback dir: " + saved.error());
    else
      settings_changed(ctx);
  }
  reply_snapshot(ctx, id);
}

void run_open_folder(std::uint64_t id, BridgeContext& ctx) {
  const auto folder = Config::load().playback_dir;
  std::error_code ec;
  // With an error code, a folder that cannot be examined counts as missing instead of throwing.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    // The page tells the player, and offers to choose the folder.
    log_line("replay folder does not exist: " + folder.string());
    post_reply(ctx.signals, id, 404, message_body("folder"));
    return;
  }
  if (ctx.open_folder) ctx.open_folder(folder);
  post_reply(ctx.signals, id, 200, "{}");
}

void run_open_config_folder(std::uint64_t id, BridgeContext& ctx) {
  const auto folder = config_folder_to_open(data_dir(), platform::package_family_name(),
                                            platform::roaming_app_data_dir(), platform::local_app_data_dir());
  if (ctx.open_folder) ctx.open_folder(folder);
  post_reply(ctx.signals, id, 200, "{}");
}

// The address is built from the page's path and the configured base, and must still pass the https
// test. The 200 says that the command was handled, not that a browser opened.
void run_open_site(const json& message, std::uint64_t id, BridgeContext& ctx) {
  const std::string path = text_member(message, "path", "/");
  const std::string address = site_link_address(path, Config::load().api_base_url);
  open_external_link(address, [&](const std::string& url) {
    if (ctx.open_in_browser) ctx.open_in_browser(url);
  });
  post_reply(ctx.signals, id, 200, "{}");
}

// Both outcomes go through download_answer, so a thread that could not start reaches the page in
// the same form as a failed download. A missing "replay" is passed on as 0.
void run_download_replay(const json& message, std::uint64_t id, BridgeContext& ctx) {
  const std::uint64_t replay = unsigned_member(message, "replay");
  reply_from_thread(
      ctx, id,
      [replay] {
        auto answer = account::download_answer(account::download_replay(replay));
        return ReplyItem{0, answer.status, std::move(answer.body)};
      },
      [](const std::string& error) {
        auto answer = account::download_answer(std::unexpected(error));
        return ReplyItem{0, answer.status, std::move(answer.body)};
      });
}

void run_report(const json& message, std::uint64_t id, BridgeContext& ctx) {
  // Built here, before the thread, so the log tail is the one of the moment the player sent it.
  site::FormFields form =
      account::problem_report_form(text_member(message, "message"), true_member(message, "attachLog"));
  reply_from_thread(
      ctx, id,
      [form = std::move(form)] {
        auto answer = account::post_problem_report(form);
        return ReplyItem{0, answer.status, std::move(answer.body)};
      },
      no_answer);
}

// What a report with the log would send, for the player to read before it goes: the log holds
// local paths and names.
void run_report_preview(std::uint64_t id, BridgeContext& ctx) {
  // The log is read on the thread at the time of the preview, so a report sent later may hold
  // newer lines.
  reply_from_thread(
      ctx, id, [] { return ReplyItem{0, 200, compact(json{{"log", read_log_tail()}})}; }, no_answer);
}

void run_show_file(const json& message, std::uint64_t id, BridgeContext& ctx) {
  const std::string name = text_member(message, "name");
  // The name is checked before it is joined to the folder: joining an absolute path would replace
  // the folder altogether.
  if (show_file_name_allowed(name)) {
    const auto file = Config::load().playback_dir / utf8_path(name);
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // An empty name would mean the folder itself. Both file tests use the one status read above,
    // and the page gets 200 whether or not a file is shown.
    if (!name.empty() && !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status) &&
        ctx.show_file)
      ctx.show_file(file);
  }
  post_reply(ctx.signals, id, 200, "{}");
}

// A failure is a 409 whose message is "folder" when the error has that mark and "download"
// otherwise, which includes a thread that could not start.
void run_install_update(std::uint64_t id, BridgeContext& ctx) {
  reply_from_thread(
      ctx, id,
      [] {
        // On success the new build is running and about to ask this copy to hand over.
        if (auto installed = updates::install_update(); !installed)
          return ReplyItem{0, 409, message_body(installed.error().folder ? "folder" : "download")};
        return ReplyItem{0, 200, "{}"};
      },
      [](const std::string&) {
        return ReplyItem{0, 409, message_body("download")};
      });
}

void run_sign_in(std::uint64_t id, BridgeContext& ctx) {
  // The sign-in starts on the interface thread once this handler has returned, not inside it.
  WakeSignals& signals = ctx.signals;
  auto request = [&signals] { signals.post(WakeSignal::sign_in_request); };
  if (ctx.spawn) {
    ctx.spawn(request);
  } else if (!spawn_detached(request)) {
    // Without a thread the signal is posted from here, so the player's click is not lost.
    request();
  }
  post_reply(ctx.signals, id, 200, "{}");
}

// The result can be dropped because the snapshot's "account" tells the page whether it is still
// signed in.
void run_sign_out(std::uint64_t id, BridgeContext& ctx) {
  // Logs "signed out from the main window", or the failure.
  (void)account::sign_out("the main window");
  reply_snapshot(ctx, id);
}

}  // namespace

// The JSON form already escapes quotes, backslashes and control characters and replaces bytes that
// are not UTF-8; only the two line separators are left to handle.
std::string js_string_literal(std::string_view text) {
  std::string literal = compact(json(text));
  // JSON allows U+2028 and U+2029 raw inside strings; older script engines end a line there.
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // Each separator is three bytes in UTF-8. Found at i = 4, it is written as six characters, i
    // becomes 6, and the loop's own step goes on at 7.
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += literal[i];
    }
  }
  return out;
}

// The body goes over as a string, not as an object: id 7, status 200 and body {"a":1} give
// window.__reply(7,200,"{\"a\":1}").
std::string reply_script(std::uint64_t id, std::uint16_t status, std::string_view body) {
  return "window.__reply(" + std::to_string(id) + "," + std::to_string(status) + "," +
         js_string_literal(body) + ")";
}

std::string event_script(std::string_view name) {
  return "window.__event(" + js_string_literal(name) + ")";
}

// Queue first, then signal: the other way round, the interface thread could wake to an empty queue
// and leave the reply lying until the next signal.
void post_reply(WakeSignals& signals, std::uint64_t id, std::uint16_t status, std::string body) {
  append(ReplyItem{id, status, std::move(body)});
  signals.post(WakeSignal::reply);
}

// The event goes in behind replies already waiting, and these are delivered with it. No signal is
// needed, as this is the interface thread.
void send_event(std::string_view name, const WindowOpen& window_open, const RunScript& run_script) {
  append(EventItem{std::string(name)});
  drain_page_queue(window_open, run_script);
}

void drain_page_queue(const WindowOpen& window_open, const RunScript& run_script) {
  std::vector<PageItem> items;
  {
    auto& queue = page_queue();
    std::lock_guard lock(queue.mutex);
    // Takes the whole queue in one step and lets go of the lock before any script runs, so threads
    // can go on posting and a callback that posts cannot deadlock. What arrives meanwhile waits
    // for the next drain.
    items.swap(queue.items);
  }
  // The items have already left the queue here, so without a window they are gone for good and
  // cannot reach a page opened later.
  if (items.empty() || !window_open || !window_open() || !run_script) return;
  for (const auto& item : items) {
    if (const auto* reply = std::get_if<ReplyItem>(&item)) {
      run_script(reply_script(reply->id, reply->status, reply->body));
    } else {
      run_script(event_script(std::get<EventItem>(item).name));
    }
  }
}

void open_external_link(const std::string& url, const std::function<void(const std::string&)>& open) {
  // The prefix must match exactly, in lower case. An address that fails never reaches `open`.
  if (!url.starts_with("https://")) {
    log_line("ignored a link that is not https (" + one_line(link_scheme(url)) + ")");
    return;
  }
  if (open) open(url);
}

void dispatch_bridge_message(std::string_view text, BridgeContext& ctx) {
  // Parsing with exceptions off gives a discarded value for bad text. Valid JSON without a usable
  // id is still run, and answered under id 0.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return;
  const std::uint64_t id = unsigned_member(message, "id");
  const std::string cmd = text_member(message, "cmd");

  if (cmd == "api") return run_api(message, id, ctx);
  if (cmd == "state") return reply_snapshot(ctx, id);
  // The text is cut to 500 characters before it is made one line, so a long message from the page
  // cannot fill the log.
  if (cmd == "log") {
    log_line("main window page: " +
             one_line(first_characters(text_member(message, "text"), kPageLogCharacters)));
    return post_reply(ctx.signals, id, 200, "{}");
  }
  if (cmd == "setLanguage") return run_set_language(message, id, ctx);
  if (cmd == "setAutostart") return run_set_autostart(message, id, ctx);
  if (cmd == "pickFolder") return run_pick_folder(id, ctx);
  if (cmd == "openFolder") return run_open_folder(id, ctx);
  if (cmd == "openConfigFolder") return run_open_config_folder(id, ctx);
  if (cmd == "installUpdate") return run_install_update(id, ctx);
  // openStore and storeInstall belong to the Store copy, which this build never is: the page
  // hears what it hears for any command the program does not know.
  if (cmd == "openSite") return run_open_site(message, id, ctx);
  if (cmd == "downloadReplay") return run_download_replay(message, id, ctx);
  if (cmd == "report") return run_report(message, id, ctx);
  if (cmd == "reportPreview") return run_report_preview(id, ctx);
  if (cmd == "showFile") return run_show_file(message, id, ctx);
  if (cmd == "signIn") return run_sign_in(id, ctx);
  if (cmd == "signOut") return run_sign_out(id, ctx);
  // Each branch above returns, so this is reached only when no command matched.
  post_reply(ctx.signals, id, 400, message_body("unknown command"));
}

}  // namespace tallyhawk::bridge
