#pragma once
// The lists of the account area that the service hands out in pages (the news feed, the
// invited users). One notifier loads the first page when it is built, appends the next page on
// request without repeating ids, knows when the list has ended, and never lets a failed request
// for more take away what is already on screen.
//
//   class FeedNotifier : public PagedListNotifier<NewsItem, NewsApi> { ... };
//   auto more = container.read(feedProvider.notifier())->loadNextPage();
//   co_await more;   // never fails

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

inline constexpr int kPageSize = 20;

template <class Item>
struct PagedListState {
  std::vector<Item> items;
  // Everything the service has returned so far, repeats included: the offset of the next page.
  std::int64_t nextOffset = 0;
  bool reachedEnd = false;
  bool loadingMore = false;
  bool loadMoreFailed = false;

  bool operator==(const PagedListState&) const = default;
  std::string toString() const {
    return fmt::format("PagedListState(items: {}, nextOffset: {}, reachedEnd: {}, loadingMore: {}, loadMoreFailed: {})",
                       items.size(), nextOffset, reachedEnd, loadingMore, loadMoreFailed);
  }
};

template <class Item>
struct PageResult {
  std::vector<Item> items;
  bool reachedEnd = false;
};

// Writes "<label>: next page failed" with the error to the record log.
void recordNextPageFailure(const std::string& label, const std::exception_ptr& error);

// Appends to `present` the page's items whose ids it does not hold yet, repeats inside the
// page dropped as well.
template <class Item>
void appendNewIds(std::vector<Item>& present, std::vector<Item> page) {
  std::set<std::int64_t> seen;
  for (const auto& item : present) seen.insert(item.id);
  for (auto& item : page) {
    if (seen.insert(item.id).second) present.push_back(std::move(item));
  }
}

// Client: the service's API object the page source calls; the build waits for its provider.
template <class Item, class Client>
class PagedListNotifier : public state::AsyncNotifier<PagedListState<Item>> {
 public:
  using State = PagedListState<Item>;
  using Value = state::AsyncValue<State>;
  using ClientWait = std::function<async::Future<std::shared_ptr<Client>>(state::Ref&, bool watch)>;
  using FetchPage = std::function<async::Future<PageResult<Item>>(Client&, int limit, std::int64_t offset)>;

  PagedListNotifier(ClientWait client, FetchPage fetchPage, std::string label)
      : client_(std::move(client)), fetchPage_(std::move(fetchPage)), label_(std::move(label)) {}

  async::Future<State> build() override {
    ++generation_;
    auto waiting = client_(this->ref(), true);
    std::shared_ptr<Client> client = co_await waiting;
    auto loading = loadPagedList(*client);
    co_return co_await loading;
  }

  async::Future<State> loadPagedList(Client& client) {
    auto fetching = fetchPage_(client, kPageSize, 0);
    PageResult<Item> page = co_await fetching;
    State first;
    first.nextOffset = static_cast<std::int64_t>(page.items.size());
    first.items = std::move(page.items);
    first.reachedEnd = page.reachedEnd;
    co_return first;
  }

  async::Future<void> loadNextPage() {
    const State* current = this->state().valueOrNull();
    if (current == nullptr || current->loadingMore || current->reachedEnd) co_return;
    const State before = *current;
    State published = before;
    published.loadingMore = true;
    published.loadMoreFailed = false;
    this->setState(Value::data(published));
    const auto alive = this->aliveHandle();
    const std::uint64_t generation = generation_;
    // A rebuild starts loading with this very value carried, so equality alone cannot tell a
    // refresh from no change: the generation can.
    auto stillCurrent = [this, &alive, generation, &published] {
      if (!alive || generation != generation_ || !this->state().hasData()) return false;
      const State* now = this->state().valueOrNull();
      return now != nullptr && *now == published;
    };
    std::optional<PageResult<Item>> page;
    std::exception_ptr failure;
    try {
      auto waiting = client_(this->ref(), false);
      std::shared_ptr<Client> client = co_await waiting;
      auto fetching = fetchPage_(*client, kPageSize, before.nextOffset);
      page = co_await fetching;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      recordNextPageFailure(label_, failure);
      if (!stillCurrent()) co_return;
      State kept = before;
      kept.loadingMore = false;
      kept.loadMoreFailed = true;
      this->setState(Value::data(std::move(kept)));
      co_return;
    }
    if (!stillCurrent()) co_return;
    State next = before;
    next.nextOffset = before.nextOffset + static_cast<std::int64_t>(page->items.size());
    next.reachedEnd = page->reachedEnd;
    next.loadingMore = false;
    next.loadMoreFailed = false;
    appendNewIds(next.items, std::move(page->items));
    this->setState(Value::data(std::move(next)));
  }

  const std::string& label() const { return label_; }

 private:
  ClientWait client_;
  FetchPage fetchPage_;
  std::string label_;
  std::uint64_t generation_ = 0;
};

// The wait for a client held by an asynchronous provider: watched by the build (a new client
// rebuilds the list), only read by a next page.
template <class Provider>
auto clientWaitOf(const Provider& provider) {
  return [provider](state::Ref& ref, bool watch) {
    return watch ? ref.watch(provider.future()) : ref.read(provider.future());
  };
}

}  // namespace qv
