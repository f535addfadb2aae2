# The WebView2 SDK of the Windows build: its headers, and WebView2Loader.dll to put beside the
# program. tools/install-deps.sh restores the version that packaging/windows/webview2-sdk names
# from NuGet into build/webview2-sdk; nothing of it is in the repository.

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/windows/webview2-sdk/webview2-sdk.csproj _webview2_line
     REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" TALLYHAWK_WEBVIEW2_VERSION "${_webview2_line}")
set(TALLYHAWK_WEBVIEW2_SDK
    "${PROJECT_SOURCE_DIR}/build/webview2-sdk/packages/microsoft.web.webview2/${TALLYHAWK_WEBVIEW2_VERSION}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
set(_native "${TALLYHAWK_WEBVIEW2_SDK}/build/native")
if(NOT EXISTS "${_native}/include/WebView2.h" OR NOT EXISTS "${_native}/x64/WebView2Loader.dll")
  message(FATAL_ERROR
    "The WebView2 SDK (NuGet package Microsoft.Web.WebView2 ${TALLYHAWK_WEBVIEW2_VERSION}) is missing "
    "from ${TALLYHAWK_WEBVIEW2_SDK}: run tools/install-deps.sh on a machine with the dotnet client "
    "and the NuGet registry (it restores the package into build/webview2-sdk).")
endif()

add_library(tallyhawk_webview2_sdk INTERFACE)
# mingw-w64 spells one header the SDK includes in lower case.
target_include_directories(tallyhawk_webview2_sdk SYSTEM INTERFACE "${_native}/include"
                                                                  "${CMAKE_CURRENT_LIST_DIR}/webview2-compat")
set(TALLYHAWK_WEBVIEW2_LOADER "${_native}/x64/WebView2Loader.dll")
set(TALLYHAWK_WEBVIEW2_LICENSE "${TALLYHAWK_WEBVIEW2_SDK}/LICENSE.txt")
