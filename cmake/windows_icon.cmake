# The .exe's icon resource, made at build time from the logo drawing the program itself uses
# (src/ui/icon_drawing.cpp), at every size Windows asks for. The drawing is portable C++, built
# and run here with the build machine's own compiler, as a cross build cannot run what it makes.
#
# tallyhawk_windows_icon(TARGET RC_SOURCE) makes the icon file and lets RC_SOURCE find it.

find_program(TALLYHAWK_HOST_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "the build machine's C++ compiler, for the icon maker of a cross build")

function(tallyhawk_windows_icon target rc_source)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
  set(maker ${dir}/make_icon)
  set(icon ${dir}/tallyhawk-uploader.ico)
  set(sources ${PROJECT_SOURCE_DIR}/cmake/make_icon.cpp ${PROJECT_SOURCE_DIR}/src/ui/icon_drawing.cpp)
  add_custom_command(OUTPUT ${maker}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${TALLYHAWK_HOST_CXX} -std=c++20 -O2 -I${PROJECT_SOURCE_DIR}/src ${sources} -o ${maker}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/src/ui/icon_drawing.h
    COMMENT "Building the icon maker" VERBATIM)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${maker} ${icon}
    DEPENDS ${maker}
    COMMENT "Drawing tallyhawk-uploader.ico" VERBATIM)
  add_custom_target(${target}_icon DEPENDS ${icon})
  add_dependencies(${target} ${target}_icon)
  set_property(SOURCE ${rc_source} APPEND PROPERTY OBJECT_DEPENDS ${icon})
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${dir}>)
endfunction()
