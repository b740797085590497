#include "features/subscriptions/state/subscription_state.h"

#include "auth/session/session_controller.h"

namespace qv {

async::Future<std::vector<Subscription>> SubscriptionsNotifier::build() {
  ++builds_;
  return async::makeReady(std::vector<Subscription>{});
}

int AccountEpochNotifier::build() {
  ref().listen(
      signedInUserIdProvider,
      [this](const std::string*, const std::string& id) {
        if (id.empty()) return;
        if (seen_ && *seen_ != id) setState(state() + 1);
        seen_ = id;
      },
      {.fireImmediately = true});
  return 0;
}

std::size_t Subscription::hash() const {
  return hashFields<Subscription>(id, clientId, email, createdAt, expiryTime, key, serverId, tariffId, pricingPlanId,
                                  devicesCount, note, autoRenew, isActive, trafficLimitGb, status, role, isOwner,
                                  canManage);
}

std::string Subscription::toString() const {
  return DataString("Subscription")
      .field("id", id)
      .field("clientId", clientId)
      .field("email", email)
      .field("createdAt", createdAt)
      .field("expiryTime", expiryTime)
      .field("key", key ? std::optional<std::string>(key->empty() ? "" : "…") : std::nullopt)
      .field("serverId", serverId)
      .field("tariffId", tariffId)
      .field("pricingPlanId", pricingPlanId)
      .field("devicesCount", devicesCount)
      .field("note", note)
      .field("autoRenew", autoRenew)
      .field("isActive", isActive)
      .field("trafficLimitGb", trafficLimitGb)
      .field("status", status)
      .field("role", role)
      .field("isOwner", isOwner)
      .field("canManage", canManage)
      .str();
}

int zeroRevision(state::Ref&) { return 0; }

}  // namespace qv
