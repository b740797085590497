#pragma once
// The connect at launch: once the session is signed in (or a guest one) and an active
// subscription is current, the connection controller gets its connect-at-launch pass.

#include <memory>

#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class AutoConnectOnStart {
 public:
  explicit AutoConnectOnStart(state::ProviderContainer& container) : container_(container) {}
  ~AutoConnectOnStart() { dispose(); }
  AutoConnectOnStart(const AutoConnectOnStart&) = delete;
  AutoConnectOnStart& operator=(const AutoConnectOnStart&) = delete;

  void start();
  void dispose();

  bool listeningToSubscription() const { return subscriptionListener_.isActive(); }
  int passes() const { return passes_; }

 private:
  void evaluate();
  void onSubscription();

  state::ProviderContainer& container_;
  bool disposed_ = false;
  int passes_ = 0;
  async::Subscription sessionListener_;
  async::Subscription subscriptionListener_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace qv
