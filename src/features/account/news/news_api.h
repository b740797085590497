#pragma once
// The service's news: the feed, 20 posts a page, and one post by its id.
//
//   auto more = container.read(newsFeedProvider.notifier())->loadNextPage();
//   auto post = co_await container.read(newsItemProvider(12).future());

#include <cstdint>
#include <memory>
#include <string_view>

#include "features/account/paged/paged_list.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"
#include "service/models/account/news_records.h"

namespace qv {

inline constexpr std::string_view kNewsPath = "/api/news";
inline constexpr std::string_view kNewsFeedLogLabel = "News feed";

class NewsApi {
 public:
  explicit NewsApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  // An empty answer is the server error "Empty response"; one that cannot be read fails.
  async::Future<NewsListResponse> getNewsList(std::int64_t offset);
  // A "news" value that is no object is the server error "Malformed response".
  async::Future<NewsItem> getNewsItem(std::int64_t id);

 private:
  std::shared_ptr<ApiClient> client_;
};

class NewsApiNotifier : public state::AsyncNotifier<std::shared_ptr<NewsApi>> {
 public:
  async::Future<std::shared_ptr<NewsApi>> build() override;
};
extern const state::AsyncNotifierProvider<NewsApiNotifier> newsApiProvider;

// The feed ends when the service says nothing follows, and also at a page without posts.
PageResult<NewsItem> newsPageOf(NewsListResponse answer);

class NewsFeedNotifier : public PagedListNotifier<NewsItem, NewsApi> {
 public:
  NewsFeedNotifier();
};
extern const state::AsyncNotifierProvider<NewsFeedNotifier> newsFeedProvider;

class NewsItemNotifier : public state::AsyncNotifier<NewsItem> {
 public:
  explicit NewsItemNotifier(std::int64_t id) : id_(id) {}
  async::Future<NewsItem> build() override;

 private:
  std::int64_t id_;
};
extern const state::Family<state::AsyncNotifierProvider<NewsItemNotifier>, std::int64_t> newsItemProvider;

// The moment a post is dated by: when it was published, else when it was made.
ApiTime newsDate(const NewsItem& item);

}  // namespace qv
