#pragma once
// The tokens the site refused (401/403) or found without a player profile (409).
// A mark counts only while it equals the token in use.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk {

class TokenMark {
 public:
  bool matches(std::string_view token) const;
  // True when the token was not already the mark.
  bool mark(std::string_view token);
  void clear();
  std::optional<std::string> value() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
};

struct TokenMarks {
  TokenMark rejected;
  TokenMark unlinked;
};

// The marks of this process.
TokenMarks& token_marks();

bool is_token_rejected(std::string_view token);
bool mark_token_rejected(std::string_view token);
void clear_rejected_mark();
bool is_token_unlinked(std::string_view token);
bool mark_token_unlinked(std::string_view token);
void clear_unlinked_mark();

}  // namespace tallyhawk
