#pragma once
// Tiny geosite.dat and geoip.dat files for tests that need a tag catalogue (no geo databases
// ship here). Each file is the databases' outer message: field 1 repeated, one entry per name,
// the entry's own field 1 holding the name — all the catalogue reads of them.
//
//   test::writeGeoFixtureDatabases(dir, {"YOUTUBE", "GOOGLE"}, {"RU", "PRIVATE"});
//   GeoTagCatalog catalog = readGeoTagCatalogNow(dir);
//   geoTagCatalogProvider.overrideWith([dir] { return std::make_shared<test::FixtureGeoCatalog>(dir); })

#include <filesystem>
#include <fstream>
#include <utility>

#include "core/config/geo/geo_providers.h"
#include <string>
#include <vector>

namespace qv::test {

namespace detail {
inline void appendVarint(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}
// Field 1, length-delimited.
inline std::string lengthDelimited(const std::string& payload) {
  std::string out(1, '\x0A');
  appendVarint(out, payload.size());
  return out + payload;
}
}  // namespace detail

// The bytes of a database whose entries carry `names`, in order.
inline std::string geoFixtureDatabase(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += detail::lengthDelimited(detail::lengthDelimited(name));
  return out;
}

// Writes "geosite.dat" and "geoip.dat" into `dir` (made when missing).
inline void writeGeoFixtureDatabases(const std::filesystem::path& dir, const std::vector<std::string>& geosite,
                                     const std::vector<std::string>& geoip) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "geosite.dat", std::ios::binary) << geoFixtureDatabase(geosite);
  std::ofstream(dir / "geoip.dat", std::ios::binary) << geoFixtureDatabase(geoip);
}

// The tag catalogue provider reading the databases of `dir` in place of the active set.
class FixtureGeoCatalog : public GeoTagCatalogNotifier {
 public:
  explicit FixtureGeoCatalog(std::filesystem::path dir) : dir_(std::move(dir)) {}
  async::Future<GeoTagCatalog> build() override { return readGeoTagCatalog(dir_); }

 private:
  std::filesystem::path dir_;
};

}  // namespace qv::test
