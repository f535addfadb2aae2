# What the Windows build takes from Debian: the header-only JSON and TOML libraries, through a
# folder that holds nothing but them (the host's /usr/include must never reach the cross
# compiler), and GoogleTest built for the target from Debian's sources.

set(_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(_dir nlohmann toml++)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run tools/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_headers}/${_dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})

if(TALLYHAWK_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: run tools/install-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
endif()

# The build's Wine prefix is made once, here, so that listing the tests after each link (which runs
# them under Wine) never waits for Wine to set a prefix up.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot.exe RESULT_VARIABLE _wine_ready
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT _wine_ready EQUAL 0)
    message(WARNING "Wine could not set up its prefix: the tests cannot run")
  endif()
  # A test program that crashes ends with Wine's backtrace on its output, instead of a crash
  # dialog on the test display that nobody closes (the test would then wait out its time limit).
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} reg.exe add "HKCU\\Software\\Wine\\WineDbg"
                          /v ShowCrashDialog /t REG_DWORD /d 0 /f
                  OUTPUT_QUIET ERROR_QUIET)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/webview2.cmake)
