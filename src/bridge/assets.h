#pragma once
// The main window's web app, compiled into the program and served from memory. The page may
// load only these files, and only under the content-security policy below.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhawk::bridge {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view body;
};
// The files as they were at build time, byte for byte.
std::span<const EmbeddedFile> embedded_files();

struct AssetResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
};

// Where the page lives: a scheme of the program's own that the web view serves from memory.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kStartAddress = "app://localhost/index.html";
// WebView2 gives a page of a scheme of its own no secure origin; it is served instead under an
// https host that the program answers itself, so no request for it leaves the machine.
inline constexpr std::string_view kWebView2Origin = "https://app.localhost";
inline constexpr std::string_view kWebView2StartAddress = "https://app.localhost/index.html";

// The policy sent with every file: the page runs only its own scripts and styles, shows images
// only from itself, the site and Steam's content servers, and opens no connection of its own.
std::string_view content_security_policy();

// The answer for a request address: the file named exactly by its path (query and fragment
// ignored, "/" meaning the start page), or 404 "not found" without headers.
AssetResponse serve_app_asset(std::string_view address);

// Whether the page at `origin` may go to `address` itself; everything else is handed to the browser.
bool allow_navigation(std::string_view address, std::string_view origin = kAppOrigin);

}  // namespace tallyhawk::bridge
