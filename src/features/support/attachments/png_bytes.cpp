#include "features/support/attachments/png_bytes.h"

#include <stdexcept>

namespace qv {

std::string encodePng(GdkPixbuf* image) {
  if (!image) throw std::runtime_error("no image to encode");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr)) {
    const std::string reason = error ? error->message : "png";
    g_clear_error(&error);
    g_free(buffer);
    throw std::runtime_error("the image could not be encoded as PNG: " + reason);
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::optional<std::string> toPngBytes(std::string_view bytes) {
  if (bytes.size() >= 8 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
      bytes[3] == 'G')
    return std::string(bytes);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  g_clear_error(&error);
  // Closed in every case: the loader gives its frame only once it has all the bytes.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  std::optional<std::string> png;
  if (written && closed) {
    if (GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader)) {
      try {
        png = encodePng(frame);
      } catch (const std::exception&) {
        // An image that cannot be encoded is no image to attach: the caller says so.
      }
    }
  }
  g_object_unref(loader);
  return png;
}

}  // namespace qv
