// The avatar bytes through the real service client against the fake service's uploads, with
// the disk cache in the test's own data folder: which URLs are fetched and from where, what is
// stored, and when the network is asked again.
#include "features/account/avatar/avatar_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "features/account/avatar/avatar_cache.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "support/fake_service/fake_uploads.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a body that passes for a WebP by its first 12 bytes: "RIFF", four filler bytes and
// "WEBP". The rest is padding, so riff(300) has 288 times 'w' and riff(12) is the bare header. A
// smaller size would cut the header.
std::string riff(std::size_t size) {
  std::string bytes = "RIFF" + std::string(4, '\x20') + "WEBP";
  bytes.resize(size, 'w');
  return bytes;
}

class AvatarBytesTest : public ::testing::Test {
 protected:
  // A new read of the URL, as a new launch or a rebuilt view makes it.
  AvatarBytes bytesOf(const std::string& url) {
    // Drops every member of the family, so build() runs again and has to choose between disk and
    // network. Otherwise the provider could answer with the bytes it already holds.
    fx.container->invalidate(avatarBytesProvider);
    return async::runUntil(fx.container->read(avatarBytesProvider(url).future()), 30s);
  }
  // Returns null when the read succeeds, so a plain truth check tells whether it failed.
  std::exception_ptr failureOf(const std::string& url) {
    try {
      bytesOf(url);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::vector<std::string> cached() {
    std::vector<std::string> names;
    // A missing folder counts as an empty cache; the directory iterator would throw on it.
    if (fs::exists(avatarCacheDir()))
      for (const auto& e : fs::directory_iterator(avatarCacheDir())) names.push_back(e.path().filename().string());
    return names;
  }

  // Declared before the uploads, which are built on its service.
  test::SignedInService fx{true, {}, "qv-avatar-bytes-"};
  test::FakeUploads uploads{fx.service};
};

TEST_F(AvatarBytesTest, AWebpIsFetchedWithTheTokenStoredAndThenReadFromDisk) {
  const auto path = uploads.serve("avatars/7.webp", riff(300), "image/webp");
  EXPECT_EQ(*bytesOf("uploads/avatars/7.webp"), riff(300));
  const auto sent = fx.service.requestsTo(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + fx.pair.access);
  EXPECT_EQ(cached(), std::vector<std::string>{avatarCacheFileName("uploads/avatars/7.webp")});

  EXPECT_EQ(*bytesOf("uploads/avatars/7.webp"), riff(300));
  // The count is still 1 although the provider was invalidated, which leaves the disk as the
  // source.
  EXPECT_EQ(fx.service.countOf(path), 1u) << "the second read came from the disk";

  // Another URL of the same photo file is another cache name: fetched, and the only file left.
  EXPECT_EQ(*bytesOf("/uploads/avatars/7.webp"), riff(300));
  EXPECT_EQ(fx.service.countOf(path), 2u);
  EXPECT_EQ(cached(), std::vector<std::string>{avatarCacheFileName("/uploads/avatars/7.webp")});
}

// Three reads make two requests: v=1 is fetched, then found on disk, and v=2 has another cache
// name. Storing v=2 removes the file of v=1, so one remains.
TEST_F(AvatarBytesTest, AnUploadsPathOnAnotherHostIsReadFromTheApiWithItsQueryAndANewQueryFetchesAgain) {
  const auto path = uploads.serve("avatars/8.webp", riff(64), "image/webp");
  EXPECT_EQ(*bytesOf("https://cdn.elsewhere.example/uploads/avatars/8.webp?v=1"), riff(64));
  ASSERT_EQ(fx.service.countOf(path), 1u);
  EXPECT_EQ(fx.service.requestsTo(path)[0].query, "v=1");
  EXPECT_EQ(*bytesOf("https://cdn.elsewhere.example/uploads/avatars/8.webp?v=1"), riff(64));
  EXPECT_EQ(fx.service.countOf(path), 1u);
  EXPECT_EQ(*bytesOf("https://cdn.elsewhere.example/uploads/avatars/8.webp?v=2"), riff(64));
  EXPECT_EQ(fx.service.countOf(path), 2u) << "a new photo's URL differs in its query";
  EXPECT_EQ(fx.service.requestsTo(path)[1].query, "v=2");
  EXPECT_EQ(cached().size(), 1u);
}

TEST_F(AvatarBytesTest, ApiUrlsOutsideUploadsAreKeptAndOtherHostsAreRefusedUnfetched) {
  fx.service.on("GET", "/media/avatar-9.webp", test::Reply{.status = 200, .body = riff(40), .contentType = "image/webp"});
  EXPECT_EQ(*bytesOf(fx.service.baseUrl() + "/media/avatar-9.webp"), riff(40));
  EXPECT_EQ(fx.service.countOf("/media/avatar-9.webp"), 1u);

  // Taken before the refused read, so the comparison further down shows that the read sent nothing
  // to this path.
  const auto before = fx.service.requestsTo("/media/avatar-9.webp").size();
  const auto refused = failureOf("https://other.example/media/avatar-9.webp");
  ASSERT_TRUE(refused);
  try {
    std::rethrow_exception(refused);
  } catch (const AvatarUrlRefused& e) {
    EXPECT_EQ(e.name(), "url");
    EXPECT_EQ(e.invalidValue(), "https://other.example/media/avatar-9.webp");
    EXPECT_NE(std::string(e.what()).find("not an uploads URL of our API"), std::string::npos) << e.what();
  }
  EXPECT_EQ(fx.service.requestsTo("/media/avatar-9.webp").size(), before);
  EXPECT_TRUE(failureOf("")) << "an empty URL is no photo";
}

// The 12 and 13 byte cases sit on either side of the limit in isWebpImage, which asks for more
// than 12 bytes. Each body is read twice: a stored one costs one request, any other costs two.
TEST_F(AvatarBytesTest, BodiesThatAreNoWebpAreShownButNeverStored) {
  const struct {
    const char* name;
    std::string bytes;
    std::string type;
    bool stored;
  } cases[] = {
      {"twelve RIFF bytes", riff(12), "image/webp", false},
      {"thirteen RIFF bytes", riff(13), "image/webp", true},
      {"a PNG", "\x89PNG\r\n\x1a\n-png-body", "image/png", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The PNG case stores nothing and so would not displace the file left by the thirteen-byte
    // case; without this its expected count of 0 would fail.
    clearAvatarCache();
    // A new path for each case starts its request count at zero.
    const std::string relative = "avatars/case-" + std::to_string(++n);
    const auto path = uploads.serve(relative, c.bytes, c.type);
    EXPECT_EQ(*bytesOf(path), c.bytes);
    EXPECT_EQ(*bytesOf(path), c.bytes);
    EXPECT_EQ(fx.service.countOf(path), c.stored ? 1u : 2u);
    EXPECT_EQ(cached().size(), c.stored ? 1u : 0u);
  }
}

TEST_F(AvatarBytesTest, AnEmptyBodyAndAFailedDownloadReachTheViewAsFailures) {
  const auto empty = uploads.serveEmpty("avatars/empty.webp");
  try {
    bytesOf(empty);
    ADD_FAILURE() << "an empty body is no photo";
  } catch (const std::logic_error& e) {
    // The number is the response's own status: a 200 without a body is still a failure.
    EXPECT_STREQ(e.what(), "empty avatar body (status 200)");
  }
  fx.service.on("GET", "/uploads/avatars/gone.webp", test::Reply::json(404, R"({"detail":"Not Found"})"));
  EXPECT_TRUE(failureOf("/uploads/avatars/gone.webp"));
  // Neither the empty body nor the 404 left a file behind.
  EXPECT_TRUE(cached().empty());
}

}  // namespace
}  // namespace qv
