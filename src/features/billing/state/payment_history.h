#pragma once
// The account's paged payment history as the resume refresh sees it. The plans and payments
// subsystem replaces the build when it lands; until then the history is empty.

#include <string>
#include <vector>

#include "platform/state/state.h"

namespace qv {

struct PaymentHistoryEntry {
  std::string id;
  bool operator==(const PaymentHistoryEntry&) const = default;
};

class PaymentHistoryNotifier : public state::AsyncNotifier<std::vector<PaymentHistoryEntry>> {
 public:
  async::Future<std::vector<PaymentHistoryEntry>> build() override {
    ++builds_;
    return async::makeReady(std::vector<PaymentHistoryEntry>{});
  }
  int builds() const { return builds_; }

 private:
  int builds_ = 0;
};

extern const state::AsyncNotifierProvider<PaymentHistoryNotifier> paymentHistoryProvider;

}  // namespace qv
