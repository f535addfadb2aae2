// The Steam helper's line: a ticket is always an even number of hexadecimal digits.
#include "account/steam_signin.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ticket = tallyhawk::account::classify_helper_line(fuzz_text(data, size));
  if (ticket) {
    FUZZ_CHECK(!ticket->empty() && ticket->size() % 2 == 0);
    FUZZ_CHECK(ticket->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
  } else {
    FUZZ_CHECK(!ticket.error().empty());
  }
  return 0;
}
