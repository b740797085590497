/*
 * Reads the news from the service and offers it to the interface through providers. One provider
 * waits for the API client and wraps it in a NewsApi; the feed and the single post both wait for
 * that one. The feed leaves paging to its base class, which calls fetchNewsPage with an offset,
 * while newsPageOf decides whether the page was the last.
 */
#include "features/account/news/news_api.h"

#include <string>
#include <utility>

#include "service/api/api_request.h"

namespace qv {

async::Future<NewsListResponse> NewsApi::getNewsList(std::int64_t offset) {
  http::Request options;
  options.query = {{"limit", std::to_string(kPageSize)}, {"offset", std::to_string(offset)}};
  auto fetching = client_->http().get(std::string(kNewsPath), std::move(options));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return NewsListResponse::fromJson(body); });
  co_return co_await reading;
}

async::Future<NewsItem> NewsApi::getNewsItem(std::int64_t id) {
  auto fetching = client_->http().get(std::string(kNewsPath) + "/" + std::to_string(id));
  auto reading = requestJsonObject(fetching, [](const nlohmann::json& body) { return readNewsItemAnswer(body); });
  co_return co_await reading;
}

async::Future<std::shared_ptr<NewsApi>> NewsApiNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<NewsApi>(client);
}

const state::AsyncNotifierProvider<NewsApiNotifier> newsApiProvider = state::asyncNotifierProvider<NewsApiNotifier>();

PageResult<NewsItem> newsPageOf(NewsListResponse answer) {
  // Worked out before the posts are moved away, as the vector cannot be relied on afterwards. An
  // answer with hasMore true and 0 posts still ends the feed; otherwise the next request would use
  // the same offset again.
  const bool end = !answer.hasMore || answer.news.empty();
  return {std::move(answer.news), end};
}

namespace {

// The limit goes unused because getNewsList always asks for kPageSize posts.
async::Future<PageResult<NewsItem>> fetchNewsPage(NewsApi& api, int /*limit*/, std::int64_t offset) {
  auto fetching = api.getNewsList(offset);
  NewsListResponse answer = co_await fetching;
  co_return newsPageOf(std::move(answer));
}

}  // namespace

NewsFeedNotifier::NewsFeedNotifier()
    : PagedListNotifier(clientWaitOf(newsApiProvider), fetchNewsPage, std::string(kNewsFeedLogLabel)) {}

const state::AsyncNotifierProvider<NewsFeedNotifier> newsFeedProvider = state::asyncNotifierProvider<NewsFeedNotifier>();

async::Future<NewsItem> NewsItemNotifier::build() {
  auto waiting = ref().watch(newsApiProvider.future());
  std::shared_ptr<NewsApi> api = co_await waiting;
  auto fetching = api->getNewsItem(id_);
  co_return co_await fetching;
}

const state::Family<state::AsyncNotifierProvider<NewsItemNotifier>, std::int64_t> newsItemProvider =
    state::asyncNotifierFamily<NewsItemNotifier, std::int64_t>();

ApiTime newsDate(const NewsItem& item) { return item.publishedAt.value_or(item.createdAt); }

}  // namespace qv
