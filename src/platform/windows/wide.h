#pragma once
// UTF-8 inside the program, UTF-16 at every Windows call: the conversions at that boundary, and
// the system's text for an error code.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyhawk::platform::win {

// Invalid sequences become U+FFFD either way; nothing is dropped silently.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The path of a UTF-8 text, whatever the C runtime's idea of the narrow code page.
inline std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(widen(utf8));
}

// The system's message for `code`, in one line, with the code itself in brackets.
std::string error_text(DWORD code);
// The message alone (English, one line, no final full stop); empty when the system has none.
std::string system_message(DWORD code);
inline std::string last_error_text() {
  return error_text(::GetLastError());
}

// Closes a kernel handle at the end of a scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tallyhawk::platform::win
