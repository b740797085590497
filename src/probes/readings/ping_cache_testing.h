#pragma once
// Test-only: a settings store in a private folder and a location-cache key handed straight to
// the ping cache, for its tests.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "platform/prefs/prefs.h"
#include "probes/readings/ping_cache_store.h"

namespace qv::testing_samples {

inline CacheKey keyOf(std::uint8_t fill) { return CacheKey(32, fill); }

// Three reality locations: Amsterdam, Berlin and Chicago.
inline std::vector<LocationEntry> threeLocations() {
  return {realityLocation("Amsterdam", "ams.example"), realityLocation("Berlin", "ber.example"),
          realityLocation("Chicago", "chi.example")};
}

// A folder made with mkdtemp under the temporary directory, removed with what it holds.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-ping-cache-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<prefs::PrefsStore> openPrefs(const PrivateFolder& folder, prefs::PrefsOptions options = {}) {
  return prefs::PrefsStore::openNow(folder.path() / "shared_preferences.json", "qv", std::move(options));
}

inline std::shared_ptr<PingCacheStore> pingCacheOver(std::shared_ptr<prefs::PrefsStore> store,
                                                     std::optional<CacheKey> key) {
  return std::make_shared<PingCacheStore>([store] { return async::makeReady(store); },
                                          [key] { return async::makeReady(key); });
}

}  // namespace qv::testing_samples
