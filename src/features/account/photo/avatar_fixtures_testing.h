#pragma once
// Tests and benchmarks only: the picture files a user picks, made on the spot. Four-colour
// quadrant pictures (red, green / blue, yellow) so a crop shows where it lies; a PNG of any size
// written row by row (a 10,000 px square without holding its pixels); a JPEG carrying a GPS
// position in its EXIF block; a PNG half transparent; a WebP; and the chunks of a PNG.
//
//   const std::string big = quadrantPng(10'000, 10'000);
//   const std::string jpeg = withGpsExif(quadrantJpeg(800, 600));
//   for (const auto& chunk : pngChunkTypes(uploaded)) ...   // "IHDR", "IDAT", "IEND"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kTopLeft{230, 30, 30}, kTopRight{30, 200, 60}, kBottomLeft{30, 60, 220}, kBottomRight{240, 220, 40};

inline Rgb quadrantColour(int x, int y, int width, int height) {
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

namespace detail {
inline void putBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
inline void putChunk(std::string& out, const char* type, const std::string& data) {
  putBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  putBe32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}
}  // namespace detail

// An RGB PNG of the quadrant picture, deflated row by row: rows repeat within a half, and the
// "up" filter makes each repeat all zeros, so even 10,000 px squares are small and quick.
inline std::string quadrantPng(int width, int height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  detail::putBe32(header, width);
  detail::putBe32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  detail::putChunk(png, "IHDR", header);
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit");
  std::string compressed;
  std::vector<unsigned char> row(1 + 3 * static_cast<std::size_t>(width));
  std::vector<unsigned char> out(1 << 16);
  auto feed = [&](unsigned char* data, std::size_t size, int flush) {
    z.next_in = data;
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      compressed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  for (int y = 0; y < height; ++y) {
    const bool fresh = y == 0 || y == height / 2;
    row[0] = fresh ? 0 : 2;
    for (int x = 0; x < width; ++x) {
      const Rgb c = quadrantColour(x, y, width, height);
      for (int k = 0; k < 3; ++k) row[1 + 3 * x + k] = fresh ? c[k] : 0;
    }
    feed(row.data(), row.size(), Z_NO_FLUSH);
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  detail::putChunk(png, "IDAT", compressed);
  detail::putChunk(png, "IEND", "");
  return png;
}

// The quadrant picture as pixels, with an alpha channel when asked (then fully opaque).
inline GdkPixbuf* quadrantPixbuf(int width, int height, bool alpha = false) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(p), n = gdk_pixbuf_get_n_channels(p);
  guchar* pixels = gdk_pixbuf_get_pixels(p);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = quadrantColour(x, y, width, height);
      guchar* px = pixels + y * stride + x * n;
      px[0] = c[0], px[1] = c[1], px[2] = c[2];
      if (alpha) px[3] = 255;
    }
  return p;
}

inline std::string savedAs(GdkPixbuf* pixels, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = std::string(type) == "jpeg"
                         ? gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, type, &error, "quality", "95", nullptr)
                         : gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, type, &error, nullptr);
  g_object_unref(pixels);
  if (!saved) {
    const std::string why = error ? error->message : type;
    g_clear_error(&error);
    throw std::runtime_error("could not save the fixture: " + why);
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

inline std::string quadrantJpeg(int width, int height) { return savedAs(quadrantPixbuf(width, height), "jpeg"); }
inline std::string quadrantWebp(int width, int height) { return savedAs(quadrantPixbuf(width, height), "webp"); }

// The left half fully transparent, the right half opaque quadrant colours.
inline std::string halfTransparentPng(int width, int height) {
  GdkPixbuf* p = quadrantPixbuf(width, height, true);
  const int stride = gdk_pixbuf_get_rowstride(p);
  guchar* pixels = gdk_pixbuf_get_pixels(p);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / 2; ++x) pixels[y * stride + x * 4 + 3] = 0;
  return savedAs(p, "png");
}

// The JPEG with an EXIF block right after its start marker naming a position (59° 56′ N), as
// a phone's camera writes one.
inline std::string withGpsExif(const std::string& jpeg) {
  auto le16 = [](std::string& s, std::uint16_t v) { s.push_back(static_cast<char>(v & 0xff)), s.push_back(static_cast<char>(v >> 8)); };
  auto le32 = [&](std::string& s, std::uint32_t v) { le16(s, v & 0xffff), le16(s, static_cast<std::uint16_t>(v >> 16)); };
  std::string tiff = "II*";
  tiff.push_back('\0');
  le32(tiff, 8);
  le16(tiff, 1);  // IFD0: the GPS pointer
  le16(tiff, 0x8825), le16(tiff, 4), le32(tiff, 1), le32(tiff, 26);
  le32(tiff, 0);
  le16(tiff, 2);  // the GPS IFD at 26: latitude reference and latitude
  le16(tiff, 0x0001), le16(tiff, 2), le32(tiff, 2), tiff += std::string("N\0\0\0", 4);
  le16(tiff, 0x0002), le16(tiff, 5), le32(tiff, 3), le32(tiff, 56);
  le32(tiff, 0);
  for (std::uint32_t part : {59u, 56u, 0u}) le32(tiff, part), le32(tiff, 1);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xff\xe1";
  const auto length = static_cast<std::uint16_t>(payload.size() + 2);
  segment.push_back(static_cast<char>(length >> 8)), segment.push_back(static_cast<char>(length & 0xff));
  return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

// The chunk types of a PNG in order; throws for bytes that are no PNG.
inline std::vector<std::string> pngChunkTypes(const std::string& png) {
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) throw std::runtime_error("no PNG signature");
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint32_t length = (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    types.push_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

}  // namespace qv::test
