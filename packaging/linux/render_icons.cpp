// Writes the program's icon in the sizes a desktop looks for, from the same drawing as the tray
// icon, into an icon theme tree, and a Windows icon file with the sizes Explorer and the
// installer's pages use:
//   render_icons OUTDIR NAME  ->  OUTDIR/hicolor/{N}x{N}/apps/NAME.png, .../scalable/apps/NAME.svg,
//                                 OUTDIR/NAME.ico

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/icon_drawing.h"
#include "ui/tray_icon.h"

namespace {
namespace fs = std::filesystem;

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
constexpr int kIcoSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

// Written beside the target and renamed over it: a build never leaves half an icon behind.
bool write_png(const fs::path& path, int size) {
  auto pixels = tallyhawk::ui::icon_pixels_at(size);
  GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                              nullptr, nullptr);
  const fs::path temp = path.string() + ".tmp";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(image, temp.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "cannot write %s: %s\n", temp.c_str(), error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

bool write_text(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR NAME\n", argv[0]);
    return 2;
  }
  const fs::path theme = fs::path(argv[1]) / "hicolor";
  const std::string name = argv[2];
  for (int size : kSizes) {
    const auto dir = theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    fs::create_directories(dir);
    if (!write_png(dir / (name + ".png"), size)) return 1;
  }
  const auto scalable = theme / "scalable" / "apps";
  fs::create_directories(scalable);
  if (!write_text(scalable / (name + ".svg"), tallyhawk::ui::icon_svg())) {
    std::fprintf(stderr, "cannot write the scalable icon\n");
    return 1;
  }
  if (!write_text(fs::path(argv[1]) / (name + ".ico"), tallyhawk::ui::logo_icon_file(kIcoSizes))) {
    std::fprintf(stderr, "cannot write the Windows icon\n");
    return 1;
  }
  return 0;
}
