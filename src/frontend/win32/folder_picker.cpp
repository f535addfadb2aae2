/*
 * Shows the shell's folder dialog through COM and turns the selection into a file system path. COM
 * must already be initialised on the calling thread.
 */
#include "frontend/win32/folder_picker.h"

#include <shobjidl.h>

#include "frontend/win32/com_handler.h"
#include "platform/windows/wide.h"
#include "shell/log.h"

namespace tallyhawk {

std::optional<std::filesystem::path> pick_folder(HWND owner, const std::string& title,
                                                 const std::optional<std::filesystem::path>& start) {
  win32::ComRef<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put()))) ||
      !dialog) {
    log_line("the folder picker cannot be shown");
    return std::nullopt;
  }
  DWORD options = 0;
  dialog->GetOptions(&options);
  // Added to the dialog's own defaults. FOS_FORCEFILESYSTEM admits only items that have a file
  // system path, which SIGDN_FILESYSPATH needs below.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(platform::win::widen(title).c_str());
  std::error_code ec;
  // A start folder that is missing or cannot be resolved is no error: the dialog then chooses
  // where it opens.
  if (start && std::filesystem::is_directory(*start, ec)) {
    win32::ComRef<IShellItem> folder;
    if (SUCCEEDED(::SHCreateItemFromParsingName(start->c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(folder.put()))) &&
        folder)
      dialog->SetFolder(folder.get());
  }
  // Cancelling is reported as a failure code too, so it needs no branch of its own.
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  win32::ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  std::filesystem::path chosen(path);
  ::CoTaskMemFree(path);
  return chosen;
}

}  // namespace tallyhawk
