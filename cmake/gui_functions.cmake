# The jumps that stand in for the desktop toolkit's functions (frontend/gtk/gui_library.h): one per
# name in LIST, each through a slot the program fills once it has loaded the libraries. Written at
# configure time; the file is rewritten only when the list changes.
function(tallyhawk_gui_functions list out)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    message(FATAL_ERROR "the toolkit's jumps are written for x86-64, not ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(names "")
  set(jumps "")
  set(index 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${list}: not a function name: ${line}")
    endif()
    string(APPEND names "    \"${line}\",\n")
    math(EXPR offset "${index} * 8")
    string(APPEND jumps "    .globl ${line}\n    .type ${line}, @function\n${line}:\n"
                        "    jmp *tallyhawk_gui_slots+${offset}(%rip)\n    .size ${line}, .-${line}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(content "// Generated from ${list} by cmake/gui_functions.cmake.
#include <cstddef>

extern \"C\" {
[[noreturn]] void tallyhawk_gui_not_loaded();
extern const std::size_t tallyhawk_gui_count = ${index};
extern const char* const tallyhawk_gui_names[] = {
${names}};
__attribute__((visibility(\"hidden\"))) void (*tallyhawk_gui_slots[${index}])() = {};
}

namespace {
// Until the toolkit is loaded, every slot leads to a clear stop instead of address zero.
const bool filled = [] {
  for (auto& slot : tallyhawk_gui_slots) slot = &tallyhawk_gui_not_loaded;
  return true;
}();
}  // namespace

asm(R\"(
    .text
${jumps}    .section .note.GNU-stack,\"\",@progbits
    .text
)\");
")
  file(CONFIGURE OUTPUT ${out} CONTENT "${content}" @ONLY)
endfunction()
