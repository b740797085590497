// The import of a large routing rules file: 1,000 categories holding 50,000 entries read,
// checked (the broad-rule guard and the geo tags) and written to the settings through the
// routing store, beside the floor: the same text parsed as bare JSON and written to a file.
// Medians of the runs are printed.
//
//   build/bench/routing_import          7 runs
//   build/bench/routing_import 3        fewer runs

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_figures.h"
#include "core/config/geo/geo_providers.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_settings.h"
#include "features/routing/transfer/routing_transfer.h"
#include "platform/async/async.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/prefs/prefs.h"

namespace {

using namespace qv;

class FixedGeoCatalog : public GeoTagCatalogNotifier {
 public:
  async::Future<GeoTagCatalog> build() override {
    return async::makeReady(GeoTagCatalog::of({"YOUTUBE", "GOOGLE", "CATEGORY-ADS-ALL"}, {"RU", "PRIVATE"}));
  }
};

// Entries of every kind the guard and the tag check look at: domains, keywords, prefixes and
// geo tags.
std::string exportOf(int categories, int entriesEach) {
  RoutingProfile profile;
  for (int c = 0; c < categories; ++c) {
    RoutingCategory category{fmt::format("cat-{}", c), fmt::format("Category {}", c),
                             c % 3 == 0 ? RuleAction::vpn : c % 3 == 1 ? RuleAction::direct : RuleAction::block};
    for (int e = 0; e < entriesEach; ++e) {
      switch (e % 5) {
        case 0: category.domains.push_back(fmt::format("site{}-{}.example", c, e)); break;
        case 1: category.domains.push_back(fmt::format("*word{}x{}*", c, e)); break;
        case 2: category.domains.push_back(fmt::format("{}.{}.{}.0/24", 11 + c % 200, e % 250, c % 250)); break;
        case 3: category.domains.push_back("geosite:youtube"); break;
        default: category.domains.push_back(fmt::format("sub{}.host{}.example", e, c)); break;
      }
    }
    category.apps.insert(fmt::format("program-{}", c));
    profile.categories.push_back(std::move(category));
  }
  return encodeRoutingExport(profile);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string text = exportOf(1000, 50);
  files::TempDir dir("qv-routing-import-bench-");
  int run = 0;
  const double import = bench::medianMicros(runs, [&] {
    const auto file = dir.path() / fmt::format("import-{}.json", run++);
    auto store = prefs::PrefsStore::openNow(file, "qv");
    state::ProviderContainer container({routingSettingsStoreProvider.overrideWithValue(store),
                                        geoTagCatalogProvider.overrideWith([] { return std::make_shared<FixedGeoCatalog>(); })});
    async::runUntil(container.read(routingProfileProvider.notifier())->ready());
    const std::string answer = async::runUntil(applyRoutingImport(container, AppLanguage::en, parseRoutingImport(text)));
    async::runUntil(store->whenPersisted());
    if (answer != "Routing settings imported") std::printf("unexpected answer: %s\n", answer.c_str());
  });
  const double floor = bench::medianMicros(runs, [&] {
    const auto document = json::parseOrdered(text);
    files::writeFileAtomically(dir.path() / "floor.json", json::compact(document));
  });
  std::printf("routing import: 1000 categories, 50000 entries, %zu bytes, %d runs (medians)\n", text.size(), runs);
  bench::row("import (parse, guard, tags, store)", import, "bare parse and write", floor);
  return 0;
}
