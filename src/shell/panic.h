#pragma once
// Broken invariants end the thread they happen on, leaving one "PANIC: ..." log line.

#include <expected>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyhawk {

class InvariantError : public std::logic_error {
 public:
  InvariantError(const std::string& message, std::source_location where)
      : std::logic_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Replaces the default handler of fatal errors: it logs "PANIC: {details}" and ends the process.
void install_panic_handler();

// "{file}:{line}: {message}" for the exception being handled; errors that carry no location of
// their own are placed at `fallback`.
std::string describe_current_exception(std::source_location fallback = std::source_location::current());

// Starts a detached thread; an escaping exception is logged as a panic and ends only that thread.
std::expected<void, std::string> spawn_detached(std::function<void()> body,
                                                std::source_location where = std::source_location::current());

}  // namespace tallyhawk
