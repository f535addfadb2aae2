/*
 * Loads the game's Steamworks library in a process of its own, asks the running Steam client for a
 * web-API ticket and passes it to the parent over stdout as one line of hex. The order matters:
 * environment variables, library, function addresses, init, manual dispatch, then the ticket
 * request, whose outcome arrives as a callback. dispatch_pass polls for that callback and goes on
 * running until stdin ends. A detached guard thread bounds the whole run, since a call into the
 * library could hang.
 */
#include "account/steam_helper.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "account/steamworks_flat.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/shared_library.h"
#include "platform/steam_install.h"
#include "platform/system.h"
#include "steam/steam_library.h"

namespace tallyhawk::account {

namespace {

using namespace std::chrono_literals;
namespace sw = steamworks;

constexpr std::string_view kWebApiIdentity = "tallyhawk";
// Counts from before the library is loaded and includes the time the ticket is held, so the parent
// has to be done with the ticket before these 60 seconds are up.
constexpr auto kGuard = 60s;
// Shorter than the 15 s the parent waits for a line, so that a slow Steam is normally reported as
// an ERR line and not as silence.
constexpr auto kTicketWait = 12s;
constexpr auto kTicketPoll = 30ms;
constexpr auto kKeepAlivePoll = 100ms;

struct Api {
  sw::InitFlatFn init;
  sw::ShutdownFn shutdown;
  sw::GetHSteamPipeFn pipe;
  sw::ManualDispatchInitFn dispatch_init;
  sw::ManualDispatchRunFrameFn run_frame;
  sw::ManualDispatchGetNextCallbackFn next_callback;
  sw::ManualDispatchFreeLastCallbackFn free_callback;
  sw::SteamUserFn user;
  sw::BLoggedOnFn logged_on;
  sw::GetAuthTicketForWebApiFn get_ticket;
  sw::CancelAuthTicketFn cancel_ticket;
};

template <typename Fn>
bool resolve(const platform::SharedLibrary& library, const char* name, Fn& out, std::string& missing) {
  if (!missing.empty()) return false;
  void* address = library.function(name);
  if (address == nullptr) {
    missing = name;
    return false;
  }
  static_assert(sizeof(Fn) == sizeof(void*));
  // Copying the bytes turns an object pointer into a function pointer without a direct cast, which
  // C++ supports only conditionally.
  std::memcpy(&out, &address, sizeof out);
  return true;
}

std::optional<std::string> resolve_all(const platform::SharedLibrary& library, Api& api) {
  std::string missing;
  resolve(library, "SteamAPI_InitFlat", api.init, missing);
  resolve(library, "SteamAPI_Shutdown", api.shutdown, missing);
  resolve(library, "SteamAPI_GetHSteamPipe", api.pipe, missing);
  resolve(library, "SteamAPI_ManualDispatch_Init", api.dispatch_init, missing);
  resolve(library, "SteamAPI_ManualDispatch_RunFrame", api.run_frame, missing);
  resolve(library, "SteamAPI_ManualDispatch_GetNextCallback", api.next_callback, missing);
  resolve(library, "SteamAPI_ManualDispatch_FreeLastCallback", api.free_callback, missing);
  resolve(library, "SteamAPI_SteamUser_v023", api.user, missing);
  resolve(library, "SteamAPI_ISteamUser_BLoggedOn", api.logged_on, missing);
  resolve(library, "SteamAPI_ISteamUser_GetAuthTicketForWebApi", api.get_ticket, missing);
  resolve(library, "SteamAPI_ISteamUser_CancelAuthTicket", api.cancel_ticket, missing);
  if (missing.empty()) return std::nullopt;
  return missing;
}

void write_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  // A piped stdout is normally fully buffered, so without the flush the line could stay here while
  // the helper waits for the parent.
  std::fflush(stdout);
}

int fail(std::string_view message) {
  write_line("ERR " + helper_error_text(message));
  return kHelperErrorExit;
}

std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct PassResult {
  bool ok = false;
  std::string ticket_or_error;
};

// Runs one frame and drains every callback; the first one for our ticket decides.
std::optional<PassResult> dispatch_pass(const Api& api, sw::HSteamPipe pipe, sw::HAuthTicket handle) {
  api.run_frame(pipe);
  std::optional<PassResult> result;
  sw::CallbackMsg message{};
  while (api.next_callback(pipe, &message)) {
    // The size check comes before the reads. The handle is at byte 0, the result at 4, the length
    // at 8 and the ticket from 12 on.
    if (!result && message.callback_id == sw::kWebApiTicketCallback && message.param != nullptr &&
        message.param_size >= sw::kWebApiTicketHeaderBytes && read_u32(message.param) == handle) {
      const auto code = static_cast<std::int32_t>(read_u32(message.param + 4));
      // The stated length must fit the bytes delivered: a length of 240 needs a param_size of at
      // least 252. The sum is done in 64 bits, so it cannot wrap.
      const std::uint32_t length = read_u32(message.param + 8);
      if (code != sw::kResultOk) {
        result = PassResult{false, "Steam refused the ticket (EResult " + std::to_string(code) + ")"};
      } else if (length == 0 || length > sw::kMaxTicketBytes ||
                 static_cast<std::uint64_t>(message.param_size) <
                     sw::kWebApiTicketHeaderBytes + std::uint64_t{length}) {
        result = PassResult{false, "ticket of impossible length " + std::to_string(length)};
      } else {
        result = PassResult{
            true,
            std::string(reinterpret_cast<const char*>(message.param + sw::kWebApiTicketHeaderBytes), length)};
      }
    }
    // A fetched callback has to be freed before the next one is fetched. Its param must not be
    // used after that, which is why the ticket is copied into a string above.
    api.free_callback(pipe);
    message = {};
  }
  return result;
}

}  // namespace

std::string helper_error_text(std::string_view message) {
  const std::string valid = text::sanitize_utf8(message);
  std::string out;
  size_t characters = 0;
  // Relies on sanitize_utf8 returning valid UTF-8: the lead byte then gives the length, and
  // valid[i + 1] exists. The limit counts characters, so 300 of them can take up to 1200 bytes.
  for (size_t i = 0; i < valid.size() && characters < 300; ++characters) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Covers the ASCII controls, DEL, and U+0080 to U+009F, which are encoded as C2 80 to C2 9F.
    // Turning a line feed into a space keeps the message on the one line the parent reads.
    const bool control = (len == 1 && (lead < 0x20 || lead == 0x7F)) ||
                         (len == 2 && lead == 0xC2 && static_cast<unsigned char>(valid[i + 1]) <= 0x9F);
    if (control) {
      out += ' ';
    } else {
      out.append(valid, i, len);
    }
    i += len;
  }
  return out;
}

int run_steam_helper(const std::vector<std::string>& args, Clock& clock) {
  if (args.size() < 2) return fail("no DLL path given");
  const std::filesystem::path library_path = utf8_path(args[1]);
  std::error_code ec;
  if (!text::iequals_ascii(library_path.filename().string(), platform::kSteamApiLibraryName) ||
      !std::filesystem::is_regular_file(library_path, ec))
    return fail("not a " + std::string(platform::kSteamApiLibraryName));

  // Whatever the library does, this run ends within the guard's time.
  std::thread([&clock] {
    clock.sleep_for(std::chrono::duration_cast<Millis>(kGuard));
    std::fflush(stdout);
    platform::end_process(kHelperGuardExit);
  }).detach();

  // Steam's init learns from these variables which app is asking, so they have to be set before it
  // runs.
  platform::set_environment_variable("SteamAppId", std::string(steam::kAppId));
  platform::set_environment_variable("SteamGameId", std::string(steam::kAppId));
  auto library = platform::load_shared_library(library_path);
  if (!library) return fail("could not load " + std::string(platform::kSteamApiLibraryName));
  Api api{};
  if (auto missing = resolve_all(**library, api)) return fail(*missing + " is missing from the DLL");

  std::array<char, 1024> error{};
  if (const auto code = api.init(error.data()); code != 0) {
    const auto end = std::find(error.begin(), error.end(), '\0');
    const std::string_view text(error.data(), static_cast<std::size_t>(end - error.begin()));
    return fail("could not connect to the Steam client (" + std::to_string(code) + "): " + std::string(text));
  }
  api.dispatch_init();
  const sw::HSteamPipe pipe = api.pipe();
  // Once init has succeeded, a failing exit goes through here so that the library is shut down
  // first.
  auto shut_down_and_fail = [&](std::string_view message) {
    api.shutdown();
    return fail(message);
  };
  sw::ISteamUser* user = api.user();
  if (user == nullptr) return shut_down_and_fail("Steam gave no user interface");
  if (!api.logged_on(user)) return shut_down_and_fail("Steam is offline");
  const sw::HAuthTicket handle = api.get_ticket(user, std::string(kWebApiIdentity).c_str());
  if (handle == 0) return shut_down_and_fail("Steam would not make a ticket");

  const auto deadline = clock.now() + kTicketWait;
  std::optional<PassResult> result;
  for (;;) {
    result = dispatch_pass(api, pipe, handle);
    if (result) break;
    if (clock.now() >= deadline) {
      result = PassResult{false, "no ticket from Steam in time"};
      break;
    }
    clock.sleep_for(kTicketPoll);
  }
  if (!result->ok) {
    api.cancel_ticket(user, handle);
    return shut_down_and_fail(result->ticket_or_error);
  }
  // Two hex digits per byte keep binary data on one line; the largest ticket, 2560 bytes, gives
  // 5120 digits.
  write_line("TICKET " + text::to_hex(result->ticket_or_error));

  // The ticket stays valid until the parent has used it and closes our input.
  struct InputEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
  };
  // Shared, because the detached reader may still be inside notify_all when this function returns.
  auto input_end = std::make_shared<InputEnd>();
  std::thread([input_end] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    std::lock_guard lock(input_end->mutex);
    input_end->ended = true;
    input_end->cv.notify_all();
  }).detach();
  for (;;) {
    std::unique_lock lock(input_end->mutex);
    if (clock.wait_for(input_end->cv, lock, kKeepAlivePoll, [&] { return input_end->ended; })) break;
    // Released so that the reader can set `ended` while callbacks are dispatched. The pass only
    // keeps the callback queue drained; its result is dropped.
    lock.unlock();
    (void)dispatch_pass(api, pipe, handle);
  }
  // Cancelling needs the user interface, so it comes before the shutdown.
  api.cancel_ticket(user, handle);
  api.shutdown();
  return kHelperTicketExit;
}

}  // namespace tallyhawk::account
