#pragma once
// The icons of the picker's rows. A scanned row names an icon file of any size, which is read
// and decoded off the main loop (the generic glyph stands in meanwhile); a file above 1 MiB or
// one that does not decode keeps the glyph. Decoded icons are kept per path for the picker's
// life, so scrolling back draws them at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stack.h>

#include "platform/async/alive_token.h"

namespace qv {

class IconGlyph;
struct InstalledApp;

// The icon bytes the host sent with an installed app, fitted into points × points at the
// pixel ratio `scale`; none when there are none or they do not decode (that one is logged).
Cairo::RefPtr<Cairo::Surface> installedAppIcon(const InstalledApp& app, int points, int scale);

inline constexpr std::size_t kMaxIconFileBytes = 1u << 20;
inline constexpr int kIconDecodePixels = 64;

// Premultiplied ARGB pixels, as Cairo's image surfaces hold them.
struct DecodedIcon {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> pixels;
};
// Reads and decodes a .svg (any case) or raster file fitted into size × size pixels; none for a
// missing, oversized or undecodable file. Runs on any thread; an SVG needs the renderer opened
// first (svgRendererAvailable).
std::optional<DecodedIcon> decodeIconFile(const std::string& path, int size = kIconDecodePixels);

class IconDecodeCache {
 public:
  using Ready = std::function<void(Cairo::RefPtr<Cairo::ImageSurface>)>;
  // The icon now when it is decoded; otherwise `ready` gets it once decoded (never when it
  // cannot be). Callers guard `ready` with their own alive handle.
  Cairo::RefPtr<Cairo::ImageSurface> request(const std::string& path, Ready ready);
  bool failed(const std::string& path) const;
  // Decodes under way.
  std::size_t pending() const;

 private:
  struct Entry {
    bool done = false;
    Cairo::RefPtr<Cairo::ImageSurface> image;
    std::vector<Ready> waiting;
  };
  std::map<std::string, Entry> entries_;
  async::AliveToken alive_;
};

// A 40 × 40 box: the file's icon fitted into 32 × 32, or the "apps" glyph at 22.
class AppIconView : public Gtk::Stack {
 public:
  AppIconView(std::optional<std::string> path, std::shared_ptr<IconDecodeCache> cache, bool dimmed = false);
  bool showsImage() const;

 private:
  void showImage(Cairo::RefPtr<Cairo::ImageSurface> image);

  Gtk::DrawingArea picture_;
  IconGlyph* glyph_ = nullptr;
  Cairo::RefPtr<Cairo::ImageSurface> image_;
  std::shared_ptr<IconDecodeCache> cache_;
  async::AliveToken alive_;
};

}  // namespace qv
