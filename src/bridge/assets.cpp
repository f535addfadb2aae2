/*
 * Answers the page's requests from files embedded in the program and decides which addresses its
 * window may move to. An address is reduced to its path, which must appear both in kMimes and
 * among the embedded files; otherwise the answer is 404. Adding a file to the page therefore needs
 * a row in the table as well.
 */
#include "bridge/assets.h"

#include <array>

#include "shell/identity.h"

namespace tallyhawk::bridge {

namespace {
struct Mime {
  std::string_view path, type;
};
constexpr std::array<Mime, 5> kMimes = {{
    {"/index.html", "text/html; charset=utf-8"},
    {"/app.css", "text/css; charset=utf-8"},
    {"/app.js", "text/javascript; charset=utf-8"},
    {"/i18n.js", "text/javascript; charset=utf-8"},
    {"/logo.svg", "image/svg+xml"},
}};

// The part of an address after its scheme and authority, without query or fragment.
std::string_view path_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
  if (scheme_end != std::string_view::npos) {
    const auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}
}  // namespace

std::string_view content_security_policy() {
  // Static because the function returns a view: a local string would be gone before the caller
  // read it.
  static const std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' https://" +
      std::string(kSiteHost) + " https://*.steamstatic.com data:; font-src 'self'; connect-src 'none'";
  return policy;
}

AssetResponse serve_app_asset(std::string_view address) {
  std::string_view path = path_of(address);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& mime : kMimes) {
    if (mime.path != path) continue;
    for (const auto& file : embedded_files()) {
      if (file.path != path) continue;
      return {200,
              {{"Content-Type", std::string(mime.type)},
               {"Content-Security-Policy", std::string(content_security_policy())}},
              file.body};
    }
  }
  return {404, {}, "not found"};
}

bool allow_navigation(std::string_view address, std::string_view origin) {
  if (address == "about:blank") return true;
  // The whole origin, not a prefix of it: "app://localhost.example" is not the page's own.
  if (!address.starts_with(origin)) return false;
  const auto rest = address.substr(origin.size());
  // The empty test has to come first, since front() on an empty view is undefined.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace tallyhawk::bridge
