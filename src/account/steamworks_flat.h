#pragma once
// The flat C interface of Valve's Steamworks library, as far as the Steam helper uses it:
// the published names with their argument and result types, and the web-API ticket callback.

#include <cstdint>

namespace tallyhawk::steamworks {

using HSteamPipe = std::int32_t;
using HSteamUser = std::int32_t;
using HAuthTicket = std::uint32_t;
using ISteamUser = void;

struct CallbackMsg {
  HSteamUser user;
  std::int32_t callback_id;
  std::uint8_t* param;
  std::int32_t param_size;
};

inline constexpr std::int32_t kWebApiTicketCallback = 168;
inline constexpr std::int32_t kResultOk = 1;
inline constexpr std::uint32_t kMaxTicketBytes = 2560;
// Ticket handle, result code and ticket length precede the ticket bytes.
inline constexpr std::int32_t kWebApiTicketHeaderBytes = 12;

using InitFlatFn = std::int32_t (*)(char* error_message_1024);
using ShutdownFn = void (*)();
using GetHSteamPipeFn = HSteamPipe (*)();
using ManualDispatchInitFn = void (*)();
using ManualDispatchRunFrameFn = void (*)(HSteamPipe);
using ManualDispatchGetNextCallbackFn = bool (*)(HSteamPipe, CallbackMsg*);
using ManualDispatchFreeLastCallbackFn = void (*)(HSteamPipe);
using SteamUserFn = ISteamUser* (*)();
using BLoggedOnFn = bool (*)(ISteamUser*);
using GetAuthTicketForWebApiFn = HAuthTicket (*)(ISteamUser*, const char* identity);
using CancelAuthTicketFn = void (*)(ISteamUser*, HAuthTicket);

}  // namespace tallyhawk::steamworks
