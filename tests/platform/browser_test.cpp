// Opening an address: through the desktop portal on a private session bus when a portal runs
// there, through xdg-open otherwise. A fake xdg-open early in PATH records what reaches it.

#include "platform/browser.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::TempDir;

// Tries the folders of PATH from left to right and returns the first match that may be executed;
// an unset or empty PATH gives nullopt.
std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last folder has no colon after it. Emptying rest ends the loop, whereas npos + 1 would
    // wrap to 0 and try the same folder forever.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// Sets a variable for the life of the object; an empty value removes it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string at once, since the pointer from getenv may become invalid when the
    // variable is changed. The environment belongs to the whole process, so objects for the same
    // name have to end in reverse order of their creation.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value.empty() ? std::nullopt : std::optional(value));
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Not copied, so the name has to outlive the object; the callers here pass literals.
  const char* name_;
  // Without a value the variable did not exist before and is removed again; an empty string is
  // restored as an empty string.
  std::optional<std::string> old_;
};

// Owns org.freedesktop.portal.Desktop and records every OpenURI call, on a thread of its own.
class FakePortal {
 public:
  struct Call {
    std::string parent_window, uri;
    // The number of entries in the options dictionary, not their contents.
    gsize options = 0;
  };

  explicit FakePortal(const std::string& address) {
    // Started in the body, when the members the thread uses have been built. The address is
    // captured by value because the thread outlives the argument.
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    // Returns once the name is either owned or refused, so owns_name() has its final answer as
    // soon as the object exists.
    changed_.wait(lock, [&] { return state_ != State::starting; });
  }
  ~FakePortal() {
    // The loop exists only if the name was obtained; otherwise run() ends by itself and joining is
    // enough.
    if (loop_ != nullptr) {
      // Quitting from inside the loop: a quit that came before the loop ran would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      // Goes to the loop's own context, which the portal's thread runs; nobody runs the default
      // context here. The loop cannot be released before this source has fired, so loop_ is still
      // valid on this line.
      g_source_attach(quit, g_main_loop_get_context(loop_));
      g_source_unref(quit);
    }
    // The thread uses the mutex and the list of calls, so it has to end before the members are
    // destroyed.
    thread_.join();
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Needs no lock: the state changes once, before the constructor returns.
  bool owns_name() const { return state_ == State::serving; }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  enum class State { starting, serving, failed };

  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Has to come before the object is registered: GDBus delivers method calls in the context that
    // was the thread's default at registration, here the one the loop below runs.
    g_main_context_push_thread_default(context);
    // A connection of its own, so closing it disturbs no other user of the bus. The bus flag makes
    // GDBus send the Hello message a bus expects first. On failure the result is null and the
    // state becomes failed.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // GDBus checks incoming arguments against this description, so on_call can unpack them without
    // testing their types.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.OpenURI'><method name='OpenURI'>"
        "<arg type='s' name='parent_window' direction='in'/><arg type='s' name='uri' direction='in'/>"
        "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{&FakePortal::on_call, nullptr, nullptr, {}};
    guint registration = 0;
    bool owned = false;
    if (bus != nullptr) {
      // Registered before the name is requested, so a call that arrives as soon as the name is
      // owned finds the object.
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
      // In the D-Bus protocol flag 4 means not to wait in the queue: if the name is taken, the
      // request is refused instead of being granted later.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Reply 1 means this connection is now the primary owner; other replies count as failure.
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    // Created before the state is published, because the destructor reads loop_ without a lock
    // once the constructor has returned.
    if (owned) loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = owned ? State::serving : State::failed;
    }
    changed_.notify_all();
    // Blocks here, serving calls, until the destructor's source quits the loop.
    if (owned) g_main_loop_run(loop_);
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus != nullptr) {
      // Closing the connection is what gives up the name; no separate release is sent.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* parent = nullptr;
    const gchar* uri = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from parameters, while "@" hands over a reference to options,
    // which is released below.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &uri, &options);
    auto* portal = static_cast<FakePortal*>(self);
    {
      std::lock_guard lock(portal->mutex_);
      // Recorded before the answer goes out, so a caller that has its answer finds the call in
      // calls(). The borrowed strings are copied here.
      portal->calls_.push_back({parent, uri, g_variant_n_children(options)});
    }
    g_variant_unref(options);
    // The handle has to be a valid object path, but no request object stands behind it.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::vector<Call> calls_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto daemon = find_program("dbus-daemon");
    // Skipping in SetUp also keeps the test body from running.
    if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
    std::filesystem::create_directories(tmp / "bin");
    std::filesystem::create_directories(tmp / "run");
    std::filesystem::create_directories(tmp / "services");
    // Appends its first argument and a newline, so one opened address leaves exactly the address
    // and "\n" in the log.
    testing::write_file(tmp / "bin" / "xdg-open",
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + xdg_open_log().string() + "'\n");
    std::filesystem::permissions(tmp / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    // A portal the bus could start on demand: starting it would leave its mark.
    testing::write_file(tmp / "services" / "portal.service",
                        "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sh -c 'touch " +
                            (tmp / "portal-started").string() + "'\n");
    // The bus uses a configuration of its own whose one service folder is the test's, so services
    // installed on the machine cannot be started through it.
    testing::write_file(tmp / "bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:path=" +
                            (tmp / "bus").string() + "</listen><servicedir>" + (tmp / "services").string() +
                            "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the daemon stays the process that was started; otherwise ChildProcess would
    // hold a parent that has already exited.
    bus_ = std::make_unique<testing::ChildProcess>(
        *daemon,
        std::vector<std::string>{"--config-file=" + (tmp / "bus.conf").string(), "--nofork", "--nopidfile"},
        std::map<std::string, std::string>{}, tmp.path());
    ASSERT_TRUE(eventually([&] { return std::filesystem::is_socket(tmp / "bus"); }, 10s));
    // PATH cannot be null here, because find_program has just found the daemon through it.
    path_.emplace("PATH", (tmp / "bin").string() + ":" + std::getenv("PATH"));
    runtime_.emplace("XDG_RUNTIME_DIR", (tmp / "run").string());
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address());
  }

  std::string bus_address() const { return "unix:path=" + (tmp / "bus").string(); }
  std::filesystem::path xdg_open_log() const { return tmp / "xdg-open.log"; }

  // Declared first and so destroyed last: the variables are restored and bus_ is gone before the
  // folder they point into.
  TempDir tmp;
  std::unique_ptr<testing::ChildProcess> bus_;
  std::optional<ScopedEnv> path_, runtime_, address_;
};

TEST_F(BrowserTest, TheAddressGoesToARunningPortalAndOtherwiseToXdgOpen) {
  // The "&" would cut the address short if it passed through a shell unquoted, so comparing the
  // whole address shows that it did not.
  const std::string url = "https://tallyhawk.gg/pair?code=K7Q2&state=one-time-secret";
  enum class Session { portal, bus_without_portal, no_bus };
  // The portal comes last: a name is released only when the bus has noticed its owner leave.
  for (const auto session : {Session::bus_without_portal, Session::no_bus, Session::portal}) {
    // The script appends, so the log of the previous round has to go; removing a missing file is
    // no error.
    std::filesystem::remove(xdg_open_log());
    std::optional<FakePortal> portal;
    if (session == Session::portal) {
      portal.emplace(bus_address());
      ASSERT_TRUE(portal->owns_name());
    }
    // Without the variable the bus is looked for in the runtime folder, where there is none.
    std::optional<ScopedEnv> no_address;
    // Lives for one round, so the portal round after it has the bus address again.
    if (session == Session::no_bus) no_address.emplace("DBUS_SESSION_BUS_ADDRESS", "");

    ASSERT_TRUE(platform::open_in_browser(url).has_value());
    if (session == Session::portal) {
      const auto calls = portal->calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].uri, url);
      EXPECT_EQ(calls[0].parent_window, "");
      EXPECT_EQ(calls[0].options, 0u);
      // Nothing was started, so the address never stood on a command line.
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(std::filesystem::exists(xdg_open_log()));
    } else {
      // The script runs as a process of its own and may write after open_in_browser has returned,
      // so the log is polled.
      EXPECT_TRUE(eventually([&] { return read_file(xdg_open_log()) == url + "\n"; }, 5s))
          << read_file(xdg_open_log());
    }
  }
  // Asking whether a portal runs never starts one.
  EXPECT_FALSE(std::filesystem::exists(tmp / "portal-started"));
}

TEST_F(BrowserTest, OnlyWebAddressesAreOpened) {
  FakePortal portal(bus_address());
  ASSERT_TRUE(portal.owns_name());
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://tallyhawk.gg/account", true}, {"HTTP://127.0.0.1:8080/players/abc", true},
      {"file:///etc/passwd", false},          {"javascript:alert(1)", false},
      {"httpx://tallyhawk.gg", false},        {"ftp://tallyhawk.gg/", false},
      {"/home/p/replay.rec", false},          {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(platform::open_in_browser(c.url).has_value(), c.opened) << c.url;
    if (c.opened) expected.push_back(c.url);
  }
  std::vector<std::string> arrived;
  for (const auto& call : portal.calls()) arrived.push_back(call.uri);
  // Compares order and spelling too: the upper-case "HTTP" has to reach the portal unchanged.
  EXPECT_EQ(arrived, expected);
  // Gives a wrongly started xdg-open time to write; checked at once, the log could be missing just
  // because the script was slow.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(xdg_open_log()));
}

}  // namespace
}  // namespace tallyhawk
