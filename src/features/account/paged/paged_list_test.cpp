/*
 * Drives PagedListNotifier without a network or a window. Requests queue up in a PageSource until
 * the test answers or fails them, so a test decides the order in which a page and a refresh
 * finish. Every step ends by draining the microtasks, which runs the waiting coroutines, so the
 * state can be checked right after it. The rows provider gets its source through a second
 * provider, as a real list gets its client.
 */
#include "features/account/paged/paged_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/microtask.h"
#include "shell/log/record_log.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The least an item needs: an id for dropping repeats, and equality for comparing whole list
// states.
struct Row {
  std::int64_t id = 0;
  bool operator==(const Row&) const = default;
};

// Consecutive ids from `from`: rows(18, 3) is 18, 19, 20.
std::vector<Row> rows(std::int64_t from, std::int64_t count) {
  std::vector<Row> out;
  for (std::int64_t i = 0; i < count; ++i) out.push_back(Row{from + i});
  return out;
}

std::vector<std::int64_t> ids(const std::vector<Row>& items) {
  std::vector<std::int64_t> out;
  for (const auto& r : items) out.push_back(r.id);
  return out;
}

// The service side of the list: each request waits until the test answers it.
struct PageSource {
  // A request as the notifier made it, with the completer that decides when and how it ends.
  struct Request {
    int limit;
    std::int64_t offset;
    async::Completer<PageResult<Row>> answer;
  };
  std::deque<Request> requests;

  // The future belongs to the stored completer, so the notifier stays suspended until answer() or
  // fail() takes this request.
  async::Future<PageResult<Row>> fetch(int limit, std::int64_t offset) {
    requests.push_back(Request{limit, offset, {}});
    return requests.back().answer.future();
  }
  // Answers the oldest request. It is copied and taken off the queue first, because completing it
  // resumes the notifier, which may queue another; the copy completes the same future.
  void answer(PageResult<Row> page) {
    auto r = requests.front();
    requests.pop_front();
    r.answer.complete(std::move(page));
    async::drainMicrotasks();
  }
  void fail(const std::string& why) {
    auto r = requests.front();
    requests.pop_front();
    r.answer.completeError(std::runtime_error(why));
    async::drainMicrotasks();
  }
};

// Reads the source through a pointer to the fixture's own field, so each build picks up whatever
// source stands there at that moment.
class SourceNotifier : public state::AsyncNotifier<std::shared_ptr<PageSource>> {
 public:
  explicit SourceNotifier(const std::shared_ptr<PageSource>* source) : source_(source) {}
  // The test's current source: a case that starts afresh swaps it and invalidates this.
  async::Future<std::shared_ptr<PageSource>> build() override { return async::makeReady(*source_); }

 private:
  const std::shared_ptr<PageSource>* source_;
};

using RowList = PagedListNotifier<Row, PageSource>;

// The subscription and the container are declared last and so destroyed first, before the
// providers and the source they use.
class PagedListTest : public ::testing::Test {
 protected:
  void TearDown() override { async::drainMicrotasks(); }

  // Needs a list that has a value: in a first load or after a failed first page there is none to
  // dereference.
  PagedListState<Row> shown() { return *container->read(rowsProvider).valueOrNull(); }
  std::shared_ptr<RowList> notifier() { return container->read(rowsProvider.notifier()); }
  // A case of its own: a new source and a new container, as at a new start.
  void fresh() {
    // The subscription belongs to the old container, so it is cancelled and its pending work run
    // before that container is replaced.
    sub.cancel();
    async::drainMicrotasks();
    source = std::make_shared<PageSource>();
    container = std::make_unique<state::ProviderContainer>();
  }
  void start() {
    // The listener does nothing with the states; listening is what makes the provider build. After
    // the drain the first page's request is waiting in the source.
    sub = container->listen(rowsProvider, [](const auto&) {});
    async::drainMicrotasks();
  }
  void loadFirst(PageResult<Row> page) {
    start();
    ASSERT_EQ(source->requests.size(), 1u);
    source->answer(std::move(page));
  }

  std::shared_ptr<PageSource> source = std::make_shared<PageSource>();
  state::AsyncNotifierProvider<SourceNotifier> sourceProvider =
      state::asyncNotifierProvider<SourceNotifier>([this] { return std::make_shared<SourceNotifier>(&source); });
  state::AsyncNotifierProvider<RowList> rowsProvider = state::asyncNotifierProvider<RowList>([this] {
    // The notifier under test is the real one; only its client and its page request are replaced.
    return std::make_shared<RowList>(
        clientWaitOf(sourceProvider),
        [](PageSource& s, int limit, std::int64_t offset) { return s.fetch(limit, offset); }, "Rows");
  });
  std::unique_ptr<state::ProviderContainer> container = std::make_unique<state::ProviderContainer>();
  async::Subscription sub;
};

TEST_F(PagedListTest, TheFirstPageSaysWhetherMoreFollowsAndTheNextRequestStartsAfterIt) {
  struct Case {
    std::int64_t count;
    bool end;
  };
  // Two cases have 20 rows and differ only in the end flag: a full page does not say whether more
  // follows, the source's flag does.
  for (const Case c : {Case{7, true}, Case{20, true}, Case{20, false}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, end " << c.end);
    fresh();
    loadFirst({rows(1, c.count), c.end});
    EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, c.count), c.count, c.end, false, false}));
    auto more = notifier()->loadNextPage();
    async::drainMicrotasks();
    if (c.end) {
      // At the end of the list the call returns at once, without a request.
      EXPECT_TRUE(source->requests.empty());
      EXPECT_TRUE(more.isReady());
    } else {
      ASSERT_EQ(source->requests.size(), 1u);
      EXPECT_EQ(source->requests.front().limit, 20);
      EXPECT_EQ(source->requests.front().offset, 20);
      EXPECT_TRUE(shown().loadingMore);
      // 20 rows and 5 more make 25 items, and the offset follows to 25.
      source->answer({rows(21, 5), true});
      EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, 25), 25, true, false, false}));
    }
  }
}

TEST_F(PagedListTest, APageRepeatingShownItemsAddsOnlyNewIdsWhileTheOffsetMovesByTheWholePage) {
  loadFirst({rows(1, 20), false});
  auto more = notifier()->loadNextPage();
  async::drainMicrotasks();
  // Three posts came in at the head: the page starts with the last three already shown, and
  // repeats one of its own.
  std::vector<Row> page = rows(18, 3);
  // The page holds 20 rows: 18 to 20 already shown, 21 to 36 new, and 25 a second time. Sixteen
  // are added, giving 36 items, while the offset moves by all 20 to 40. Counting only the added
  // ones would give 36 and ask for four rows again.
  auto fresh = rows(21, 16);
  page.insert(page.end(), fresh.begin(), fresh.end());
  page.push_back(Row{25});
  source->answer({page, false});
  std::vector<std::int64_t> expected = ids(rows(1, 36));
  EXPECT_THAT(ids(shown().items), ElementsAreArray(expected));
  EXPECT_EQ(shown().nextOffset, 40);
  EXPECT_FALSE(shown().reachedEnd);
}

TEST_F(PagedListTest, AFailedPageKeepsTheItemsLogsTheFailureAndARetryAsksTheSameOffset) {
  loadFirst({rows(1, 20), false});
  auto more = notifier()->loadNextPage();
  async::drainMicrotasks();
  source->fail("connection reset");
  // The failure is told through loadMoreFailed and the log; the future itself ends without an
  // error.
  EXPECT_TRUE(more.isReady());
  EXPECT_FALSE(more.hasError());
  EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, 20), 20, false, false, true}));
  const auto records = recordLog().history();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "Rows: next page failed");
  EXPECT_EQ(records.back().level, AppLogLevel::error);
  EXPECT_THAT(records.back().error.value_or(""), ::testing::HasSubstr("connection reset"));

  auto retry = notifier()->loadNextPage();
  async::drainMicrotasks();
  // A retry clears the failure flag while it runs, and the offset is unmoved since no rows
  // arrived.
  EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, 20), 20, false, true, false}));
  ASSERT_EQ(source->requests.size(), 1u);
  EXPECT_EQ(source->requests.front().offset, 20);
  source->answer({rows(21, 3), true});
  EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, 23), 23, true, false, false}));
}

TEST_F(PagedListTest, ASecondRequestWhileOneRunsDoesNothing) {
  loadFirst({rows(1, 20), false});
  auto first = notifier()->loadNextPage();
  // The first call has published loadingMore before waiting for its page, and the second returns
  // on seeing it.
  auto second = notifier()->loadNextPage();
  async::drainMicrotasks();
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(source->requests.size(), 1u);
  source->answer({rows(21, 20), false});
  EXPECT_EQ(shown().nextOffset, 40);
}

TEST_F(PagedListTest, ARefreshDuringAPageWinsWhetherThePageArrivesOrFails) {
  for (const bool pageFails : {false, true}) {
    SCOPED_TRACE(pageFails ? "the late page fails" : "the late page arrives");
    fresh();
    loadFirst({rows(1, 20), false});
    auto more = notifier()->loadNextPage();
    async::drainMicrotasks();
    // The rebuild raises the notifier's generation, which marks the page still under way as
    // outdated.
    container->invalidate(rowsProvider);
    async::drainMicrotasks();
    // The outdated page is at the front of the queue and the refresh behind it, so the next answer
    // or failure goes to the page.
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_EQ(source->requests.back().offset, 0);
    // The refresh carries what was shown while it runs.
    EXPECT_TRUE(container->read(rowsProvider).isLoading());
    EXPECT_EQ(ids(shown().items), ids(rows(1, 20)));
    if (pageFails) {
      source->fail("late");
    } else {
      source->answer({rows(21, 20), false});
    }
    // Whether it arrived or failed, the late page has neither ended the refresh nor changed the 20
    // rows.
    EXPECT_TRUE(container->read(rowsProvider).isLoading());
    EXPECT_EQ(shown().items.size(), 20u);
    // Only the refresh's answer replaces the list, and its offset starts over at 4.
    source->answer({rows(101, 4), true});
    EXPECT_EQ(shown(), (PagedListState<Row>{rows(101, 4), 4, true, false, false}));
  }
}

TEST_F(PagedListTest, APageArrivingAfterTheRefreshEndedIsDropped) {
  loadFirst({rows(1, 20), false});
  auto more = notifier()->loadNextPage();
  async::drainMicrotasks();
  container->invalidate(rowsProvider);
  async::drainMicrotasks();
  ASSERT_EQ(source->requests.size(), 2u);
  // The refresh's answer comes first, then the page asked for before it.
  auto late = source->requests.front();
  // Taken out by hand so that answer() reaches the refresh; the copy still completes the page's
  // future later.
  source->requests.pop_front();
  source->answer({rows(1, 20), false});
  late.answer.complete({rows(21, 20), false});
  async::drainMicrotasks();
  // Had the late page been appended, there would be 40 rows and an offset of 40.
  EXPECT_EQ(shown(), (PagedListState<Row>{rows(1, 20), 20, false, false, false}));
}

TEST_F(PagedListTest, AFailedFirstPageIsTheListsErrorAndARefreshThatFailsKeepsTheShownItems) {
  start();
  source->fail("HTTP 500");
  EXPECT_TRUE(container->read(rowsProvider).hasError());
  EXPECT_EQ(container->read(rowsProvider).valueOrNull(), nullptr);
  // Nothing to page from an error.
  auto more = notifier()->loadNextPage();
  async::drainMicrotasks();
  // Without a value there is no offset to continue from, so nothing is asked.
  EXPECT_TRUE(source->requests.empty());

  container->invalidate(rowsProvider);
  async::drainMicrotasks();
  source->answer({rows(1, 20), false});
  container->invalidate(rowsProvider);
  async::drainMicrotasks();
  source->fail("offline");
  // After a failed refresh the state holds both the error and the 20 rows loaded before it.
  ASSERT_TRUE(container->read(rowsProvider).hasError());
  ASSERT_NE(container->read(rowsProvider).valueOrNull(), nullptr);
  EXPECT_EQ(shown().items.size(), 20u);
  // Paging goes on from the data the error carries.
  auto again = notifier()->loadNextPage();
  async::drainMicrotasks();
  ASSERT_EQ(source->requests.size(), 1u);
  // The carried value keeps its offset as well, so the next page starts at 20 and not from the
  // top.
  EXPECT_EQ(source->requests.front().offset, 20);
  source->answer({rows(21, 1), true});
  EXPECT_THAT(ids(shown().items).back(), 21);
}

}  // namespace
}  // namespace qv
