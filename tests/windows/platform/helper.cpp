// A second process for the platform tests: holds a file the way the game does, takes the
// single-instance lock as a running copy would, just stays alive to be found and ended, or presses
// the settings window's update button as a player would.
// It reports on standard output, one line per step.

#include <windows.h>

#include <cstdio>
#include <string>

#include "frontend/win32/settings_window.h"
#include "platform/single_instance.h"
#include "platform/windows/wide.h"
#include "shell/identity.h"

namespace {
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  using namespace tallyhawk;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc > 2) {
    // Open for writing and shared with nobody, as the game holds temp.rec while it records.
    HANDLE file = ::CreateFileW(platform::win::widen(argv[2]).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      say("cannot open: " + platform::win::last_error_text());
      return 2;
    }
    DWORD written = 0;
    ::WriteFile(file, "match in progress", 17, &written, nullptr);
    say("holding");
    ::Sleep(INFINITE);
  }
  if (mode == "read" && argc > 2) {
    // A reader that lets others read and write: the way a backup or an antivirus scanner looks in.
    HANDLE file = ::CreateFileW(platform::win::widen(argv[2]).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    say("reading");
    ::Sleep(INFINITE);
  }
  if (mode == "instance" && argc > 2) {
    auto lock = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName),
                                             platform::win::utf8_path(argv[2]));
    switch (lock->claim()) {
      case platform::InstanceLock::Claim::owned:
        say("owned");
        break;
      case platform::InstanceLock::Claim::held_by_other:
        say("held by other");
        break;
      case platform::InstanceLock::Claim::failed:
        say("failed");
        return 2;
    }
    lock->listen([](int kind) {
      say("quit " + std::to_string(kind));
      // Ends with the mutex unreleased, as a copy that quits ends: the waiter sees it abandoned.
      ::ExitProcess(static_cast<UINT>(10 + kind));
    });
    say("listening");
    ::Sleep(INFINITE);
  }
  if (mode == "desktop") {
    // Wine starts its services and its desktop for the first program that needs them, and they
    // keep that program's standard output open for as long as they run: a test run starts them
    // here first, with output that nobody waits for.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (window != nullptr) ::DestroyWindow(window);
    return window != nullptr ? 0 : 2;
  }
  if (mode == "press-update") {
    // Waits up to a minute for a shown settings window whose update button is shown and enabled.
    const int id = tallyhawk::kFirstControlId + static_cast<int>(tallyhawk::ui::Control::download_update);
    for (int i = 0; i < 600; ++i) {
      for (HWND w = ::FindWindowExW(nullptr, nullptr, tallyhawk::kSettingsWindowClass, nullptr); w != nullptr;
           w = ::FindWindowExW(nullptr, w, tallyhawk::kSettingsWindowClass, nullptr)) {
        HWND button = ::GetDlgItem(w, id);
        if (::IsWindowVisible(w) && button != nullptr && ::IsWindowVisible(button) && ::IsWindowEnabled(button)) {
          ::SendMessageW(button, BM_CLICK, 0, 0);
          say("pressed");
          return 0;
        }
      }
      ::Sleep(100);
    }
    say("no update button");
    return 3;
  }
  if (mode == "stay") {
    say("staying");
    ::Sleep(INFINITE);
  }
  return 1;
}
