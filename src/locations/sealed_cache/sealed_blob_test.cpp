/*
 * Checks the blob layout, the reason given for each kind of unreadable blob, and the size at which
 * sealing moves to a worker. The blob tests call the sealing functions directly; the worker test
 * goes through sealLocationCache and needs the async fixture to wait for its result.
 */
#include "locations/sealed_cache/sealed_blob.h"

#include <gtest/gtest.h>

#include "locations/sealed_cache/sealed_location_store.h"
#include "platform/async/async.h"
#include "platform/async/async_test_support.h"
#include "platform/crypto/crypto.h"

namespace qv {
namespace {

// Made once when the test program starts and shared by the tests, so no expectation can name exact
// cipher bytes.
const CacheKey kKey = crypto::randomBytes(32);

// Gives "opened" when nothing is thrown, which matches no expected reason, so a blob that opens by
// mistake fails its case. Exceptions other than SealedCacheUnreadable are not caught here.
std::string reasonOf(const std::string& blob, const CacheKey& key, std::int64_t id) {
  try {
    unsealLocationCache(blob, key, id);
    return "opened";
  } catch (const SealedCacheUnreadable& e) {
    EXPECT_EQ(std::string(e.what()), "SealedCacheUnreadable(" + e.reason() + ")");
    return e.reason();
  }
}

TEST(SealedBlob, LayoutAndRoundTrip) {
  const std::string doc = R"({"schemaVersion":2,"fetchedAt":1,"servers":[]})";
  const auto blob = sealLocationBlob(doc, kKey, -1);
  ASSERT_EQ(blob.size(), 33 + doc.size());
  EXPECT_EQ(blob.substr(0, 4), "QUSC");
  EXPECT_EQ(blob[4], '\x01');
  EXPECT_EQ(blob.find(doc), std::string::npos) << "the document is not stored in the clear";
  EXPECT_EQ(unsealLocationCache(blob, kKey, -1), doc);
  // Compares bytes 5 to 16, where the nonce lies.
  EXPECT_NE(sealLocationBlob(doc, kKey, -1).substr(5, 12), blob.substr(5, 12)) << "a fresh nonce per seal";
  // The shortest blob holds an empty text.
  const auto empty = sealLocationBlob("", kKey, 3);
  ASSERT_EQ(empty.size(), 33u);
  EXPECT_EQ(unsealLocationCache(empty, kKey, 3), "");
}

TEST(SealedBlob, UnreadableBlobsGiveTheirReason) {
  const auto good = sealLocationBlob("[1,2,3]", kKey, 7);
  auto flipped = good;
  // The cipher text of the seven characters "[1,2,3]" fills bytes 17 to 23, so index 20 hits its
  // fourth byte and leaves header, nonce and tag intact.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
  auto version2 = good;
  // The version is checked before decryption, so the reason is the version and not a failed
  // authentication.
  version2[4] = 2;
  auto foreign = good;
  foreign[0] = 'X';
  const struct {
    const char* name;
    std::string blob;
    CacheKey key;
    std::int64_t id;
    std::string reason;
  } cases[] = {
      {"32 bytes", good.substr(0, 32), kKey, 7, "truncated"},
      {"no magic", foreign, kKey, 7, "not sealed"},
      {"newer format", version2, kKey, 7, "version 2"},
      {"copied to another subscription", good, kKey, 8, "authentication failed"},
      {"copied to the guest of that number", good, kKey, -7, "authentication failed"},
      {"another key", good, crypto::randomBytes(32), 7, "authentication failed"},
      {"altered cipher text", flipped, kKey, 7, "authentication failed"},
      {"not UTF-8 inside", sealLocationBlob("\xff\xfe", kKey, 7), kKey, 7, "not utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(reasonOf(c.blob, c.key, c.id), c.reason) << c.name;
  EXPECT_THROW(unsealLocationCache(good, CacheKey(16, 1), 7), crypto::CryptoError) << "a wrong-size key is no reason";
}

class SealOffTheLoop : public async::AsyncTest {};

TEST_F(SealOffTheLoop, LongTextsAreSealedOnAWorkerCountedInUtf16Units) {
  // 65536 two-byte characters are 65536 UTF-16 units: still sealed inline.
  std::string wide;
  // The text is 131072 bytes long, so a limit counted in bytes would send it to a worker and fail
  // the isReady check below.
  for (int i = 0; i < 65536; ++i) wide += "\xc3\xa9";
  auto inlineSeal = sealLocationCache(wide, kKey, 1);
  EXPECT_TRUE(inlineSeal.isReady());
  EXPECT_EQ(unsealLocationCache(inlineSeal.value(), kKey, 1), wide);

  auto worker = sealLocationCache(std::string(65537, 'a'), kKey, 1);
  EXPECT_FALSE(worker.isReady()) << "one unit more goes to a worker";
  EXPECT_EQ(unsealLocationCache(async::runUntil(worker), kKey, 1), std::string(65537, 'a'));
}

}  // namespace
}  // namespace qv
