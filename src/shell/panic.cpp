/*
 * Turns errors into PANIC log lines with a source location. panic throws an InvariantError
 * carrying its place; in a thread from spawn_detached it is caught and logged there, while one
 * that nothing catches reaches on_terminate, which logs it and ends the process.
 */
#include "shell/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/system.h"
#include "shell/log.h"

namespace tallyhawk {

void panic(std::string_view message, std::source_location where) {
  throw InvariantError(std::string(message), where);
}

namespace {
std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}
}  // namespace

// Call it only while an exception is being handled, since a bare rethrow without one calls
// terminate. InvariantError is caught before its base std::exception, or its own location would be
// lost.
std::string describe_current_exception(std::source_location fallback) {
  try {
    throw;
  } catch (const InvariantError& e) {
    return location_text(e.where()) + ": " + e.what();
  } catch (const std::exception& e) {
    return location_text(fallback) + ": " + e.what();
  } catch (...) {
    return location_text(fallback) + ": unknown error";
  }
}

namespace {
[[noreturn]] void on_terminate() {
  // The place where terminate was reached is all that is known of an error from elsewhere.
  std::string details =
      location_text(std::source_location::current()) + ": terminate called without an active exception";
  if (std::current_exception()) details = describe_current_exception();
  log_line("PANIC: " + details);
  platform::end_process(101);
}
}  // namespace

void install_panic_handler() {
  std::set_terminate(on_terminate);
}

std::expected<void, std::string> spawn_detached(std::function<void()> body, std::source_location where) {
  try {
    // `where` is copied into the thread as the fallback location, so errors without one point at
    // the spawning call.
    std::thread([body = std::move(body), where] {
      try {
        body();
      } catch (...) {
        log_line("PANIC: " + describe_current_exception(where));
      }
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tallyhawk
