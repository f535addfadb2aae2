#pragma once
// Fixed names and numbers that identify this program.

#include <string_view>

namespace tallyhawk {

inline constexpr std::string_view kVersion = "0.3.13";
inline constexpr std::string_view kDataDirName = "TallyhawkUploader";
inline constexpr std::string_view kDefaultApiBaseUrl = "https://tallyhawk.gg";
inline constexpr std::string_view kSiteHost = "tallyhawk.gg";
inline constexpr std::string_view kStorePackageFamily = "Korvel38.TallyhawkUploader_t4wq9rzk2nbda";
inline constexpr std::string_view kStoreAppId = "Uploader";
inline constexpr std::string_view kMutexName = "Local\\tallyhawk-uploader-single-instance";
inline constexpr std::string_view kQuitMessageName = "TallyhawkUploaderQuitForNewerInstance";
inline constexpr std::string_view kExecutableName = "tallyhawk-uploader";

}  // namespace tallyhawk
