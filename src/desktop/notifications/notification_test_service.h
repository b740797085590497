#pragma once
// Tests only: a signed-in service client over the fake service and a real keyring, the
// container the notification tests build on, with the notification endpoints.

#include <vector>

#include "service/api/signed_in_testing.h"
#include "support/fake_service/fake_notifications.h"

namespace qv::test {

class NotificationServiceFixture : public SignedInService {
 public:
  explicit NotificationServiceFixture(bool signedIn = true, std::vector<state::Override> extra = {})
      : SignedInService(signedIn, std::move(extra), "qv-notifications-") {}

  FakeNotifications notes{service};
};

}  // namespace qv::test
