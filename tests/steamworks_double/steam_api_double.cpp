// A stand-in for a game's Steamworks library, for tests. TALLYHAWK_STEAM_DOUBLE picks what the
// "Steam client" does:
//   ticket:{steamid}  a web-API ticket the development site accepts for that Steam account
//   refuse:{code}     the ticket callback carries that result code
//   length:{n}        the ticket callback claims n ticket bytes
//   initfail          SteamAPI_InitFlat fails with a message that needs cleaning
//   nouser, offline, noticket, silent (no callback ever), hang (SteamAPI_InitFlat never returns)
// TALLYHAWK_STEAM_DOUBLE_TRACE names a file that gets one line per notable call.

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "account/steamworks_flat.h"

namespace sw = tallyhawk::steamworks;

namespace {

constexpr sw::HAuthTicket kHandle = 7;
constexpr sw::HSteamPipe kPipe = 3;
int user_object = 0;

std::string mode() {
  const char* m = std::getenv("TALLYHAWK_STEAM_DOUBLE");
  return m != nullptr ? m : "";
}

std::string mode_argument() {
  const std::string m = mode();
  const auto colon = m.find(':');
  return colon == std::string::npos ? "" : m.substr(colon + 1);
}

bool mode_is(const char* name) {
  const std::string m = mode();
  return m == name || m.rfind(std::string(name) + ":", 0) == 0;
}

void trace(const std::string& line) {
  const char* path = std::getenv("TALLYHAWK_STEAM_DOUBLE_TRACE");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

struct Pending {
  int frames_left;
  std::int32_t id;
  std::vector<std::uint8_t> param;
};
std::deque<Pending> pending;
std::deque<Pending> ready;
std::vector<std::uint8_t> current;
bool holding = false;

std::vector<std::uint8_t> ticket_block(sw::HAuthTicket handle, std::int32_t result, std::uint32_t length,
                                       const std::string& bytes) {
  std::vector<std::uint8_t> block(sw::kWebApiTicketHeaderBytes + sw::kMaxTicketBytes, 0);
  std::memcpy(block.data(), &handle, 4);
  std::memcpy(block.data() + 4, &result, 4);
  std::memcpy(block.data() + 8, &length, 4);
  std::memcpy(block.data() + 12, bytes.data(), std::min<std::size_t>(bytes.size(), sw::kMaxTicketBytes));
  return block;
}

}  // namespace

extern "C" {

std::int32_t SteamAPI_InitFlat(char* error) {
  const char* app = std::getenv("SteamAppId");
  const char* game = std::getenv("SteamGameId");
  trace(std::string("init SteamAppId=") + (app ? app : "-") + " SteamGameId=" + (game ? game : "-"));
  if (mode_is("hang")) {
#ifdef _WIN32
    for (;;) ::Sleep(INFINITE);
#else
    for (;;) ::pause();
#endif
  }
  if (mode_is("initfail")) {
    std::string message = "Steam\tclient\nnot running\x7f \xc2\x85 " + std::string(400, 'x');
    std::snprintf(error, 1024, "%s", message.c_str());
    return 2;
  }
  return 0;
}

void SteamAPI_Shutdown() {
  trace("shutdown");
}
sw::HSteamPipe SteamAPI_GetHSteamPipe() {
  return kPipe;
}
void SteamAPI_ManualDispatch_Init() {
  trace("dispatch init");
}

void SteamAPI_ManualDispatch_RunFrame(sw::HSteamPipe) {
  for (auto it = pending.begin(); it != pending.end();) {
    if (--it->frames_left <= 0) {
      ready.push_back(std::move(*it));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

bool SteamAPI_ManualDispatch_GetNextCallback(sw::HSteamPipe pipe, sw::CallbackMsg* message) {
  if (pipe != kPipe || ready.empty() || holding) return false;
  current = std::move(ready.front().param);
  const auto id = ready.front().id;
  ready.pop_front();
  holding = true;
  *message = sw::CallbackMsg{1, id, current.data(), static_cast<std::int32_t>(current.size())};
  return true;
}

void SteamAPI_ManualDispatch_FreeLastCallback(sw::HSteamPipe) {
  holding = false;
  current.clear();
}

sw::ISteamUser* SteamAPI_SteamUser_v023() {
  return mode_is("nouser") ? nullptr : &user_object;
}
bool SteamAPI_ISteamUser_BLoggedOn(sw::ISteamUser*) {
  return !mode_is("offline");
}

sw::HAuthTicket SteamAPI_ISteamUser_GetAuthTicketForWebApi(sw::ISteamUser*, const char* identity) {
  trace(std::string("ticket for ") + identity);
  if (mode_is("noticket")) return 0;
  if (mode_is("silent")) return kHandle;
  // Unrelated traffic first: another callback, and a ticket answer for someone else's handle.
  pending.push_back({1, 304, std::vector<std::uint8_t>(8, 0)});
  pending.push_back({1, sw::kWebApiTicketCallback, ticket_block(kHandle + 1, 2, 4, "nope")});
  const std::string ticket = "tallyhawk-test-ticket:" + mode_argument();
  if (mode_is("ticket")) {
    pending.push_back(
        {3, sw::kWebApiTicketCallback,
         ticket_block(kHandle, sw::kResultOk, static_cast<std::uint32_t>(ticket.size()), ticket)});
  } else if (mode_is("refuse")) {
    pending.push_back(
        {3, sw::kWebApiTicketCallback, ticket_block(kHandle, std::atoi(mode_argument().c_str()), 4, "x")});
  } else if (mode_is("length")) {
    pending.push_back({3, sw::kWebApiTicketCallback,
                       ticket_block(kHandle, sw::kResultOk,
                                    static_cast<std::uint32_t>(std::atol(mode_argument().c_str())), ticket)});
  }
  return kHandle;
}

// Left out of the incomplete variant, which tests a library without it.
#ifndef STEAM_DOUBLE_WITHOUT_CANCEL
void SteamAPI_ISteamUser_CancelAuthTicket(sw::ISteamUser*, sw::HAuthTicket handle) {
  trace("cancel " + std::to_string(handle));
}
#endif

}  // extern "C"
