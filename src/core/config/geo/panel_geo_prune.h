#pragma once
// Panel rules (routing rules a subscription attaches to its locations) may name geo categories
// that the active databases lack; the core would refuse to start on them, so they are pruned
// before a build.

#include "core/config/geo/geo_tag_catalog.h"
#include "locations/model/location_entry.h"
#include "platform/async/future.h"

#include <functional>
#include <vector>

namespace qv {

using GeoTagCatalogSource = std::function<async::Future<GeoTagCatalog>()>;

// The entries with every unknown "geosite:"/"geoip:" value removed from their panel rules; a
// rule left without values goes whole. The catalogue is read only when some entry carries
// panel rules. Drops are logged once under "vpn-routing".
async::Future<std::vector<LocationEntry>> pruneUnknownPanelGeoTags(std::vector<LocationEntry> entries,
                                                                   GeoTagCatalogSource catalogSource);

}  // namespace qv
