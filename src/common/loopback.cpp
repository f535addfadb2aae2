#include "common/loopback.h"

#include <algorithm>

#include "common/text.h"

namespace tallyhawk::net {
namespace {

// Four decimal parts of at most three digits, each at most 255, the first 127. A looser reading
// ("127.1", "127.0.0.01") is left to no one: such a name is refused instead of guessed at.
bool is_loopback_v4(std::string_view a) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int value = 0;
    while (n < a.size() && n < 4 && a[n] >= '0' && a[n] <= '9') value = value * 10 + (a[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && a[0] == '0')) return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    a.remove_prefix(n);
    if (a.empty()) return parts == 4;
    if (a[0] != '.' || parts == 4) return false;
    a.remove_prefix(1);
  }
}

}  // namespace

bool is_loopback_ip(std::string_view ip) {
  if (ip == "::1" || ip == "0:0:0:0:0:0:0:1") return true;
  if (text::starts_with_icase(ip, "::ffff:")) ip.remove_prefix(7);
  return is_loopback_v4(ip);
}

bool is_loopback_name(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (text::to_lower_ascii(std::string(host)) == "localhost") return true;
  return host == "::1" || is_loopback_v4(host);
}

std::vector<std::string> loopback_targets(const std::vector<std::string>& resolved) {
  std::vector<std::string> v4, v6;
  for (const auto& a : resolved) {
    if (!is_loopback_ip(a)) return {};
    auto& list = a.find(':') == std::string::npos ? v4 : v6;
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

}  // namespace tallyhawk::net
