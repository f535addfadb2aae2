// Writes the program's .ico file from its own logo drawing; run by the Windows build on the
// build machine. Usage: make_icon OUTPUT
#include <cstdio>
#include <fstream>

#include "ui/icon_drawing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUTPUT\n");
    return 2;
  }
  const std::string icon = tallyhawk::ui::logo_icon_file(tallyhawk::ui::kIconFileSizes);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
