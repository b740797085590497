#pragma once
// The owner of a router's sign-in redirect and its refresh signal: it answers every
// navigation from the current sign-in state and tells the router to decide again when the
// state changes kind (or the address awaiting verification changes).

#include <optional>
#include <string>

#include "platform/async/subscription.h"
#include "platform/router/listenable.h"
#include "platform/router/route_state.h"
#include "platform/state/state.h"

namespace qv {

class RouterAuthGate : public router::ChangeNotifier {
 public:
  RouterAuthGate(state::ProviderContainer& container, bool isTv);
  ~RouterAuthGate() override;
  RouterAuthGate(const RouterAuthGate&) = delete;
  RouterAuthGate& operator=(const RouterAuthGate&) = delete;

  // The router's redirect: none while the state loads or failed to load, else the rule's
  // target for the request's matched location.
  std::optional<std::string> redirect(const router::RouteState& state) const;
  bool isTv() const { return isTv_; }
  const std::optional<std::string>& lastSignature() const { return lastSignature_; }
  // Stops listening; the router's provider calls it when the container lets go.
  void dispose();

 private:
  state::ProviderContainer& container_;
  bool isTv_;
  std::optional<std::string> lastSignature_;
  async::Subscription subscription_;
};

}  // namespace qv
