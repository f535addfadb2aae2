// A named mutex tells a starting copy that another runs; a registered window message, posted to
// every top-level window, asks the running copies to quit. Each copy receives the message on a
// hidden top-level window of its own, on a thread of its own (broadcasts never reach message-only
// windows). That window exists from the claim on, long before the copy has finished starting, and
// the requests it gets meanwhile are kept until the copy listens.
//
// A broadcast reaches only the windows that exist when it is posted, and copies started close
// together come up in any order, so a waiting copy repeats its request. Every request carries the
// moment its sender came to the lock (the performance counter, one clock for the whole system): a
// copy obeys only requests of copies that came after it, so of several waiting copies the newest
// stays, and it ignores its own. A build that sends no moment (0) is obeyed, as before.
//
// The names are the program's own for the data directory in the user's roaming folder. A copy
// given another data directory (a portable setup, a test) is another installation: its names
// carry a digest of that directory, so it neither yields to nor stops the user's copy.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {

std::optional<std::filesystem::path> roaming_known_folder() {
  wchar_t* path = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    out = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return out;
}

std::string directory_key(const std::filesystem::path& dir) {
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(dir, ec);
  if (ec) key = std::filesystem::absolute(dir, ec).lexically_normal();
  const auto roaming = roaming_known_folder();
  if (roaming && text::to_lower_unicode(key.parent_path().string()) ==
                     text::to_lower_unicode(std::filesystem::weakly_canonical(*roaming, ec).string()))
    return "";
  Sha256 sha;
  sha.update(text::to_lower_unicode(key.string()));
  const auto digest = sha.finish();
  return "-" + text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

// Runs work on one thread that lives as long as this object.
class OwnerThread {
 public:
  OwnerThread() : thread_([this] { loop(); }) {}
  ~OwnerThread() {
    {
      std::unique_lock lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  OwnerThread(const OwnerThread&) = delete;
  OwnerThread& operator=(const OwnerThread&) = delete;

  void run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    work_ = std::move(work);
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return work_ != nullptr || stop_; });
      if (work_) {
        auto work = std::move(work_);
        work_ = nullptr;
        lock.unlock();
        work();
        lock.lock();
        done_ = true;
        changed_.notify_all();
        continue;
      }
      return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class WindowsInstanceLock final : public InstanceLock {
 public:
  WindowsInstanceLock(const std::string& name, const std::string& message_name, const std::filesystem::path& dir) {
    const auto key = directory_key(dir);
    mutex_name_ = win::widen(name + key);
    message_ = ::RegisterWindowMessageW(win::widen(message_name + key).c_str());
    stamp_ = counter_now();
  }

  ~WindowsInstanceLock() override {
    if (listener_.joinable()) {
      HWND window = nullptr;
      {
        std::unique_lock lock(state_);
        window = window_;
      }
      closing_ = true;
      if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
      listener_.join();
    }
    // The program keeps its lock for the whole run and never gets here; a test that drops a lock
    // gives the mutex up the way the end of a process would.
    owner_.run([this] {
      if (owned_) ::ReleaseMutex(mutex_.get());
      owned_ = false;
      mutex_.reset();
    });
  }

  Claim claim() override {
    Claim result = Claim::failed;
    owner_.run([&] {
      if (mutex_.valid()) {
        result = owned_ ? Claim::owned : Claim::held_by_other;
        return;
      }
      // The moment is read around the mutex: the holder's before it made the mutex, a waiting
      // copy's after it found it. So the holder always counts as earlier than every copy that
      // found it holding, whatever order the two processes' start-ups ran in.
      const LONGLONG before = counter_now();
      mutex_.reset(::CreateMutexW(nullptr, TRUE, mutex_name_.c_str()));
      if (!mutex_.valid()) return;
      owned_ = ::GetLastError() != ERROR_ALREADY_EXISTS;
      stamp_ = owned_ ? before : counter_now();
      result = owned_ ? Claim::owned : Claim::held_by_other;
    });
    // Reachable before anything slow: the next copy may be started a moment after this one.
    become_reachable();
    return result;
  }

  bool wait(std::chrono::milliseconds timeout) override {
    bool result = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    owner_.run([&] {
      if (!mutex_.valid()) return;
      while (!owned_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const DWORD waited =
            ::WaitForSingleObject(mutex_.get(), static_cast<DWORD>(std::min(left, kRepeatEvery).count()));
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (waited == WAIT_FAILED) break;
        // The holder may have made its window only now.
        if (!owned_ && sent_kind_ != 0) broadcast(sent_kind_);
      }
      result = owned_;
    });
    return result;
  }

  bool send_quit_request(int kind) override {
    sent_kind_ = kind;
    return broadcast(kind);
  }

  bool listen(std::function<void(int kind)> on_request) override {
    become_reachable();
    std::vector<int> kept;
    {
      std::unique_lock lock(state_);
      if (on_request_) return false;
      on_request_ = std::move(on_request);
      kept.swap(kept_);
    }
    for (const int kind : kept) on_request_(kind);
    std::unique_lock lock(state_);
    return window_ != nullptr;
  }

  std::optional<int> quit_request() const override {
    std::unique_lock lock(state_);
    return first_request_;
  }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowsInstanceLock*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == self->message_ && message != 0) {
      self->receive(static_cast<int>(wparam), static_cast<LONGLONG>(lparam));
      return 0;
    }
    // Only this object closes its window (when dropped); a WM_CLOSE from outside, as
    // "taskkill" sends to every window of the program, is for the termination watcher.
    if (message == WM_CLOSE) {
      if (self != nullptr && self->closing_) ::DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  static LONGLONG counter_now() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return std::max<LONGLONG>(now.QuadPart, 1);
  }

  bool broadcast(int kind) const {
    if (message_ == 0) return false;
    return ::PostMessageW(HWND_BROADCAST, message_, static_cast<WPARAM>(kind), static_cast<LPARAM>(stamp_.load())) != 0;
  }

  void receive(int kind, LONGLONG sender) {
    // Its own request, or one of a copy that came to the lock before this one.
    if (sender != 0 && sender <= stamp_.load()) return;
    std::function<void(int)> handler;
    {
      std::unique_lock lock(state_);
      if (!first_request_) first_request_ = kind;
      handler = on_request_;
      if (!handler) {
        kept_.push_back(kind);
        return;
      }
    }
    handler(kind);
  }

  void become_reachable() {
    if (listener_.joinable()) return;
    std::unique_lock lock(state_);
    listener_ = std::thread([this] { run_window(); });
    ready_.wait(lock, [this] { return window_ready_; });
  }

  void run_window() {
    static const wchar_t* kClass = L"TallyhawkUploaderInstance";
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = window_procedure;
      cls.hInstance = ::GetModuleHandleW(nullptr);
      cls.lpszClassName = kClass;
      ::RegisterClassW(&cls);
    });
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      // A process of a higher integrity level would otherwise drop the request of a normal one.
      ::ChangeWindowMessageFilterEx(window, message_, MSGFLT_ALLOW, nullptr);
    }
    {
      std::unique_lock lock(state_);
      window_ = window;
      window_ready_ = true;
    }
    ready_.notify_all();
    if (window == nullptr) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    std::unique_lock lock(state_);
    window_ = nullptr;
  }

  static constexpr std::chrono::milliseconds kRepeatEvery{200};

  std::wstring mutex_name_;
  UINT message_ = 0;
  std::atomic<LONGLONG> stamp_{1};
  int sent_kind_ = 0;  // set by the claiming thread, read while it waits
  // A mutex belongs to the thread that took it, and two locks of one process (tests have them)
  // must not share an owner: each lock has a thread of its own for it, alive as long as the lock.
  OwnerThread owner_;
  win::Handle mutex_;  // touched on the owner thread only
  bool owned_ = false;
  mutable std::mutex state_;
  std::condition_variable ready_;
  std::vector<int> kept_;
  std::optional<int> first_request_;
  bool window_ready_ = false;
  HWND window_ = nullptr;
  std::function<void(int)> on_request_;
  std::thread listener_;
  std::atomic<bool> closing_{false};
};

}  // namespace

std::unique_ptr<InstanceLock> make_instance_lock(const std::string& name, const std::string& message_name,
                                                 const std::filesystem::path& data_dir) {
  (void)create_private_directories(data_dir);
  return std::make_unique<WindowsInstanceLock>(name, message_name, data_dir);
}

}  // namespace tallyhawk::platform
