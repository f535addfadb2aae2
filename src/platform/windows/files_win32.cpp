// Files the program writes live under the user's profile, whose folders are private to the user
// already; new files and folders inherit that. Other programs may read (and delete) the program's
// files at any time, so every open shares reading and deleting.

#include <windows.h>

#include <atomic>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
constexpr DWORD kShareReaders = FILE_SHARE_READ | FILE_SHARE_DELETE;

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(win::last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

Status write_and_close(win::Handle file, std::string_view bytes, bool durable) {
  auto written = write_all(file.get(), bytes);
  if (written && durable && !::FlushFileBuffers(file.get())) written = std::unexpected(win::last_error_text());
  return written;
}
}  // namespace

Status create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(win::last_error_text());
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::string("not a directory"));
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareReaders, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win::last_error_text());
  return write_and_close(std::move(file), bytes, durable);
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  // Appending only: each write lands at the end, also when another process appends meanwhile.
  win::Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win::last_error_text());
  return write_and_close(std::move(file), bytes, durable);
}

Status flush_file(const std::filesystem::path& path) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(win::last_error_text());
  if (!::FlushFileBuffers(file.get())) return std::unexpected(win::last_error_text());
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  // A file that another thread or program is reading (the worker reads the settings every second,
  // a virus scanner looks at every new file) cannot be replaced until it is closed again: such a
  // reader is waited out for a moment instead of failing the save.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 100)
      return std::unexpected(win::error_text(error));
    ::Sleep(10);
  }
}

std::expected<void, ExclusiveCreateError> create_new_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  static std::atomic<unsigned> serial{0};
  const auto temp = path.parent_path() / (L"." + path.filename().native() + L".part-" +
                                          std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                          std::to_wstring(serial.fetch_add(1)));
  if (auto written = write_private_file(temp, bytes, true); !written) {
    ::DeleteFileW(temp.c_str());
    return std::unexpected(ExclusiveCreateError{false, written.error()});
  }
  // Without MOVEFILE_REPLACE_EXISTING the rename fails when the name is taken.
  if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = ::GetLastError();
  ::DeleteFileW(temp.c_str());
  return std::unexpected(ExclusiveCreateError{error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS,
                                              win::error_text(error)});
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
  return ::_wfopen(path.c_str(), L"rb");
}

std::string describe_error(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return win::error_text(static_cast<DWORD>(ec.value()));
  return ec.message();
}

}  // namespace tallyhawk::platform
