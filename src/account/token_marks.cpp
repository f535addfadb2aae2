/*
 * Remembers at most one rejected and one unlinked token for the process, each behind its own
 * mutex, so that threads can mark and query them; marking another token replaces the earlier one.
 */
#include "account/token_marks.h"

namespace tallyhawk {

bool TokenMark::matches(std::string_view token) const {
  std::lock_guard g(mutex_);
  return token_.has_value() && *token_ == token;
}

bool TokenMark::mark(std::string_view token) {
  std::lock_guard g(mutex_);
  // Comparing and storing under one lock means that of two threads marking the same new token,
  // just one gets true.
  if (token_.has_value() && *token_ == token) return false;
  token_ = std::string(token);
  return true;
}

void TokenMark::clear() {
  std::lock_guard g(mutex_);
  token_.reset();
}

std::optional<std::string> TokenMark::value() const {
  std::lock_guard g(mutex_);
  return token_;
}

TokenMarks& token_marks() {
  static TokenMarks marks;
  return marks;
}

bool is_token_rejected(std::string_view token) {
  return token_marks().rejected.matches(token);
}
bool mark_token_rejected(std::string_view token) {
  return token_marks().rejected.mark(token);
}
void clear_rejected_mark() {
  token_marks().rejected.clear();
}
bool is_token_unlinked(std::string_view token) {
  return token_marks().unlinked.matches(token);
}
bool mark_token_unlinked(std::string_view token) {
  return token_marks().unlinked.mark(token);
}
void clear_unlinked_mark() {
  token_marks().unlinked.clear();
}

}  // namespace tallyhawk
