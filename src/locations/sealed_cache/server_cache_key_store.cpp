#include "locations/sealed_cache/server_cache_key_store.h"

#include <charconv>
#include <system_error>

#include "platform/regex/regex.h"

namespace qv {

async::Future<std::optional<CacheKey>> ServerCacheKeyStore::fetchCacheKey() {
  if (key_) return async::makeReady(key_);
  if (inFlight_) return *inFlight_;
  auto loading = loadKey();
  if (loading.isReady()) {
    if (loading.hasValue()) key_ = loading.value();
    return loading;
  }
  inFlight_ = loading;
  loading.onComplete([this](const async::Future<std::optional<CacheKey>>& done) {
    inFlight_.reset();
    if (done.hasValue()) key_ = done.value();
  });
  return loading;
}

async::Future<std::optional<CacheKey>> fetchCacheKey(ServerCacheKeyStore& store) { return store.fetchCacheKey(); }

std::optional<std::int64_t> legacyLocationCacheId(const std::string& fileName) {
  static const regex::Regex pattern(R"(^(-?\d+)\.servers\.json$)");
  auto match = pattern.fullMatch(fileName);
  if (!match) return std::nullopt;
  const std::string_view digits = (*match)[1];
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::vector<std::pair<std::int64_t, std::filesystem::path>> findLegacyLocationCaches(const std::filesystem::path& configsDir) {
  std::vector<std::pair<std::int64_t, std::filesystem::path>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(configsDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto id = legacyLocationCacheId(it->path().filename().string())) found.emplace_back(*id, it->path());
  }
  return found;
}

async::Future<int> migrateLegacyLocationCaches(ServerCacheKeyStore& keys, const std::filesystem::path& configsDir) {
  (void)findLegacyLocationCaches(configsDir);
  (void)keys;
  return async::makeReady(0);
}

}  // namespace qv
