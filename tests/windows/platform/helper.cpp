// A second process for the platform tests: holds a file the way the game does, takes the
// single-instance lock as a running copy would, just stays alive to be found and ended, or presses
// a button as a player would (the settings window's update button, an installer's).
// It reports on standard output, one line per step.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
  if (mode == "press" && argc > 4) {
    // press TITLE ID TEXT: waits up to a minute for a shown window whose title starts with TITLE
    // (installers add the page's name) with a shown, enabled button ID reading TEXT (its "&"
    // marks aside), and presses it.
    struct Wanted {
      std::wstring title, text;
      int id;
      HWND button = nullptr;
    } wanted{platform::win::widen(argv[2]), platform::win::widen(argv[4]), std::atoi(argv[3])};
    for (int i = 0; i < 600 && wanted.button == nullptr; ++i) {
      ::EnumWindows(
          [](HWND w, LPARAM data) -> BOOL {
            auto& want = *reinterpret_cast<Wanted*>(data);
            wchar_t name[256] = {};
            ::GetWindowTextW(w, name, 256);
            HWND button = ::GetDlgItem(w, want.id);
            if (!::IsWindowVisible(w) || !std::wstring_view(name).starts_with(want.title) || button == nullptr ||
                !::IsWindowVisible(button) || !::IsWindowEnabled(button))
              return TRUE;
            wchar_t label[128] = {};
            ::GetWindowTextW(button, label, 128);
            std::wstring plain;
            for (const wchar_t* c = label; *c != 0; ++c)
              if (*c != L'&') plain += *c;
            if (plain != want.text) return TRUE;
            want.button = button;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&wanted));
      if (wanted.button == nullptr) ::Sleep(100);
    }
    if (wanted.button != nullptr) {
      ::SendMessageW(wanted.button, BM_CLICK, 0, 0);
      say("pressed");
      return 0;
    }
    // What there was instead, for the failure's message.
    say("no such button; shown windows:");
    ::EnumWindows(
        [](HWND w, LPARAM) -> BOOL {
          if (!::IsWindowVisible(w)) return TRUE;
          wchar_t name[256] = {};
          ::GetWindowTextW(w, name, 256);
          std::string line = "  \"" + platform::win::narrow(name) + "\":";
          ::EnumChildWindows(
              w,
              [](HWND c, LPARAM out) -> BOOL {
                wchar_t label[128] = {};
                ::GetWindowTextW(c, label, 128);
                if (::IsWindowVisible(c) && label[0] != 0)
                  *reinterpret_cast<std::string*>(out) +=
                      " " + std::to_string(::GetDlgCtrlID(c)) + "=\"" + platform::win::narrow(label) + "\"";
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&line));
          say(line);
          return TRUE;
        },
        0);
    return 3;
  }
  if (mode == "stay") {
    say("staying");
    ::Sleep(INFINITE);
  }
  return 1;
}
