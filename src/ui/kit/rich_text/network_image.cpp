/*
 * Loads pictures by address and paints them in a widget that can fade them in. The widget calls
 * loadNetworkImage, which looks in a memory list of futures, so that requests for one address
 * share one fetch, and otherwise starts fetchBytes, which tries the file cache before the network.
 * The bytes are then decoded in a worker, and the widget settles as loaded or failed and asks for
 * a new size. One process-wide Loader holds the options, the HTTP client and the memory list.
 */
#include "ui/kit/rich_text/network_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <list>
#include <map>

#include <fmt/format.h>

#include "platform/async/launch.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "platform/async/worker.h"
#include "platform/http/http_client.h"
#include "platform/text/text.h"
#include "ui/kit/fonts.h"

namespace qv {

namespace {

struct Loader {
  NetworkImageLoaderOptions options;
  std::unique_ptr<http::Client> client;
  // Most recent last; the bytes of each answer, decoded anew for each width asked.
  std::list<std::pair<std::string, async::Future<std::string>>> cache;
};

Loader& loader() {
  static Loader instance;
  return instance;
}

http::Client& client() {
  Loader& l = loader();
  if (!l.client) {
    http::ClientOptions options;
    options.followRedirects = false;  // each hop is checked against the rule first
    options.connectTimeout = std::chrono::seconds(10);
    options.receiveTimeout = std::chrono::seconds(15);
    options.responseType = http::ResponseType::bytes;
    options.extraTrustedCaFiles = l.options.extraTrustedCaFiles;
    // Redirect statuses have to pass as well, since fetchBytes follows them by hand: 302 is
    // accepted here, 404 is not.
    options.validateStatus = [](int status) { return (status >= 200 && status < 300) || (status >= 300 && status < 400); };
    l.client = std::make_unique<http::Client>(options);
  }
  return *l.client;
}

// ---- the file cache ----
// One file per address: its name the SHA-256 of the address, its text a first line
// "<expiry in epoch seconds> <address>" and then the bytes as they came.

std::string cacheFileName(const std::string& url) {
  const auto digest = crypto::sha256(crypto::asBytes(url));
  std::string out;
  for (const auto byte : digest) out += fmt::format("{:02x}", byte);
  return out + ".img";
}

std::int64_t epochSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The seconds the answer may be kept, none when it may not ("no-store", "no-cache", no max-age).
std::optional<std::int64_t> keepSecondsOf(const http::Response& response) {
  const auto control = response.headers.get("cache-control");
  if (!control) return std::nullopt;
  const std::string text = text::toLowerAscii(*control);
  if (text.find("no-store") != std::string::npos || text.find("no-cache") != std::string::npos) return std::nullopt;
  const auto at = text.find("max-age=");
  if (at == std::string::npos) return std::nullopt;
  std::int64_t seconds = 0;
  // 8 is the length of "max-age=", so parsing starts at the first digit and stops after the last:
  // "public, max-age=600, immutable" gives 600. A value that is 0, negative or too large for 64
  // bits gives none.
  const char* begin = text.data() + at + 8;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), seconds);
  if (ec != std::errc() || end == begin || seconds <= 0) return std::nullopt;
  return seconds;
}

std::optional<std::string> readCachedBytes(const std::string& url) {
  const auto path = networkImageFileCacheFolder() / cacheFileName(url);
  std::string text;
  try {
    if (!std::filesystem::exists(path)) return std::nullopt;
    text = files::readFile(path);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable entry is a miss
  }
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  const std::string head = text.substr(0, newline);
  const auto blank = head.find(' ');
  std::int64_t expires = 0;
  // The address is stored beside the expiry and compared whole, so a file with a damaged head, or
  // one written for another address, counts as a miss.
  if (blank == std::string::npos ||
      std::from_chars(head.data(), head.data() + blank, expires).ec != std::errc() || head.substr(blank + 1) != url) {
    return std::nullopt;
  }
  // An entry serves only before its expiry second. Failing to remove an old one is ignored, since
  // the result is a miss either way.
  if (expires <= epochSecondsNow()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::nullopt;
  }
  return text.substr(newline + 1);
}

// Keeps the folder within its bound, oldest entries first.
void trimFileCache(const std::filesystem::path& folder, std::uint64_t bound) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> entries;
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    total += entry.file_size(error);
    entries.emplace_back(entry.last_write_time(error), entry.path());
  }
  // Pairs compare by write time first, which puts the oldest in front. With files of 30, 30 and 20
  // MB and a bound of 64 MB, the total of 80 falls to 50 after one removal and the loop stops.
  std::sort(entries.begin(), entries.end());
  for (const auto& [time, path] : entries) {
    if (total <= bound) break;
    const auto size = std::filesystem::file_size(path, error);
    // Only a file really removed lowers the total. The minimum keeps the unsigned total from
    // wrapping below zero when the size read now is larger than what was counted.
    if (std::filesystem::remove(path, error)) total -= std::min<std::uint64_t>(total, size);
  }
}

void writeCachedBytes(const std::string& url, const std::string& bytes, std::int64_t keepSeconds) {
  const auto folder = networkImageFileCacheFolder();
  const std::uint64_t bound = loader().options.fileCacheBytes;
  // An answer too large to fit even alone is not written, as trimming would delete the older
  // entries and then this one too. The 32 leaves room for the expiry, the blank and the newline.
  if (bytes.size() + url.size() + 32 > bound) return;
  try {
    files::ensurePrivateDirectory(folder);
    files::writeFileAtomically(folder / cacheFileName(url), std::to_string(epochSecondsNow() + keepSeconds) + " " + url + "\n" + bytes,
                               {.mode = 0600});
    trimFileCache(folder, bound);
  } catch (const std::exception&) {
    // A picture that cannot be kept is fetched again next time; nothing else depends on it.
  }
}

async::Future<std::string> fetchBytes(std::string url) {
  // The file cache is read and written under the address first asked for, while url moves along
  // with the redirects; a later request knows only the first one.
  const std::string asked = url;
  if (auto cached = readCachedBytes(asked)) co_return std::move(*cached);
  const int maxRedirects = loader().options.maxRedirects;
  const std::uint64_t maxBytes = loader().options.maxBytes;
  for (int hop = 0;; ++hop) {
    // Checked again on each hop, so a redirect to plain http or to an address with a user name
    // ends the load before a request goes there.
    if (!isSafeImageUrl(url)) throw ImageLoadError("refused address");
    http::Request request;
    request.path = url;
    // A new body for each hop keeps the content of a redirect answer out of the picture's bytes.
    std::string body;
    auto downloading = client().download(
        request, [&body](std::string_view chunk) { body.append(chunk); }, http::DownloadOptions{.maxBytes = maxBytes});
    http::Response response = co_await downloading;
    if (response.status >= 300 && response.status < 400) {
      const auto location = response.headers.get("location");
      // hop counts the redirects already followed: with a limit of 5, those met at hops 0 to 4 are
      // followed, and a sixth, met at hop 5, fails.
      if (!location || hop >= maxRedirects) throw ImageLoadError("redirected too often, or nowhere");
      // A relative target is resolved against the address it came from.
      GUri* base = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
      GUri* next = base ? g_uri_parse_relative(base, location->c_str(), G_URI_FLAGS_ENCODED, nullptr) : nullptr;
      if (base) g_uri_unref(base);
      if (!next) throw ImageLoadError("a redirect to no address");
      char* text = g_uri_to_string(next);
      url = text;
      g_free(text);
      g_uri_unref(next);
      continue;
    }
    if (const auto keep = keepSecondsOf(response)) writeCachedBytes(asked, body, *keep);
    co_return body;
  }
}

// Cairo's ARGB32 needs premultiplied BGRA words; gdk does the conversion when painting.
void paintPixbuf(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, double x, double y,
                 double scale) {
  cr->save();
  cr->translate(x, y);
  cr->scale(scale, scale);
  gdk_cairo_set_source_pixbuf(cr->cobj(), pixbuf->gobj(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
  cr->paint();
  cr->restore();
}

}  // namespace

bool isSafeImageUrl(std::string_view url) {
  if (url.empty() || !text::isValidUtf8(url)) return false;
  const std::string owned(url);
  GUri* uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* user = g_uri_get_userinfo(uri);
  // The three strings belong to uri, so the verdict is reached before it is released.
  const bool safe = scheme && text::equalsIgnoreAsciiCase(scheme, "https") && host && *host && (!user || !*user);
  g_uri_unref(uri);
  return safe;
}

std::optional<std::string> sniffRasterFormat(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

Glib::RefPtr<Gdk::Pixbuf> decodeRasterImage(const std::string& bytes, int width) {
  const auto format = sniffRasterFormat(bytes);
  if (!format) throw ImageLoadError("not a picture of a known raster format");
  GError* error = nullptr;
  GdkPixbufLoader* decoder = gdk_pixbuf_loader_new_with_type(format->c_str(), &error);
  if (!decoder) {
    const std::string detail = error ? error->message : "no decoder";
    g_clear_error(&error);
    throw ImageLoadError("no " + *format + " decoder: " + detail);
  }
  struct Target {
    int width;
  } target{std::max(1, width)};
  // The size has to be set in this signal, which comes once the dimensions are known and before
  // the pixels are allocated. A 1600 by 900 picture at width 800 gets 900 * 800 / 1600 = 450 rows;
  // a narrower picture is scaled up in the same way. target may live on the stack because the
  // decoder is released before this method returns.
  g_signal_connect(decoder, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     const int want = static_cast<Target*>(data)->width;
                     if (w <= 0 || h <= 0) return;
                     const int height = std::max(1, static_cast<int>(std::lround(double(h) * want / w)));
                     // A picture absurdly tall for its width is not worth the memory.
                     if (height > 16 * want) return;
                     gdk_pixbuf_loader_set_size(l, want, height);
                   }),
                   &target);
  const bool written = gdk_pixbuf_loader_write(decoder, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // The loader is closed after a failed write too, but then without an error slot: GLib expects an
  // empty one, and the write has already filled it.
  const bool closed = gdk_pixbuf_loader_close(decoder, written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(decoder) : nullptr;
  Glib::RefPtr<Gdk::Pixbuf> out;
  // The loader only lends its pixbuf while Glib::wrap takes over a reference, so one is added
  // first; the picture then outlives the decoder.
  if (pixbuf) out = Glib::wrap(GDK_PIXBUF(g_object_ref(pixbuf)));
  const std::string detail = error ? error->message : "undecodable";
  g_clear_error(&error);
  g_object_unref(decoder);
  if (!out) throw ImageLoadError(*format + ": " + detail);
  return out;
}

std::filesystem::path networkImageFileCacheFolder() {
  if (const auto& folder = loader().options.fileCacheFolder) return *folder;
  return files::xdgCacheHome() / "com.quorvane.app" / "images";
}

void clearNetworkImageCaches() {
  loader().cache.clear();
  std::error_code ignored;
  std::filesystem::remove_all(networkImageFileCacheFolder(), ignored);
}

void configureNetworkImageLoader(NetworkImageLoaderOptions options) {
  Loader& l = loader();
  l.options = std::move(options);
  // The client was built with the old options, so it is dropped and built again at the next fetch.
  // The files on disk are left as they are.
  l.client.reset();
  l.cache.clear();
}

async::Future<Glib::RefPtr<Gdk::Pixbuf>> loadNetworkImage(const std::string& url, int width) {
  if (!isSafeImageUrl(url)) throw ImageLoadError("refused address");
  Loader& l = loader();
  async::Future<std::string> bytes;
  auto it = std::find_if(l.cache.begin(), l.cache.end(), [&](const auto& e) { return e.first == url; });
  // An answer that is pending or has succeeded is shared; a finished failure is dropped from the
  // list, so that asking again fetches again.
  if (it != l.cache.end() && !(it->second.isReady() && it->second.hasError())) {
    bytes = it->second;
    // Moves the entry to the recent end, as eviction takes from the front.
    l.cache.splice(l.cache.end(), l.cache, it);
  } else {
    if (it != l.cache.end()) l.cache.erase(it);
    bytes = async::launch([url] { return fetchBytes(url); });
    l.cache.emplace_back(url, bytes);
    while (l.cache.size() > std::max<std::size_t>(1, l.options.cacheEntries)) l.cache.pop_front();
  }
  const std::string body = co_await bytes;
  auto decoding = async::runInWorker([body, width] { return decodeRasterImage(body, width); });
  co_return co_await decoding;
}

NetworkImage::NetworkImage(std::string url, Options options) : url_(std::move(url)), options_(options) {
  if (!isSafeImageUrl(url_)) {
    // Never fetched: what a failed load shows.
    phase_ = Phase::failed;
    return;
  }
  fetched_ = true;
  async::spawn([this, alive = alive_.handle()]() -> async::Future<void> {
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    try {
      auto loading = loadNetworkImage(url_, options_.decodeWidth);
      pixbuf = co_await loading;
    } catch (const std::exception&) {
      pixbuf.reset();
    }
    // The widget may be gone by the time the load ends, so no member is touched between the await
    // and this check.
    if (!alive) co_return;
    pixbuf_ = pixbuf;
    settle(pixbuf_ ? Phase::loaded : Phase::failed);
  });
}

NetworkImage::~NetworkImage() {
  // The fade's callback uses this object, so one still running is removed; fadeTick_ is 0 when no
  // fade is running.
  if (fadeTick_) remove_tick_callback(fadeTick_);
}

void NetworkImage::setPlaceholderColours(Argb placeholder, Argb brokenIcon) {
  options_.placeholder = placeholder;
  options_.brokenIcon = brokenIcon;
  queue_draw();
}

void NetworkImage::settle(Phase phase) {
  phase_ = phase;
  shownAt_ = g_get_monotonic_time();
  if (phase == Phase::loaded && options_.fadeIn.count() > 0) {
    fadeTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      // The clock counts microseconds and fadeIn milliseconds, hence the factor of 1000: a fade of
      // 500 ms ends after 500000.
      const bool done = g_get_monotonic_time() - shownAt_ >= options_.fadeIn.count() * 1000;
      // Returning false removes the callback, so its id is forgotten here and the destructor does
      // not remove it a second time.
      if (done) fadeTick_ = 0;
      return !done;
    });
  }
  // The wished size depends on the picture, so its arrival needs a new layout and not just a
  // redraw.
  queue_resize();
  if (settled_) settled_(phase);
}

bool NetworkImage::occupiesRoom() const {
  if (phase_ == Phase::loaded) return true;
  return options_.placeholder.has_value();
}

Gtk::SizeRequestMode NetworkImage::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void NetworkImage::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  if (!occupiesRoom()) return;
  natural = options_.fit == Fit::width && pixbuf_ ? pixbuf_->get_width() : options_.decodeWidth;
}

void NetworkImage::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!occupiesRoom() || width <= 0) return;
  if (options_.fit == Fit::cover) {
    // The height comes from the box's aspect alone, not from the picture, so a box that already
    // had room keeps its size when the picture arrives: 800 wide at 16:9 gives 450.
    natural = static_cast<int>(std::lround(width / options_.aspect));
  } else if (pixbuf_) {
    // The picture is not enlarged: one of 800 by 600 is 300 high in a width of 400, and stays 600
    // high in a width of 1000.
    const int shown = std::min(width, pixbuf_->get_width());
    natural = static_cast<int>(std::lround(double(pixbuf_->get_height()) * shown / pixbuf_->get_width()));
  }
  minimum = natural;
}

void NetworkImage::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0;
  int ignored = 0;
  get_preferred_width_vfunc(ignored, width);
  get_preferred_height_for_width_vfunc(width, minimum, natural);
}

bool NetworkImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  if (w <= 0 || h <= 0) return false;
  if (phase_ != Phase::loaded || !pixbuf_) {
    if (options_.placeholder) {
      setSourceArgb(cr, *options_.placeholder);
      cr->paint();
    }
    if (phase_ == Phase::failed && options_.brokenIcon) {
      auto layout = create_pango_layout("broken_image");
      Pango::FontDescription font;
      font.set_family(kIconFontFamily);
      font.set_absolute_size(32 * PANGO_SCALE);
      layout->set_font_description(font);
      int lw = 0;
      int lh = 0;
      layout->get_pixel_size(lw, lh);
      setSourceArgb(cr, *options_.brokenIcon);
      cr->move_to((w - lw) / 2, (h - lh) / 2);
      layout->show_in_cairo_context(cr);
    }
    return false;
  }
  double opacity = 1;
  if (options_.fadeIn.count() > 0) {
    opacity = std::clamp(double(g_get_monotonic_time() - shownAt_) / (options_.fadeIn.count() * 1000.0), 0.0, 1.0);
  }
  const double pw = pixbuf_->get_width();
  const double ph = pixbuf_->get_height();
  cr->save();
  cr->rectangle(0, 0, w, h);
  cr->clip();
  // During the fade the picture is first drawn into a group, since paintPixbuf takes no opacity;
  // the finished group is then painted at the current one.
  if (opacity < 1) cr->push_group();
  if (options_.fit == Fit::cover) {
    // The larger ratio fills both sides, and the offsets centre what overhangs: an 800 by 600
    // picture in an 800 by 450 box has scale 1 and starts at y = -75, which crops 75 pixels above
    // and below.
    const double scale = std::max(w / pw, h / ph);
    paintPixbuf(cr, pixbuf_, (w - pw * scale) / 2, (h - ph * scale) / 2, scale);
  } else {
    // The same limit as in the height request, so the drawn picture matches the room asked for.
    const double scale = std::min(1.0, w / pw);
    paintPixbuf(cr, pixbuf_, 0, 0, scale);
  }
  if (opacity < 1) {
    cr->pop_group_to_source();
    cr->paint_with_alpha(opacity);
  }
  cr->restore();
  return false;
}

}  // namespace qv
