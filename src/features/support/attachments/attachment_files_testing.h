#pragma once
// Tests only: the files the attachment checks are tried on. A sparse file has its size without
// its bytes, so a 6 GB video costs the disk nothing; an image is a real one of that format.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

inline void sparseFile(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// A one-colour image of that size in `format` ("png", "jpeg", …), as gdk-pixbuf saves it.
inline std::string imageBytes(const char* format, int width, int height) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(image, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, format, nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

}  // namespace qv::test
