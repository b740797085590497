#pragma once
// The account's payment history, page by page: the first page at the first watch and after
// every invalidation, the next 20 on loadMore. A repeated item shows once, yet the offset
// moves on by everything the service sent; a failed next page keeps what is listed and says
// so; an answer that arrives after an invalidation is dropped, so a refresh always wins.
//
//   auto history = container.read(paymentHistoryProvider);        // AsyncValue<PaymentHistoryPage>
//   if (page->hasMore() && !page->failed) container.read(paymentHistoryProvider.notifier())->loadMore();

#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/models/billing/payment_records.h"

namespace qv {

struct PaymentHistoryPage {
  std::vector<PaymentHistoryItem> items;  // in the service's order, each id once
  std::int64_t total = 0;                 // from the latest answer
  std::int64_t loadedCount = 0;           // what the service sent so far: the next offset
  bool loadingMore = false;
  bool failed = false;                    // the latest next page failed

  bool hasMore() const { return loadedCount < total; }
  bool operator==(const PaymentHistoryPage&) const = default;
  std::string toString() const;
};

inline constexpr std::string_view kHistoryNextPageFailed = "Payment history: next page failed";

class PaymentHistoryNotifier : public state::AsyncNotifier<PaymentHistoryPage> {
 public:
  async::Future<PaymentHistoryPage> build() override;
  // One next page at a time; nothing without a page, while one loads, or when all are in.
  async::Future<void> loadMore();
  // How often the history was built (the first page asked for), as the other lists count it.
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
  std::uint64_t generation_ = 0;
};

// Kept for the application run.
extern const state::AsyncNotifierProvider<PaymentHistoryNotifier> paymentHistoryProvider;

}  // namespace qv
