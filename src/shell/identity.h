#pragma once
// Fixed names and numbers that identify this program.

#include <string_view>

#include "tallyhawk_version.h"

namespace tallyhawk {

inline constexpr std::string_view kDataDirName = "TallyhawkUploader";
inline constexpr std::string_view kDefaultApiBaseUrl = "https://tallyhawk.gg";
inline constexpr std::string_view kSiteHost = "tallyhawk.gg";
inline constexpr std::string_view kStorePackageFamily = "Korvel38.TallyhawkUploader_t4wq9rzk2nbda";
inline constexpr std::string_view kStoreAppId = "Uploader";
inline constexpr std::string_view kMutexName = "Local\\tallyhawk-uploader-single-instance";
inline constexpr std::string_view kQuitMessageName = "TallyhawkUploaderQuitForNewerInstance";
inline constexpr std::string_view kExecutableName = "tallyhawk-uploader";
// The name the desktop knows the program's windows by: its menu entry's name, their app id on
// Wayland and their class on X11, so that a dock or a task switcher shows the entry's name and icon.
inline constexpr std::string_view kDesktopAppId = "gg.tallyhawk.Uploader";

}  // namespace tallyhawk
