#pragma once
// The sealed form of a location-list document: "QUSC", the format version 1, a 12-byte nonce,
// the AES-256-GCM cipher text and its 16-byte tag. The subscription id is bound into the
// associated data, so a file copied to another subscription's name does not open.
//
// Pure functions over their arguments: safe on a worker thread.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using CacheKey = std::vector<std::uint8_t>;

inline constexpr std::string_view kSealedCacheMagic = "QUSC";
inline constexpr std::uint8_t kSealedCacheVersion = 1;
// Magic, version, nonce and tag: the shortest blob (its cipher text empty).
inline constexpr std::size_t kSealedCacheMinBytes = 33;

// A blob that cannot be opened: "truncated", "not sealed", "version <n>", "authentication
// failed" or "not utf-8".
class SealedCacheUnreadable : public std::runtime_error {
 public:
  explicit SealedCacheUnreadable(std::string reason)
      : std::runtime_error("SealedCacheUnreadable(" + reason + ")"), reason_(std::move(reason)) {}
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

// The blob's bytes (as a byte string), sealed on the calling thread; sealLocationCache
// (sealed_location_store.h) moves long texts to a worker. Throws crypto::CryptoError for a key
// that is not 32 bytes.
std::string sealLocationBlob(std::string_view text, const CacheKey& key, std::int64_t subscriptionId);
// The document text. Throws SealedCacheUnreadable; any other failure passes unchanged.
std::string unsealLocationCache(const std::string& blob, const CacheKey& key, std::int64_t subscriptionId);

}  // namespace qv
