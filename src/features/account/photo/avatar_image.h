#pragma once
// The profile photo from a picked file to the PNG the service takes: decoded at most 2048 px
// on its longer side, framed by the user in a round crop of a 260 px square (pan and zoom),
// and rendered onto white as a square PNG of at most 512 px that fits in 1 MiB where it can.
// Problems of the image itself are AvatarImageException (unreadable, tooSmall, tooLarge).
//
//   AvatarImage image = decodeAvatarImage(bytes);                  // 6000×4000 -> 2048×1365
//   CropTransform t = initialCropTransform(image.width(), image.height());
//   t = applyCropZoom(t, 2.0, image.width(), image.height());      // the frame's centre stays
//   std::string png = encodeAvatarPng(image, avatarCropRect(t, image.width(), image.height()));

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::uint64_t kAvatarFileLimit = 41'943'040;  // 40 MiB
inline constexpr int kAvatarDecodeLongest = 2048;
inline constexpr int kAvatarShortestSide = 64;
inline constexpr double kCropFrame = 260;
inline constexpr double kCropMinZoom = 1;
inline constexpr double kCropMaxZoom = 5;
inline constexpr std::size_t kAvatarPngTarget = 1'048'576;
inline constexpr int kAvatarPngSides[] = {512, 384, 256};

// One holder's reference to decoded pixels: a copy is a new handle of the same pixels, and each
// holder lets its own go (release, or its end).
class AvatarImage {
 public:
  AvatarImage() : pixels_(nullptr) {}
  // Takes over the caller's reference.
  explicit AvatarImage(GdkPixbuf* adopted) : pixels_(adopted) {}
  AvatarImage(const AvatarImage& other) : pixels_(other.pixels_ ? GDK_PIXBUF(g_object_ref(other.pixels_)) : nullptr) {}
  AvatarImage(AvatarImage&& other) noexcept : pixels_(other.pixels_) { other.pixels_ = nullptr; }
  AvatarImage& operator=(AvatarImage other) noexcept {
    std::swap(pixels_, other.pixels_);
    return *this;
  }
  ~AvatarImage() { release(); }

  void release() {
    if (pixels_) g_object_unref(pixels_);
    pixels_ = nullptr;
  }
  bool released() const { return pixels_ == nullptr; }
  int width() const { return pixels_ ? gdk_pixbuf_get_width(pixels_) : 0; }
  int height() const { return pixels_ ? gdk_pixbuf_get_height(pixels_) : 0; }
  GdkPixbuf* pixbuf() const { return pixels_; }

 private:
  GdkPixbuf* pixels_;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size to decode at: a longer side over 2048 brings both sides down by 2048 / longer side,
// rounded and at least 1; otherwise the image's own size.
PixelSize avatarDecodeTargetSize(PixelSize intrinsic);

// The first frame of the file's bytes at avatarDecodeTargetSize. tooLarge above 40 MiB, tooSmall
// when the decoded shorter side is under 64 px, unreadable for anything else that fails.
AvatarImage decodeAvatarImage(std::string_view bytes);

// Where the laid-out image (its size times the base scale) lies in the frame: translation, then
// a uniform scale.
struct CropTransform {
  double tx = 0;
  double ty = 0;
  double scale = 1;
  bool operator==(const CropTransform&) const = default;
};

// 260 / the shorter side: at zoom 1 that side fills the frame exactly.
double cropBaseScale(int width, int height);
// Zoom 1, the image centred over the frame.
CropTransform initialCropTransform(int width, int height);
// The zoom slider at `zoom`: the point under the frame's centre stays there, and the image
// still covers the whole frame.
CropTransform applyCropZoom(const CropTransform& current, double zoom, int width, int height);
// A pan by (dx, dy) frame pixels, held so that no edge of the frame is uncovered.
CropTransform panCrop(const CropTransform& current, double dx, double dy, int width, int height);

// The square of source pixels under the frame.
struct CropRect {
  double left = 0;
  double top = 0;
  double side = 0;
  bool operator==(const CropRect&) const = default;
};
CropRect avatarCropRect(const CropTransform& transform, int width, int height);

// The rectangle drawn onto a white side × side square, as PNG. unreadable when it cannot be
// encoded.
std::string renderAvatarPng(const AvatarImage& image, const CropRect& rect, int side);
// The first of 512, 384 and 256 px (each at most the crop's whole source pixels, at least 64)
// whose PNG fits in 1 MiB; else the last one rendered.
std::string encodeAvatarPng(const AvatarImage& image, const CropRect& rect);

}  // namespace qv
