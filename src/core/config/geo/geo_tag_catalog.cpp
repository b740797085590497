/*
 * Walks the two geo databases as protobuf bytes and collects the entry names, stepping over the
 * rest of each entry undecoded. Control runs from loadGeoTagCatalog, which awaits the active set,
 * through a worker that reads both files one after the other, down to geoTagNamesOf, which sees
 * just a byte view. Damaged bytes merely shorten the result, whereas a file that exists but can't
 * be read throws up to loadGeoTagCatalog, which turns it into a warning and an unloaded catalogue.
 */
#include "core/config/geo/geo_tag_catalog.h"

#include "core/config/geo/geo_database_set.h"
#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace qv {

namespace {

// Protobuf tag byte: field number 1 shifted left by 3, or'ed with wire type 2, gives 0x0A.
constexpr unsigned char kField1LengthDelimited = 0x0A;

// A base-128 varint at `pos`, advancing past it; none when it runs past the end or past 64 bits.
std::optional<std::uint64_t> readVarint(std::string_view bytes, std::size_t& pos) {
  // Low groups come first: AC 02 gives 0x2C, then 2 << 7, so 44 + 256 = 300.
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= bytes.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes[pos++]);
    const std::uint64_t bits = byte & 0x7F;
    // The tenth byte may only carry the top bit of a 64-bit value.
    if (shift == 63 && bits > 1) return std::nullopt;
    value |= bits << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// One character per byte, as the databases store plain ASCII names.
std::string upperCaseName(std::string_view raw) { return text::toUpperAscii(text::decodeLatin1(raw)); }

}  // namespace

GeoTagCatalog GeoTagCatalog::of(GeoTagSet geositeTags, GeoTagSet geoipTags) {
  const bool loaded = !geositeTags.empty() || !geoipTags.empty();
  return GeoTagCatalog{std::move(geositeTags), std::move(geoipTags), loaded};
}

GeoTagSet geoTagNamesOf(std::string_view bytes) {
  GeoTagSet names;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) != kField1LengthDelimited) break;
    ++pos;
    const auto length = readVarint(bytes, pos);
    // Comparing with the bytes left, instead of adding to `pos`, keeps a length near 2^64 from
    // wrapping round.
    if (!length || *length > bytes.size() - pos) break;
    const std::string_view entry = bytes.substr(pos, static_cast<std::size_t>(*length));
    pos += static_cast<std::size_t>(*length);

    // `pos` already stands behind the entry, so `continue` loses this one name and the walk stays
    // aligned.
    if (entry.empty() || static_cast<unsigned char>(entry[0]) != kField1LengthDelimited) continue;
    std::size_t inner = 1;
    const auto nameLength = readVarint(entry, inner);
    if (!nameLength || *nameLength > entry.size() - inner) continue;
    names.add(upperCaseName(entry.substr(inner, static_cast<std::size_t>(*nameLength))));
  }
  return names;
}

GeoTagSet readGeoTagNames(const std::filesystem::path& file) {
  const auto bytes = files::readFileIfExists(file);
  if (!bytes) return {};
  return geoTagNamesOf(*bytes);
}

GeoTagCatalog readGeoTagCatalogNow(const std::filesystem::path& directory) {
  auto geosite = readGeoTagNames(directory / "geosite.dat");
  auto geoip = readGeoTagNames(directory / "geoip.dat");
  return GeoTagCatalog::of(std::move(geosite), std::move(geoip));
}

async::Future<GeoTagCatalog> readGeoTagCatalog(const std::filesystem::path& directory) {
  // The path is captured by copy because the caller's reference may end before the worker runs.
  return async::runInWorker([directory] { return readGeoTagCatalogNow(directory); });
}

async::Future<GeoTagCatalog> loadGeoTagCatalog() {
  std::string failure;
  try {
    auto finding = geoDatabasesOnce();
    const GeoDatabaseSet set = co_await finding;
    auto reading = readGeoTagCatalog(set.directory);
    GeoTagCatalog catalog = co_await reading;
    appLogWrite("vpn-routing",
                fmt::format("geo catalog loaded: {} geosite / {} geoip tags", catalog.geositeTags.size(),
                            catalog.geoipTags.size()),
                AppLogLevel::debug);
    co_return catalog;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  appLogWrite("vpn-routing", "geo catalog load failed (validation disabled): " + failure, AppLogLevel::warning);
  co_return GeoTagCatalog{};
}

}  // namespace qv
