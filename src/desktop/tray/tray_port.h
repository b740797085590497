#pragma once
// What the start-up needs of the tray controller: whether its icon came up. The start-up binds
// it to the controller's readiness; a container built without that binding has no tray, so its
// icon never comes up and a hidden start leaves the window on screen.

#include <memory>

#include "platform/async/future.h"
#include "platform/state/state.h"

namespace qv {

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Completes with true once the icon is registered with the desktop (the icon readiness).
  virtual async::Future<bool> iconReady() = 0;
};

class UnboundTrayPort final : public TrayPort {
 public:
  async::Future<bool> iconReady() override { return async::makeReady(false); }
};

extern const state::Provider<std::shared_ptr<TrayPort>> trayPortProvider;

}  // namespace qv
