#include <windows.h>

#include <thread>

#include "platform/folder_watch.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
// Whether the folder can still be opened. A folder deleted while this watch holds it open is only
// marked for deletion until the handle closes; it still has attributes, but it cannot be opened.
bool folder_still_there(const std::filesystem::path& folder) {
  win::Handle probe(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return probe.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES;

class DirectoryWatch final : public FolderWatch {
 public:
  DirectoryWatch(win::Handle directory, win::Handle stop, std::filesystem::path folder,
                 std::function<void(WatchEvent)> deliver)
      : directory_(std::move(directory)), stop_(std::move(stop)), listening_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, folder = std::move(folder), deliver = std::move(deliver)] { run(folder, deliver); });
    // Changes are collected only from the first read on: a change made as soon as this returns
    // must not be missed.
    ::WaitForSingleObject(listening_.get(), 5000);
  }

  ~DirectoryWatch() override {
    ::SetEvent(stop_.get());
    thread_.join();
  }

 private:
  void run(const std::filesystem::path& folder, const std::function<void(WatchEvent)>& deliver) {
    win::Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // DWORD-aligned, as the records inside it are.
    alignas(DWORD) static thread_local char buffer[64 * 1024];
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = done.get();
      ::ResetEvent(done.get());
      const BOOL reading = ::ReadDirectoryChangesW(directory_.get(), buffer, sizeof buffer, FALSE, kFilter, nullptr,
                                                   &overlapped, nullptr);
      ::SetEvent(listening_.get());
      if (!reading) {
        deliver({WatchEvent::Kind::closed, {}, win::last_error_text()});
        return;
      }
      const HANDLE waits[2] = {done.get(), stop_.get()};
      DWORD woke = WAIT_TIMEOUT;
      // A folder deleted under the watch does not always end the read (it stays pending on some
      // file systems and under Wine): once a second without news, look whether it is still there.
      bool gone = false;
      while ((woke = ::WaitForMultipleObjects(2, waits, FALSE, 1000)) == WAIT_TIMEOUT) {
        if (!folder_still_there(folder)) {
          gone = true;
          break;
        }
      }
      if (gone) {
        ::CancelIoEx(directory_.get(), &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(directory_.get(), &overlapped, &ignored, TRUE);
        deliver({WatchEvent::Kind::closed, {}, {}});
        return;
      }
      if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(directory_.get(), &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(directory_.get(), &overlapped, &ignored, TRUE);
        return;
      }
      DWORD bytes = 0;
      if (!::GetOverlappedResult(directory_.get(), &overlapped, &bytes, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NOTIFY_ENUM_DIR) {
          deliver({WatchEvent::Kind::error, {}, "too many changes at once - some were missed", true});
          continue;
        }
        // The folder was deleted, renamed away or its drive went.
        deliver({WatchEvent::Kind::closed, {}, win::error_text(error)});
        return;
      }
      if (bytes == 0) {
        // The system's buffer overflowed: which names changed is lost.
        deliver({WatchEvent::Kind::error, {}, "too many changes at once - some were missed", true});
        continue;
      }
      WatchEvent change{WatchEvent::Kind::change, {}, {}};
      for (DWORD offset = 0;;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        change.paths.push_back(folder / std::filesystem::path(std::wstring(name)));
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
      }
      if (!change.paths.empty()) deliver(std::move(change));
      // A folder that is gone reports no more changes; tell the receiver instead of waiting forever.
      if (!folder_still_there(folder)) {
        deliver({WatchEvent::Kind::closed, {}, {}});
        return;
      }
    }
  }

  win::Handle directory_;
  win::Handle stop_;
  win::Handle listening_;
  std::thread thread_;
};
}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> watch_folder(const std::filesystem::path& folder,
                                                                      std::function<void(WatchEvent)> deliver) {
  // Sharing everything: the watch must never stop the game or the user from changing the folder.
  win::Handle directory(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!directory.valid()) return std::unexpected(win::last_error_text());
  win::Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.valid()) return std::unexpected(win::last_error_text());
  return std::make_unique<DirectoryWatch>(std::move(directory), std::move(stop), folder, std::move(deliver));
}

}  // namespace tallyhawk::platform
