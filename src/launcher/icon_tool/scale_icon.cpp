// scale_icon IN SIZE OUT: writes IN scaled to SIZE pixels on its longer side (its aspect kept)
// to OUT as PNG, as the launcher scaled the window's first icon itself before. Run by the
// build: the launcher reads the small file for the window's first frame, since decoding and
// scaling the large one took ~1.5 ms on the way to it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN SIZE OUT\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
  if (image == nullptr || size <= 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error != nullptr ? error->message : "no size");
    if (error != nullptr) g_error_free(error);
    if (image != nullptr) g_object_unref(image);
    return 1;
  }
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int longer = MAX(width, height);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, MAX(1, width * size / longer), MAX(1, height * size / longer),
                                              GDK_INTERP_BILINEAR);
  g_object_unref(image);
  const gboolean saved = scaled != nullptr && gdk_pixbuf_save(scaled, argv[3], "png", &error, nullptr);
  if (!saved) std::fprintf(stderr, "%s: %s\n", argv[3], error != nullptr ? error->message : "cannot scale");
  if (error != nullptr) g_error_free(error);
  if (scaled != nullptr) g_object_unref(scaled);
  return saved ? 0 : 1;
}
