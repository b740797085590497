#pragma once
// Test-only: two accounts of the fake service around one shared subscription, the owner
// "olga@example.com" and the participant "pavel@example.com", with the fake's sharing and
// devices areas; the client signs in as either through the real service client and keyring.
//
//   test::SharingRig rig;
//   rig.sharing.share(11);
//   auto seat = rig.sharing.addParticipant(11, 501, 2);
//   rig.list({seat});                                  // what the signed-in account lists
//   rig.startAs(test::SharingRig::kParticipant);
//   auto api = rig.sharesApi();

#include <memory>
#include <string>
#include <vector>

#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "support/fake_service/email_accounts.h"
#include "support/fake_service/fake_devices.h"
#include "support/fake_service/fake_sharing.h"

namespace qv::test {

class SharingRig {
 public:
  static constexpr const char* kOwner = "olga@example.com";
  static constexpr const char* kParticipant = "pavel@example.com";

  SharingRig() = default;
  // The container goes before the fakes whose endpoints it may still be calling.
  ~SharingRig() { account.stop(); }
  SharingRig(const SharingRig&) = delete;
  SharingRig& operator=(const SharingRig&) = delete;

  void startAs(const std::string& email) {
    account.useSession(accounts.signInAs(email));
    account.start();
  }
  void list(std::vector<nlohmann::json> records) { account.subscriptions->setSubscriptions(nlohmann::json(records)); }
  state::ProviderContainer& container() { return account.container(); }
  std::shared_ptr<SubscriptionSharesApi> sharesApi() {
    return async::runUntil(container().read(subscriptionSharesApiProvider.future()), std::chrono::seconds(30));
  }
  template <class T>
  T run(async::Future<T> work) {
    return async::runUntil(std::move(work), std::chrono::seconds(30));
  }
  // The failure `work` ends with.
  template <class T>
  std::exception_ptr failureOf(async::Future<T> work) {
    try {
      async::runUntil(std::move(work), std::chrono::seconds(30));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  SubscriptionsRig account;
  FakeEmailAccounts accounts{*account.service};
  FakeDevices devices{*account.service, *account.subscriptions};
  FakeSharing sharing{*account.service, accounts, *account.subscriptions, devices, kOwner, kParticipant};
};

}  // namespace qv::test
