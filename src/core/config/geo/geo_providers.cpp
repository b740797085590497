/*
 * Defines the two asynchronous notifier providers for geo data, one shared constant each, built by
 * the same factory.
 */
#include "core/config/geo/geo_providers.h"

namespace qv {

const state::AsyncNotifierProvider<ActiveGeoDataNotifier> activeGeoDataProvider =
    state::asyncNotifierProvider<ActiveGeoDataNotifier>();

const state::AsyncNotifierProvider<GeoTagCatalogNotifier> geoTagCatalogProvider =
    state::asyncNotifierProvider<GeoTagCatalogNotifier>();

}  // namespace qv
