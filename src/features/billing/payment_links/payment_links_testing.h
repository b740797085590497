#pragma once
// Test-only: a signed-in session over the fake service and a real keyring, with the run's
// pending payments on a side clock, for the payment return's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/billing/payments/pending_payments.h"
#include "features/billing/payments/payment_history.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/app_container.h"
#include "support/dbus_session.h"
#include "support/fake_service/fake_payments.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/side_clock.h"

namespace qv::test {

class SignedInPayments {
 public:
  // `extra` overrides go in after the fixture's own.
  void start(std::vector<state::Override> extra = {}) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    service.setNow(now);
    const auto pair = service.startSession(now + 3600);
    async::runUntil(tokens().saveTokens({pair.access, pair.refresh}), 20s);
    extra.insert(extra.begin(), pendingPaymentsProvider.overrideWithValue(pending));
    c.start(std::move(extra));
    const AuthState restored = async::runUntil(c->read(sessionProvider.future()), 30s);
    ASSERT_EQ(restored.kind(), AuthKind::signedIn) << restored.toString();
    // Read once, so that an invalidation shows as a second build.
    async::runUntil(c->read(subscriptionsProvider.future()), 10s);
    async::runUntil(c->read(paymentHistoryProvider.future()), 10s);
    service.clearRequests();
  }
  void stop() {
    c.stop();
    async::runUntil(tokens().clearTokens(), std::chrono::seconds(20));
  }

  static TokenStore tokens() { return TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr); }
  int userFetches() const { return static_cast<int>(service.countOf(FakeService::kMePath)); }
  int historyReads() const { return static_cast<int>(service.countOf(FakePayments::kHistoryPath)); }
  int subscriptionBuilds() { return c->read(subscriptionsProvider.notifier())->builds(); }
  int historyBuilds() { return c->read(paymentHistoryProvider.notifier())->builds(); }
  // Until the fake has seen `count` user fetches since start().
  bool userFetchesReach(int count) {
    using namespace std::chrono_literals;
    return pumpUntil([&] { return userFetches() >= count; }, 20s);
  }

  FakeService service;
  FakePayments payments{service};
  FakeSubscriptions subscriptions{service};
  SideClock side;
  std::shared_ptr<PendingPayments> pending = std::make_shared<PendingPayments>(side.clock());
  AppContainer c{"qv-payments-", {.service = &service, .keyring = true}};
  ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
};

}  // namespace qv::test
