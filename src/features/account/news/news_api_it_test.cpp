// The news through the service client against the fake service on loopback HTTPS, signed in
// with a token pair in the real keyring: the feed's pages and where it ends, the answers that
// fail a page, and one post with its malformed answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/account/news/news_api.h"
#include "platform/async/main_loop.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "shell/log/record_log.h"
#include "support/fake_service/fake_news.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeNews;
using test::Reply;

// Each test gets its own service, container and signed-in session, so feeds and request counts
// start from nothing.
class NewsApiTest : public ::testing::Test {
 protected:
  test::SignedInService fx{true, {}, "qv-news-api-"};
  FakeNews news{fx.service};

  state::ProviderContainer& c() { return *fx.container; }
  // Runs the main loop until the feed has its first page; a failed load comes out as an exception.
  PagedListState<NewsItem> feed() { return async::runUntil(c().read(newsFeedProvider.future()), 30s); }
  // Reads the current state without waiting. It dereferences the value unchecked, so a page must
  // have been loaded before.
  PagedListState<NewsItem> shown() { return *c().read(newsFeedProvider).valueOrNull(); }
  void addPosts(int count) {
    for (int i = 1; i <= count; ++i) news.addPost(FakeNews::post(i, "Post " + std::to_string(i), "2026-12-01T10:00:00Z"));
  }
  // A discarded JSON value marks "leave has_more out", which a null could not do, since null is
  // itself something the service might send.
  nlohmann::json page(nlohmann::json hasMore, nlohmann::json items = nlohmann::json::array()) {
    nlohmann::json body{{"success", true}, {"news", items}, {"total", 0}, {"limit", 20}, {"offset", 0}};
    if (!hasMore.is_discarded()) body["has_more"] = hasMore;
    return body;
  }
};

TEST_F(NewsApiTest, PagesOfTwentyUntilTheServiceSaysNoMore) {
  addPosts(23);
  // The subscription keeps the feed's state alive between the separate reads below.
  auto sub = c().listen(newsFeedProvider, [](const auto&) {});
  EXPECT_FALSE(feed().reachedEnd);
  EXPECT_EQ(shown().items.size(), 20u);
  async::runUntil(c().read(newsFeedProvider.notifier())->loadNextPage(), 30s);
  EXPECT_TRUE(shown().reachedEnd);
  EXPECT_EQ(shown().items.size(), 23u);
  // 23 posts make a page of 20 and one of 3; the second request starts at offset 20, the number of
  // posts already held.
  EXPECT_EQ(news.feedOffsets(), (std::vector<int>{0, 20}));
  for (const auto& request : fx.service.requestsTo(FakeNews::kFeedPath)) {
    EXPECT_EQ(request.params.at("limit"), "20");
    EXPECT_EQ(request.header("authorization"), "Bearer " + fx.pair.access);
  }
}

TEST_F(NewsApiTest, APageWithoutPostsEndsTheFeedWhateverHasMoreSays) {
  // The answer claims that more follows but carries no posts, and the missing posts win.
  news.answerFeed(Reply::json(200, page(true).dump()));
  auto sub = c().listen(newsFeedProvider, [](const auto&) {});
  const auto first = feed();
  EXPECT_TRUE(first.reachedEnd);
  EXPECT_TRUE(first.items.empty());
}

TEST_F(NewsApiTest, AnAnswerWithoutAReadableHasMoreFailsThePage) {
  auto sub = c().listen(newsFeedProvider, [](const auto&) {});
  // First has_more is absent, then it is the string "true", which must not pass for a boolean.
  for (const nlohmann::json& hasMore : {nlohmann::json(nlohmann::json::value_t::discarded), nlohmann::json("true")}) {
    SCOPED_TRACE(hasMore.dump());
    news.answerFeed(Reply::json(200, page(hasMore).dump()));
    // Drops the earlier result, so the next feed() asks the service again and meets the new
    // answer.
    c().invalidate(newsFeedProvider);
    EXPECT_THROW(feed(), ApiException);
  }
  news.answerFeed(Reply::json(200, ""));
  c().invalidate(newsFeedProvider);
  // Caught by hand because the kind and the message are checked, not just the type.
  try {
    feed();
    ADD_FAILURE() << "an empty answer was read";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.kind(), ApiErrorKind::server);
    EXPECT_EQ(e.message(), "Empty response");
  }
}

TEST_F(NewsApiTest, AFailedNextPageIsLoggedUnderTheFeedsLabel) {
  addPosts(25);
  auto sub = c().listen(newsFeedProvider, [](const auto&) {});
  feed();
  // Set only after the first page is in, so the failure hits the second one.
  news.answerFeed(Reply::json(502, R"({"detail": "Bad gateway"})"));
  async::runUntil(c().read(newsFeedProvider.notifier())->loadNextPage(), 30s);
  // A failed next page is a flag on the state and not an exception: the 20 posts stay and
  // loadNextPage finishes normally.
  EXPECT_TRUE(shown().loadMoreFailed);
  EXPECT_EQ(shown().items.size(), 20u);
  EXPECT_EQ(recordLog().history().back().message, "News feed: next page failed");
}

TEST_F(NewsApiTest, OnePostAndItsMalformedAnswers) {
  news.addPost(FakeNews::post(12, "Twelve", "2026-12-01T10:00:00Z", "2026-12-02T08:30:00Z"));
  const NewsItem item = async::runUntil(c().read(newsItemProvider(12).future()), 30s);
  EXPECT_EQ(item.id, 12);
  EXPECT_EQ(item.title, "Twelve");
  // Published on 2 December and created on the 1st, so the two dates cannot be mistaken for each
  // other.
  EXPECT_EQ(newsDate(item), *item.publishedAt);
  EXPECT_EQ(fx.service.countOf("/api/news/12"), 1u);

  struct Case {
    const char* body;
    std::string message;
  };
  // "news" as an array, as null and missing altogether, then a body with nothing in it, which has
  // its own message.
  const std::vector<Case> cases{
      {R"({"news": []})", "Malformed response"},
      {R"({"news": null})", "Malformed response"},
      {R"({"success": true})", "Malformed response"},
      {"", "Empty response"},
  };
  std::int64_t id = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    // A new id for each case, 101 to 104, gives each its own provider, so no earlier result is
    // read back.
    news.answerPost(++id, Reply::json(200, k.body));
    try {
      async::runUntil(c().read(newsItemProvider(id).future()), 30s);
      ADD_FAILURE() << "read a malformed post";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.kind(), ApiErrorKind::server);
      EXPECT_EQ(e.message(), k.message);
    }
  }
}

TEST(NewsDate, APostWithoutPublicationIsDatedByItsCreation) {
  NewsItem item = NewsItem::fromJson(test::FakeNews::post(1, "A", "2026-12-01T10:00:00Z"));
  EXPECT_FALSE(item.publishedAt);
  EXPECT_EQ(newsDate(item), item.createdAt);
}

}  // namespace
}  // namespace qv
