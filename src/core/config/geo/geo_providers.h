#pragma once
// The active geo databases and their tag catalogue as providers. The updater clears
// geoDatabasesOnce and invalidates both after it activates or drops a release.

#include "core/config/geo/geo_database_set.h"
#include "core/config/geo/geo_tag_catalog.h"
#include "platform/state/state.h"

namespace qv {

class ActiveGeoDataNotifier : public state::AsyncNotifier<GeoDatabaseSet> {
 public:
  async::Future<GeoDatabaseSet> build() override { return geoDatabasesOnce(); }
};

// The set the next core start uses, for the screens.
extern const state::AsyncNotifierProvider<ActiveGeoDataNotifier> activeGeoDataProvider;

class GeoTagCatalogNotifier : public state::AsyncNotifier<GeoTagCatalog> {
 public:
  async::Future<GeoTagCatalog> build() override { return loadGeoTagCatalog(); }
};

// The catalogue of the active set; empty (judging nothing) while unreadable.
extern const state::AsyncNotifierProvider<GeoTagCatalogNotifier> geoTagCatalogProvider;

}  // namespace qv
