#include "shell/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "shell/log.h"

namespace tallyhawk {

void panic(std::string_view message, std::source_location where) {
  throw InvariantError(std::string(message), where);
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const InvariantError& e) {
    return std::string(e.where().file_name()) + ":" + std::to_string(e.where().line()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("(unknown location): ") + e.what();
  } catch (...) {
    return "(unknown location): unknown error";
  }
}

namespace {
[[noreturn]] void on_terminate() {
  std::string details = "(unknown location): terminate called without an active exception";
  if (std::current_exception()) details = describe_current_exception();
  log_line("PANIC: " + details);
  std::_Exit(101);
}
}  // namespace

void install_panic_handler() { std::set_terminate(on_terminate); }

std::expected<void, std::string> spawn_detached(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        log_line("PANIC: " + describe_current_exception());
      }
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tallyhawk
