#pragma once
// Pictures of the service's texts and support profile photos, fetched only from safe addresses
// (https, a host, no user information — every redirect too) and decoded only as raster formats
// (PNG, JPEG, WebP, GIF), at a fixed width. Answers are kept in a small memory cache, and those
// the server lets be kept (a "max-age") also in a bounded file cache of the application's
// cache folder, so a picture shown again, also after a restart, is not fetched again. The
// sign-out wipe empties both.
//
//   auto* image = Gtk::manage(new NetworkImage(url, {.fit = NetworkImage::Fit::cover, .aspect = 16.0 / 9}));

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "ui/kit/app_palette.h"

namespace qv {

// The one rule for pictures: scheme exactly "https" (any case), a non-empty host, no user
// information.
bool isSafeImageUrl(std::string_view url);

// Which raster format the bytes start with: "png", "jpeg", "webp", "gif", or none.
std::optional<std::string> sniffRasterFormat(std::string_view bytes);

class ImageLoadError : public std::runtime_error {
 public:
  explicit ImageLoadError(const std::string& detail) : std::runtime_error("ImageLoadError: " + detail) {}
};

// Decodes raster bytes at `width` pixels (the height follows the aspect ratio); throws
// ImageLoadError for anything else. Runs on any thread.
Glib::RefPtr<Gdk::Pixbuf> decodeRasterImage(const std::string& bytes, int width);

struct NetworkImageLoaderOptions {
  // PEM files of CAs trusted besides the system's (the tests' loopback server).
  std::vector<std::string> extraTrustedCaFiles;
  std::uint64_t maxBytes = 10 * 1024 * 1024;
  int maxRedirects = 5;
  std::size_t cacheEntries = 32;
  // The file cache's folder; none: the application's ($XDG_CACHE_HOME/com.quorvane.app/images),
  // read from the environment at each use.
  std::optional<std::filesystem::path> fileCacheFolder;
  // The most the file cache holds; the oldest entries go first.
  std::uint64_t fileCacheBytes = 64ull * 1024 * 1024;
};

// The file cache's folder in effect.
std::filesystem::path networkImageFileCacheFolder();
// Forgets every picture, in memory and on disk (sign-out).
void clearNetworkImageCaches();

// Replaces the loader's options and empties its cache (start-up, and tests).
void configureNetworkImageLoader(NetworkImageLoaderOptions options);
// The picture at the URL decoded at `width`; fails with ImageLoadError (refused address, a
// failed fetch, an unknown format) or the HTTP failure.
async::Future<Glib::RefPtr<Gdk::Pixbuf>> loadNetworkImage(const std::string& url, int width);

class NetworkImage : public Gtk::DrawingArea {
 public:
  enum class Fit {
    width,  // as wide as the picture (at most the room given), its own aspect
    cover,  // fills a box of `aspect`, cropped to it
  };
  enum class Phase { loading, loaded, failed };
  struct Options {
    Fit fit = Fit::width;
    double aspect = 16.0 / 9.0;  // width / height, for cover
    int decodeWidth = 800;
    std::chrono::milliseconds fadeIn{0};
    // While loading and after a failure: a plain box (and a broken-image icon) in these colours;
    // without them nothing is shown and the image takes no room.
    std::optional<Argb> placeholder;
    std::optional<Argb> brokenIcon;
  };

  NetworkImage(std::string url, Options options);
  ~NetworkImage() override;

  Phase phase() const { return phase_; }
  const std::string& url() const { return url_; }
  // Whether the address passed the rule and a fetch was started.
  bool fetched() const { return fetched_; }
  // New colours for the loading box and the broken-image icon (a theme change).
  void setPlaceholderColours(Argb placeholder, Argb brokenIcon);
  // Called once when the picture is shown or has failed.
  void onSettled(std::function<void(Phase)> callback) { settled_ = std::move(callback); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  void settle(Phase phase);
  bool occupiesRoom() const;

  std::string url_;
  Options options_;
  Phase phase_ = Phase::loading;
  bool fetched_ = false;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  std::function<void(Phase)> settled_;
  std::int64_t shownAt_ = 0;  // monotonic microseconds, for the fade
  guint fadeTick_ = 0;
  async::AliveToken alive_;
};

}  // namespace qv
