#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyhawk::net {

// A host as written in an address: "localhost", a 127.0.0.0/8 literal, or ::1 (bracketed or not).
// Only these may be spoken to in plain http.
bool is_loopback_name(std::string_view host);

// A numeric address a name resolved to or a connection went to: 127.0.0.0/8, ::1, or 127.0.0.0/8
// written as an IPv6-mapped address. Anything else means the name reached beyond this machine.
bool is_loopback_ip(std::string_view ip);

// What a name of this machine resolved to, as the addresses to connect to: IPv4 first (a local
// site usually listens there only), each once. Empty when it resolved to nothing, or when any
// address is another machine's: a name pointed elsewhere is not trusted with the token at all.
std::vector<std::string> loopback_targets(const std::vector<std::string>& resolved);

}  // namespace tallyhawk::net
