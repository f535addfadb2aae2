// Addresses are opened through the desktop portal when the session runs one: the address then
// travels over the user's own session bus. Only without a portal is xdg-open started, and its
// command line can be read by every local user, so addresses that carry a secret are at risk there.

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "common/text.h"
#include "platform/browser.h"
#include "platform/launch.h"
#include "platform/system.h"

namespace tallyhawk::platform {

namespace {
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kBusTimeoutMs = 10000;

// xdg-open is given the address as one argument, never through a shell.
std::expected<void, std::string> run_xdg_open(const std::string& target) {
  return start_program("xdg-open", {target});
}

// The session bus, found the way every desktop program finds it, except that no bus is ever
// launched to answer: GIO's last resort would start one, and with it nobody's portal.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return std::string(address);
  const auto runtime = runtime_dir();
  if (!runtime) return std::nullopt;
  const auto socket = *runtime / "bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

std::string take_message(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// Owns a private connection for one request, so nothing of the bus stays open afterwards.
class BusConnection {
 public:
  explicit BusConnection(GDBusConnection* connection) : connection_(connection) {}
  ~BusConnection() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  BusConnection(BusConnection&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  BusConnection& operator=(BusConnection&&) = delete;
  GDBusConnection* get() const { return connection_; }

 private:
  GDBusConnection* connection_;
};

// A connection of this request's own to the session bus; none when there is no bus to reach.
std::optional<BusConnection> private_session_connection() {
  const auto address = session_bus_address();
  if (!address) return std::nullopt;
  GError* error = nullptr;
  GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (raw == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return std::optional<BusConnection>(std::in_place, raw);
}

// None when no portal runs here; otherwise what the portal made of the request.
std::optional<std::expected<void, std::string>> open_with_portal(const std::string& url) {
  const auto connection = private_session_connection();
  if (!connection) return std::nullopt;
  const BusConnection& bus = *connection;
  GError* error = nullptr;

  // Asking for the owner never starts a portal; only one that already runs is used.
  GVariant* owner = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  if (owner == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  gboolean has_owner = FALSE;
  g_variant_get(owner, "(b)", &has_owner);
  g_variant_unref(owner);
  if (!has_owner) return std::nullopt;

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* handle = g_dbus_connection_call_sync(
      bus.get(), kPortalName, kPortalPath, "org.freedesktop.portal.OpenURI", "OpenURI",
      g_variant_new("(ssa{sv})", "", url.c_str(), &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  // A portal that runs but fails is reported, not bypassed: the fallback would expose the address.
  if (handle == nullptr) return std::unexpected("the desktop portal did not open it: " + take_message(error));
  g_variant_unref(handle);
  return std::expected<void, std::string>{};
}
}  // namespace

std::expected<void, std::string> open_in_browser(const std::string& url) {
  if (!text::starts_with_icase(url, "https://") && !text::starts_with_icase(url, "http://"))
    return std::unexpected(std::string("only web addresses are opened"));
  if (auto through_portal = open_with_portal(url)) return *through_portal;
  return run_xdg_open(url);
}

namespace {
// The freedesktop file-manager interface that every current file manager offers; it starts the
// user's file manager when none runs. False when no file manager answers on the bus.
bool ask_file_manager(const char* method, const std::filesystem::path& path) {
  const auto connection = private_session_connection();
  if (!connection) return false;
  const BusConnection& bus = *connection;
  GError* error = nullptr;
  // A URI, not a path: the file manager never reads it as an option or a command.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_error_free(error);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* answer =
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  g_free(uri);
  if (answer == nullptr) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(answer);
  return true;
}
}  // namespace

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
  const auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (ask_file_manager("ShowFolders", absolute)) return {};
  return run_xdg_open(absolute.string());
}

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& item) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(item, ec);
  if (ec) return std::unexpected(ec.message());
  if (ask_file_manager("ShowItems", absolute)) return {};
  // Without the interface nothing can be selected: the folder itself, or the one that holds it.
  if (std::filesystem::is_directory(absolute, ec)) return run_xdg_open(absolute.string());
  const auto parent = absolute.parent_path();
  if (std::filesystem::is_directory(parent, ec)) return run_xdg_open(parent.string());
  return std::unexpected(std::string("not a folder"));
}

}  // namespace tallyhawk::platform
