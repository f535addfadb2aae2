// The site's answers: upload answers, token answers, error bodies and Retry-After values.
// The first byte chooses which; the rest is the answer.
#include <algorithm>
#include <string>

#include "account/auth.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "site/site_client.h"
#include "upload/replay_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto body = fuzz_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)tallyhawk::upload::parse_upload_response(body);
      break;
    case 1:
      // The token goes into a request header and the settings file.
      if (const auto token = tallyhawk::account::parse_token_answer(body)) {
        FUZZ_CHECK(!token->empty());
        FUZZ_CHECK(std::ranges::all_of(*token, [](char c) { return c > 0x20 && c < 0x7F; }));
      }
      break;
    case 2: {
      // What the user is shown of a failure is text, whatever the site sent.
      const auto text = tallyhawk::site::error_text(data[0], body);
      FUZZ_CHECK(tallyhawk::text::is_valid_utf8(text));
      break;
    }
    default:
      if (const auto seconds = tallyhawk::site::parse_retry_after(std::string(body))) {
        const auto digits = tallyhawk::text::trim(body);
        FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
        if (digits.size() < 19) FUZZ_CHECK(*seconds == std::stoull(std::string(digits)));
      }
  }
  return 0;
}
