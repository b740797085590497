/*
 * Seals a text into one byte string with AES-GCM and opens it again. The subscription id goes into
 * the associated data on both sides but is not stored in the blob, so opening needs the same id
 * and key as sealing. Opening checks length, magic and version in that order before it decrypts.
 */
#include "locations/sealed_cache/sealed_blob.h"

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace qv {

namespace {

constexpr std::size_t kHeaderBytes = 5;  // magic and version

// Fixed label, then the id: binds a blob to its subscription.
std::string associatedData(std::int64_t subscriptionId) { return "QVLC:" + std::to_string(subscriptionId); }

}  // namespace

std::string sealLocationBlob(std::string_view text, const CacheKey& key, std::int64_t subscriptionId) {
  // A new nonce for each seal: GCM loses its protection when a nonce repeats under one key.
  const auto nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  const auto aad = associatedData(subscriptionId);
  const auto sealed = crypto::aesGcmSeal(key, nonce, crypto::asBytes(text), crypto::asBytes(aad));
  std::string blob;
  blob.reserve(kSealedCacheMinBytes + sealed.cipherText.size());
  blob += kSealedCacheMagic;
  blob += static_cast<char>(kSealedCacheVersion);
  blob += crypto::toText(nonce);
  blob += crypto::toText(sealed.cipherText);
  blob += crypto::toText(sealed.tag);
  return blob;
}

std::string unsealLocationCache(const std::string& blob, const CacheKey& key, std::int64_t subscriptionId) {
  // Has to come first: the fixed offsets below need 33 bytes, and for a shorter blob the cipher
  // text length would wrap around.
  if (blob.size() < kSealedCacheMinBytes) throw SealedCacheUnreadable("truncated");
  if (std::string_view(blob).substr(0, 4) != kSealedCacheMagic) throw SealedCacheUnreadable("not sealed");
  const auto version = static_cast<std::uint8_t>(blob[4]);
  if (version != kSealedCacheVersion) throw SealedCacheUnreadable("version " + std::to_string(version));
  const auto bytes = crypto::asBytes(blob);
  const auto nonce = bytes.subspan(kHeaderBytes, crypto::kGcmNonceSize);
  const auto tag = bytes.subspan(bytes.size() - crypto::kGcmTagSize);
  // Starts at 5 + 12 = 17. A 40-byte blob has 40 - 33 = 7 cipher bytes at 17 to 23 and its tag at
  // 24 to 39.
  const auto cipherText = bytes.subspan(kHeaderBytes + crypto::kGcmNonceSize,
                                        bytes.size() - kSealedCacheMinBytes);
  const auto aad = associatedData(subscriptionId);
  crypto::Bytes plain;
  try {
    // Only a failed authentication becomes SealedCacheUnreadable. Other errors, such as a key of
    // the wrong size, pass through, so a caller that drops unreadable files does not drop one for
    // them.
    plain = crypto::aesGcmOpen(key, nonce, cipherText, tag, crypto::asBytes(aad));
  } catch (const crypto::AuthenticationFailed&) {
    throw SealedCacheUnreadable("authentication failed");
  }
  std::string out = crypto::toText(plain);
  if (!text::isValidUtf8(out)) throw SealedCacheUnreadable("not utf-8");
  return out;
}

}  // namespace qv
