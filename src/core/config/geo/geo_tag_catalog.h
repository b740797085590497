#pragma once
// The category names the active geo databases hold, so that rules naming a category the core
// would not find are caught before the core sees them.

#include "core/config/geo/geo_tag_set.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

struct GeoTagCatalog {
  GeoTagSet geositeTags;  // upper case, file order
  GeoTagSet geoipTags;    // upper case, file order
  bool loaded = false;    // at least one set holds a name; otherwise nothing is judged

  // The catalogue of the two sets, `loaded` set when either holds a name.
  static GeoTagCatalog of(GeoTagSet geositeTags, GeoTagSet geoipTags);

  bool operator==(const GeoTagCatalog&) const = default;
  std::size_t hash() const { return hashFields<GeoTagCatalog>(geositeTags, geoipTags, loaded); }
  std::string toString() const {
    return DataString("GeoTagCatalog")
        .field("geositeTags", geositeTags)
        .field("geoipTags", geoipTags)
        .field("loaded", loaded)
        .str();
  }
};

// The entry names of a geosite.dat or geoip.dat image: a protobuf message whose field 1
// repeats, each entry's own field 1 being its name. The walk stops quietly at the first byte
// that does not fit that layout, so a truncated or foreign file yields what came before it.
GeoTagSet geoTagNamesOf(std::string_view bytes);

// geoTagNamesOf the file; a missing file gives an empty set. Throws files::FileError when the
// file exists but cannot be read.
GeoTagSet readGeoTagNames(const std::filesystem::path& file);

// The catalogue of the folder's "geosite.dat" and "geoip.dat", read on the calling thread.
GeoTagCatalog readGeoTagCatalogNow(const std::filesystem::path& directory);

// readGeoTagCatalogNow in a background worker (the files run to several megabytes).
async::Future<GeoTagCatalog> readGeoTagCatalog(const std::filesystem::path& directory);

// The catalogue of the active set (geoDatabasesOnce). Never fails: a failed read is logged
// and gives the empty catalogue, which judges nothing.
async::Future<GeoTagCatalog> loadGeoTagCatalog();

}  // namespace qv

QV_DATA_CLASS_HASH(qv::GeoTagCatalog);
