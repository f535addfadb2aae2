# The per-user installer under Wine: made with makensis from this build's program and the icon the
# Linux build draws (beside the development site the Windows tests use), then installed, run,
# installed over and uninstalled in a Wine prefix of its own.
get_filename_component(tallyhawk_linux_build "${TALLYHAWK_LINUX_DEVSITE}/../../.." ABSOLUTE)
add_test(NAME Package.windows-installer
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_installer_test.sh $<TARGET_FILE:tallyhawk-uploader>
                 ${tallyhawk_linux_build}/packaging/linux/icons/gg.tallyhawk.Uploader.ico ${TALLYHAWK_LINUX_DEVSITE}
                 $<TARGET_FILE:windows_platform_helper> ${TALLYHAWK_WEBVIEW2_LOADER} ${TALLYHAWK_WEBVIEW2_LICENSE}
                 ${PROJECT_VERSION})
set_tests_properties(Package.windows-installer PROPERTIES LABELS package TIMEOUT 300 SKIP_RETURN_CODE 77)
