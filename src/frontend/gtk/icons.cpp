/*
 * Turns the bundled logo into window icons: the SVG text is fetched from the app's own assets,
 * rasterised once for each size, and the resulting list is handed to GTK. Whether gdk-pixbuf can
 * read SVG is found out once per process; if it cannot, the window gets the ready-made pixel
 * picture.
 */
#include "frontend/gtk/icons.h"

#include "bridge/assets.h"
#include "ui/tray_icon.h"

namespace tallyhawk {

namespace {
bool svg_readable() {
  // The caller frees the list itself but not the formats in it, which belong to gdk-pixbuf; each
  // name is a copy and is freed.
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* f = formats; f != nullptr && !found; f = f->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
    found = name != nullptr && std::string(name) == "svg";
    g_free(name);
  }
  g_slist_free(formats);
  return found;
}

// Returns a reference the caller must release, or null when any step fails.
GdkPixbuf* render(const std::string& svg, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_set_size(loader, size, size);
  GdkPixbuf* picture = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    picture = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the picture and drops it when released below, so a reference is taken first.
    if (picture != nullptr) g_object_ref(picture);
  }
  g_object_unref(loader);
  return picture;
}
}  // namespace

std::optional<std::string> logo_svg(bool badged) {
  static const bool readable = svg_readable();
  if (!readable) return std::nullopt;
  const auto asset = bridge::serve_app_asset("https://app.localhost/logo.svg");
  if (asset.status != 200) return std::nullopt;
  std::string svg(asset.body.begin(), asset.body.end());
  if (badged) {
    // The badge of the 32 px picture: a green dot in a white ring on the lower right corner.
    const auto end = svg.rfind("</svg>");
    if (end == std::string::npos) return std::nullopt;
    // Placed last, the badge paints over the logo; 25.5 + 6.5 = 32 brings the ring exactly to the
    // edge.
    svg.insert(end, "<circle cx=\"25.5\" cy=\"25.5\" r=\"6.5\" fill=\"#fff\"/>"
                    "<circle cx=\"25.5\" cy=\"25.5\" r=\"4.1\" fill=\"#22c55e\"/>\n");
  }
  return svg;
}

void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  if (const auto svg = logo_svg(false)) {
    for (int size : {16, 24, 32, 48, 64, 128, 256})
      if (GdkPixbuf* picture = render(*svg, size)) icons = g_list_append(icons, picture);
  }
  // Also reached when the SVG was found but no size could be drawn.
  if (icons == nullptr) {
    // The pixbuf borrows these pixels without copying them, so they must outlive it.
    icons = g_list_append(icons, gdk_pixbuf_new_from_data(ui::icon_pixels().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           ui::kIconSize, ui::kIconSize, ui::kIconSize * 4, nullptr,
                                                           nullptr));
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace tallyhawk
