#pragma once
// The "check connection" action that error views offer: it opens the self-test, and exists
// exactly while the connection is up.

#include <functional>
#include <optional>

#include "ui/kit/connection_gate.h"

#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

using SelfTestAction = std::function<void()>;

class SelfTestActionScope : public ConnectionGate {
 public:
  // Follows connectionConnectedProvider; the action pushes "/support/self-test" on `push`.
  SelfTestActionScope(state::ProviderContainer& container, std::function<void(const std::string&)> push);
  ~SelfTestActionScope() override;

 private:
  void apply(bool connected);

  std::function<void(const std::string&)> push_;
  async::Subscription subscription_;
};

// The action of the nearest scope at or above the widget; none outside every scope or while
// the connection is down.
std::optional<SelfTestAction> selfTestActionOf(const Gtk::Widget& widget);
// The nearest scope, to follow its changes; null when there is none.
SelfTestActionScope* selfTestActionScopeOf(const Gtk::Widget& widget);

}  // namespace qv
