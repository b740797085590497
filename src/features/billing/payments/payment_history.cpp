/*
 * Builds the payment list as one immutable-style page value that is copied, changed and published
 * again through setState. build() fetches from offset 0 and raises generation_; loadMore()
 * publishes a loading copy, awaits the next answer, then merges it only if that same copy is still
 * the state. Both drop repeated ids with a set but count every payment received, because
 * loadedCount is the next offset.
 */
#include "features/billing/payments/payment_history.h"

#include <exception>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "features/billing/payments/payments_api.h"
#include "platform/async/errors.h"
#include "shell/log/record_log.h"
#include "shell/log/redaction.h"

namespace qv {

namespace {

// The error text goes through redaction before it enters the record, so the log never receives the
// raw message from here.
void recordNextPageFailure(const std::exception_ptr& error) {
  LogRecord record;
  record.time = async::currentClock().now();
  record.level = AppLogLevel::error;
  record.message = std::string(kHistoryNextPageFailed);
  record.error = applyRedaction(async::errorMessage(error), RedactionLevel::atRest);
  // C++ exceptions carry no trace of their own.
  record.stackTrace = std::string();
  recordLog().add(std::move(record));
}

}  // namespace

std::string PaymentHistoryPage::toString() const {
  return fmt::format("PaymentHistoryPage(items: {}, total: {}, loadedCount: {}, loadingMore: {}, failed: {})",
                     items.size(), total, loadedCount, loadingMore, failed);
}

async::Future<PaymentHistoryPage> PaymentHistoryNotifier::build() {
  ++builds_;
  // Raised before the first co_await, so a loadMore() still in flight sees the change even while
  // the new first page is loading.
  ++generation_;
  // watch ties this build to the payments handle, so a new handle builds the list again;
  // loadMore() uses read and adds no such dependency.
  auto waiting = ref().watch(paymentsApiProvider.future());
  std::shared_ptr<PaymentsApi> api = co_await waiting;
  auto fetching = api->fetchPaymentHistory(0);
  PaymentHistoryResponse answer = co_await fetching;
  PaymentHistoryPage page;
  page.total = answer.total;
  page.loadedCount = static_cast<std::int64_t>(answer.payments.size());
  std::set<std::int64_t> seen;
  for (auto& item : answer.payments) {
    if (seen.insert(item.id).second) page.items.push_back(std::move(item));
  }
  co_return page;
}

async::Future<void> PaymentHistoryNotifier::loadMore() {
  const PaymentHistoryPage* current = state().valueOrNull();
  // failed is not tested here, so calling again after a failure is the retry, from an unchanged
  // loadedCount.
  if (!state().hasData() || !current || current->loadingMore || !current->hasMore()) co_return;
  const std::int64_t offset = current->loadedCount;
  // Copied before setState, which replaces the value current points into; current is not used
  // after that.
  PaymentHistoryPage published = *current;
  published.loadingMore = true;
  published.failed = false;
  setState(state::AsyncValue<PaymentHistoryPage>::data(published));
  const auto alive = aliveHandle();
  const std::uint64_t generation = generation_;
  // Still the page this call published: not disposed, not rebuilt, not replaced.
  auto stillCurrent = [this, &alive, generation, &published] {
    if (!alive || generation != generation_ || !state().hasData()) return false;
    const PaymentHistoryPage* now = state().valueOrNull();
    return now && *now == published;
  };
  std::optional<PaymentHistoryResponse> answer;
  std::exception_ptr failure;
  try {
    auto waiting = ref().read(paymentsApiProvider.future());
    std::shared_ptr<PaymentsApi> api = co_await waiting;
    auto fetching = api->fetchPaymentHistory(static_cast<int>(offset));
    answer = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Recorded before the check below, so a failure is logged even when a refresh has overtaken
    // the page.
    recordNextPageFailure(failure);
    if (!stillCurrent()) co_return;
    PaymentHistoryPage kept = published;
    kept.loadingMore = false;
    kept.failed = true;
    setState(state::AsyncValue<PaymentHistoryPage>::data(std::move(kept)));
    co_return;
  }
  if (!stillCurrent()) co_return;
  PaymentHistoryPage next = published;
  std::set<std::int64_t> seen;
  for (const auto& item : next.items) seen.insert(item.id);
  for (auto& item : answer->payments) {
    if (seen.insert(item.id).second) next.items.push_back(std::move(item));
  }
  next.total = answer->total;
  // Counts what was sent, not what was added: offset 20 plus 20 payments gives 40, even if one was
  // a repeat and only 39 are listed.
  next.loadedCount = offset + static_cast<std::int64_t>(answer->payments.size());
  next.loadingMore = false;
  next.failed = false;
  setState(state::AsyncValue<PaymentHistoryPage>::data(std::move(next)));
}

const state::AsyncNotifierProvider<PaymentHistoryNotifier> paymentHistoryProvider =
    state::asyncNotifierProvider<PaymentHistoryNotifier>();

}  // namespace qv
