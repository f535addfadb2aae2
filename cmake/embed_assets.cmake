# Writes a C++ source holding the exact bytes of the main window's assets.
# cmake -DOUT=file.cpp -DFILES="/path/to/index.html,/path/to/app.css,..." -P embed_assets.cmake
# Each file is served under its own name.
string(REPLACE "," ";" FILES "${FILES}")
set(code "// Generated from the files of the web app; do not edit.\n#include \"bridge/assets.h\"\n\nnamespace tallyhawk::bridge {\nnamespace {\n")
set(index 0)
set(table "")
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND code "const char k${index}[] = {${bytes} 0};\n")
  string(APPEND table "      {\"/${name}\", std::string_view(k${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND code "}  // namespace\n\nstd::span<const EmbeddedFile> embedded_files() {\n  static const EmbeddedFile files[] = {\n${table}  };\n  return files;\n}\n\n}  // namespace tallyhawk::bridge\n")
file(WRITE "${OUT}.tmp" "${code}")
file(RENAME "${OUT}.tmp" "${OUT}")
